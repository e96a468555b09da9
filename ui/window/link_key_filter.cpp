#include "window/link_key_filter.h"

#include <QKeyEvent>
#include <utility>

LinkKeyFilter::LinkKeyFilter(QWidget* watched, std::function<void()> on_key)
    : QObject(watched), on_key(std::move(on_key)) {
  watched->installEventFilter(this);
}

bool LinkKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  // The keypad's Enter comes with the keypad modifier; any other modifier
  // makes it another key. A held key opens once.
  const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  const bool opens =
      key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space;
  if (!plain || !opens) return QObject::eventFilter(watched, event);
  if (!key->isAutoRepeat()) on_key();
  return true;
}
