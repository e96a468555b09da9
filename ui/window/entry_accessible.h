// What assistive technology reads of a single-line entry: the toolkit's own
// answers, except for one query that Qt 6.4 never returns from.
#pragma once

#include <QAccessible>
#include <QAccessibleInterface>

// Qt's own interface of a QLineEdit, with one mend: the word or the sentence
// at the end of the text. Qt 6.4's default textAtOffset loops for good there
// (QTextBoundaryFinder finds no next boundary and the loop never ends), and a
// screen reader asks for it whenever the cursor stands at the end. Every
// other question goes to Qt's interface.
class EntryAccessible final : public QAccessibleInterface, public QAccessibleTextInterface {
 public:
  // Takes no ownership: the toolkit's cache owns and deletes both interfaces.
  explicit EntryAccessible(QAccessibleInterface* toolkit);

  // Asks the factory for every QLineEdit from now on; installing it again
  // does nothing.
  static void install();

  bool isValid() const override;
  QObject* object() const override;
  QWindow* window() const override;
  QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
      QAccessible::Relation match) const override;
  QAccessibleInterface* focusChild() const override;
  QAccessibleInterface* childAt(int x, int y) const override;
  QAccessibleInterface* parent() const override;
  QAccessibleInterface* child(int index) const override;
  int childCount() const override;
  int indexOfChild(const QAccessibleInterface* child) const override;
  QString text(QAccessible::Text type) const override;
  void setText(QAccessible::Text type, const QString& text) override;
  QRect rect() const override;
  QAccessible::Role role() const override;
  QAccessible::State state() const override;
  QColor foregroundColor() const override;
  QColor backgroundColor() const override;
  void* interface_cast(QAccessible::InterfaceType type) override;

  void selection(int index, int* start, int* end) const override;
  int selectionCount() const override;
  void addSelection(int start, int end) override;
  void removeSelection(int index) override;
  void setSelection(int index, int start, int end) override;
  int cursorPosition() const override;
  void setCursorPosition(int position) override;
  QString text(int start, int end) const override;
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                           int* end) const override;
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                          int* end) const override;
  QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                       int* end) const override;
  int characterCount() const override;
  QRect characterRect(int offset) const override;
  int offsetAtPoint(const QPoint& point) const override;
  void scrollToSubstring(int start, int end) override;
  QString attributes(int offset, int* start, int* end) const override;

 private:
  QAccessibleTextInterface* toolkit_text() const;

  QAccessibleInterface* toolkit;
};
