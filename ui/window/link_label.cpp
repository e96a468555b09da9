#include "window/link_label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <utility>

#include "window/focus_look.h"

namespace {

// What assistive technology reads of a link label: a link named by its text.
class LinkAccessible final : public QAccessibleWidget {
 public:
  explicit LinkAccessible(LinkLabel* label) : QAccessibleWidget(label, QAccessible::Link) {}

  QString text(QAccessible::Text type) const override {
    if (type == QAccessible::Name) return static_cast<QLabel*>(widget())->text();
    return QAccessibleWidget::text(type);
  }
};

QAccessibleInterface* link_factory(const QString&, QObject* object) {
  auto* label = dynamic_cast<LinkLabel*>(object);
  return label ? new LinkAccessible(label) : nullptr;
}

}  // namespace

LinkLabel::LinkLabel(const QString& text, std::function<void()> open, QWidget* parent)
    : open(std::move(open)) {
  // Installing the factory again does nothing.
  QAccessible::installFactory(link_factory);
  setTextFormat(Qt::PlainText);
  setText(text);
  setCursor(Qt::PointingHandCursor);
  // Focus shows as on the window's other widgets, by the focus ring, in a
  // margin kept for it, so that the label keeps its size and place.
  setFocusPolicy(Qt::TabFocus);
  setContentsMargins(focus_ring_width, focus_ring_width, focus_ring_width, focus_ring_width);
  // Given its parent only now: assistive technology may ask for the label's
  // interface as soon as it has one, and the toolkit keeps the first answer,
  // which the factory gives a link only once the label is a LinkLabel.
  setParent(parent);
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) open();
  QLabel::mousePressEvent(event);
}

void LinkLabel::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  if (!hasFocus()) return;
  QPainter painter(this);
  draw_focus_ring(painter, rect(), palette());
}

void LinkLabel::keyPressEvent(QKeyEvent* event) {
  // The keypad's Enter comes with the keypad modifier; any other modifier
  // makes it another key. A held key opens once.
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  const int key = event->key();
  const bool opens = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
  if (!plain || !opens) {
    QLabel::keyPressEvent(event);
    return;
  }
  if (!event->isAutoRepeat()) open();
}
