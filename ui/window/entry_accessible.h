// What assistive technology reads of a single-line entry: the toolkit's own
// answers, except for the text queries that Qt 6.4 to 6.8 never return from
// and the text attributes, which the toolkit reports as no run at all.
#pragma once

#include <QAccessible>
#include <QAccessibleInterface>

// Qt's own interface of a QLineEdit, with two mends. The word or the
// sentence at an offset: Qt's default textAtOffset (6.4 to at least 6.8.2;
// 6.11.2 has it mended) loops for good where its search steps off the text,
// at the end of the text and at a start that begins no word (" 198", ".."),
// and a screen reader asks for it as the cursor moves. The text attributes:
// one run over the whole text, since Orca builds the line it speaks from the
// runs and leaves out the last character when each run is empty. Every other
// question goes to Qt's interface.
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
