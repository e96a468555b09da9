// A label that shows its text on one line, however long it is and whatever
// line breaks it holds: elided in the middle to the width the label has, so
// that both ends stay in view. The text itself, and the name assistive
// technology reads, stay whole; the label asks only for the room its text
// would take on one line, and needs no more than a few characters.
#pragma once

#include <QLabel>
#include <QSize>
#include <QString>

class OneLineLabel final : public QLabel {
 public:
  OneLineLabel(const QString& text, QWidget* parent);

  // What the label shows of its text at its present width.
  QString shown_text() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The text with each white space character, line breaks included, as a
  // space.
  QString on_one_line() const;
  QSize size_for(const QString& shown) const;
};
