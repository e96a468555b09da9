#include "window/left_press_filter.h"

#include <QMouseEvent>
#include <utility>

LeftPressFilter::LeftPressFilter(QWidget* watched, std::function<void()> on_press)
    : QObject(watched), on_press(std::move(on_press)) {
  watched->installEventFilter(this);
}

bool LeftPressFilter::eventFilter(QObject* watched, QEvent* event) {
  const bool press =
      event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
  if (press && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) on_press();
  return QObject::eventFilter(watched, event);
}
