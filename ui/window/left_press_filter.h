// Calls a function for each press of the left mouse button on one widget,
// the second press of a double click included.
#pragma once

#include <QObject>
#include <QWidget>
#include <functional>

class LeftPressFilter final : public QObject {
 public:
  // The filter belongs to `watched` and lives as long as it does.
  LeftPressFilter(QWidget* watched, std::function<void()> on_press);

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> on_press;
};
