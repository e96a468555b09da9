// A label that acts as a link: a press of the left mouse button on it, or
// Return, Enter or Space while it has the focus, opens it. Tab reaches it and
// shows its focus; assistive technology meets it as a link named by its text.
#pragma once

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QString>
#include <QWidget>
#include <functional>

class LinkLabel final : public QLabel {
 public:
  // Shows `text` as plain text; `open` runs on each press and key that opens.
  LinkLabel(const QString& text, std::function<void()> open, QWidget* parent);

 protected:
  // The second press of a double click opens too: Qt delivers it here.
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<void()> open;
};
