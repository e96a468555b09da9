#include "window/entry_accessible.h"

#include <QTextBoundaryFinder>
#include <QtGlobal>

namespace {

// True while the factory asks the toolkit for its own interface.
bool asking_toolkit = false;

QAccessibleInterface* entry_factory(const QString& class_name, QObject* object) {
  if (asking_toolkit || class_name != QLatin1String("QLineEdit")) return nullptr;
  // The toolkit's interface goes into the cache under the same object, and
  // ours after it; the cache answers with the newer one and deletes both
  // with the entry.
  asking_toolkit = true;
  QAccessibleInterface* const toolkit = QAccessible::queryAccessibleInterface(object);
  asking_toolkit = false;
  if (toolkit == nullptr || toolkit->textInterface() == nullptr) return nullptr;
  return new EntryAccessible(toolkit);
}

#if QT_VERSION < QT_VERSION_CHECK(6, 11, 2)
// Whether Qt's textAtOffset never returns for `type` at `at` in `text`. It
// steps back from the offset to a boundary that starts or ends an item, and
// then on to the next one; it never returns once it stands at the end of the
// text or has stepped back past its start, which happens only from the end
// itself and from an offset 0 that starts and ends no item.
bool toolkit_loops(const QString& text, int at, QAccessible::TextBoundaryType type) {
  if (type != QAccessible::WordBoundary && type != QAccessible::SentenceBoundary) return false;
  if (text.isEmpty() || at < 0 || at > text.size()) return false;
  QTextBoundaryFinder finder(
      type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word : QTextBoundaryFinder::Sentence,
      text);
  finder.setPosition(at);
  const bool item = (finder.boundaryReasons() &
                     (QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem)) != 0;
  return at == text.size() ? item : at == 0 && !item;
}
#endif

}  // namespace

EntryAccessible::EntryAccessible(QAccessibleInterface* toolkit) : toolkit(toolkit) {}

void EntryAccessible::install() { QAccessible::installFactory(entry_factory); }

bool EntryAccessible::isValid() const { return toolkit->isValid(); }
QObject* EntryAccessible::object() const { return toolkit->object(); }
QWindow* EntryAccessible::window() const { return toolkit->window(); }
QList<QPair<QAccessibleInterface*, QAccessible::Relation>> EntryAccessible::relations(
    QAccessible::Relation match) const {
  return toolkit->relations(match);
}
QAccessibleInterface* EntryAccessible::focusChild() const { return toolkit->focusChild(); }
QAccessibleInterface* EntryAccessible::childAt(int x, int y) const {
  return toolkit->childAt(x, y);
}
QAccessibleInterface* EntryAccessible::parent() const { return toolkit->parent(); }
QAccessibleInterface* EntryAccessible::child(int index) const { return toolkit->child(index); }
int EntryAccessible::childCount() const { return toolkit->childCount(); }
int EntryAccessible::indexOfChild(const QAccessibleInterface* child) const {
  return toolkit->indexOfChild(child);
}
QString EntryAccessible::text(QAccessible::Text type) const { return toolkit->text(type); }
void EntryAccessible::setText(QAccessible::Text type, const QString& text) {
  toolkit->setText(type, text);
}
QRect EntryAccessible::rect() const { return toolkit->rect(); }
QAccessible::Role EntryAccessible::role() const { return toolkit->role(); }
QAccessible::State EntryAccessible::state() const { return toolkit->state(); }
QColor EntryAccessible::foregroundColor() const { return toolkit->foregroundColor(); }
QColor EntryAccessible::backgroundColor() const { return toolkit->backgroundColor(); }

void* EntryAccessible::interface_cast(QAccessible::InterfaceType type) {
  if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
  return toolkit->interface_cast(type);
}

QAccessibleTextInterface* EntryAccessible::toolkit_text() const { return toolkit->textInterface(); }

void EntryAccessible::selection(int index, int* start, int* end) const {
  toolkit_text()->selection(index, start, end);
}
int EntryAccessible::selectionCount() const { return toolkit_text()->selectionCount(); }
void EntryAccessible::addSelection(int start, int end) { toolkit_text()->addSelection(start, end); }
void EntryAccessible::removeSelection(int index) { toolkit_text()->removeSelection(index); }
void EntryAccessible::setSelection(int index, int start, int end) {
  toolkit_text()->setSelection(index, start, end);
}
int EntryAccessible::cursorPosition() const { return toolkit_text()->cursorPosition(); }
void EntryAccessible::setCursorPosition(int position) {
  toolkit_text()->setCursorPosition(position);
}
QString EntryAccessible::text(int start, int end) const { return toolkit_text()->text(start, end); }
QString EntryAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType type,
                                          int* start, int* end) const {
  return toolkit_text()->textBeforeOffset(offset, type, start, end);
}
QString EntryAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                                         int* end) const {
  return toolkit_text()->textAfterOffset(offset, type, start, end);
}

QString EntryAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                                      int* end) const {
#if QT_VERSION < QT_VERSION_CHECK(6, 11, 2)
  // -1 stands for the end of the text, -2 for the cursor.
  const int at = offset == -1 ? characterCount() : offset == -2 ? cursorPosition() : offset;
  if (toolkit_loops(text(0, characterCount()), at, type)) {
    // No item there: the answer Qt gives once its loop is mended.
    *start = *end = -1;
    return QString();
  }
#endif
  return toolkit_text()->textAtOffset(offset, type, start, end);
}

int EntryAccessible::characterCount() const { return toolkit_text()->characterCount(); }
QRect EntryAccessible::characterRect(int offset) const {
  return toolkit_text()->characterRect(offset);
}
int EntryAccessible::offsetAtPoint(const QPoint& point) const {
  return toolkit_text()->offsetAtPoint(point);
}
void EntryAccessible::scrollToSubstring(int start, int end) {
  toolkit_text()->scrollToSubstring(start, end);
}
QString EntryAccessible::attributes(int offset, int* start, int* end) const {
  const QString attributes = toolkit_text()->attributes(offset, start, end);
  // The entry has one look throughout: one run, over the whole text.
  const int length = characterCount();
  if (offset >= 0 && offset < length) {
    *start = 0;
    *end = length;
  }
  return attributes;
}
