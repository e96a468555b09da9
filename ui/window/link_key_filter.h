// Calls a function when Enter or Space is pressed on one widget, as a
// focused link or button in the toolkit opens on them.
#pragma once

#include <QObject>
#include <QWidget>
#include <functional>

class LinkKeyFilter final : public QObject {
 public:
  // The filter belongs to `watched` and lives as long as it does.
  LinkKeyFilter(QWidget* watched, std::function<void()> on_key);

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> on_key;
};
