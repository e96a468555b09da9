// Tells a screen-reader user that a sweep has ended, wherever the keyboard
// focus is, and without anything the window shows.
#pragma once

#include <QString>
#include <QWidget>

class SweepNotice {
 public:
  // Announces for `window`, which must outlive the notice.
  explicit SweepNotice(QWidget& window);
  void announce(const QString& message);

 private:
  // From Qt 6.8 on, the window, which announces the message. Before, Qt has
  // no announcements: a notification of no size, nothing to be seen, that
  // appears with the message as its name. Orca reads a notification as it
  // appears, and keeps quiet about the name changes of a label without focus.
  QWidget* speaker;
};
