// The window from the keyboard and through assistive technology: the link
// label opens from the keyboard and is a link, the segment entry answers every
// text query, and Qt's own texts speak the window's language.
#include <QAccessible>
#include <QAccessibleInterface>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ui_fixture.h"
#include "window/app.h"
#include "window/entry_accessible.h"

namespace {

const QString project_address = "https://github.com/brimholt/brimholt";

// The texts of a context menu's actions, without their shortcuts.
QStringList action_texts(std::unique_ptr<QMenu> menu) {
  QStringList texts;
  for (const QAction* action : menu->actions()) {
    if (!action->isSeparator()) texts << action->text().section(u'\t', 0, 0);
  }
  return texts;
}

// Ends the test, saying which query it was in, when one query takes longer
// than `limit`: a query that never returns would otherwise hang the test
// until ctest's time limit, without a word on which one.
class Watchdog final {
 public:
  explicit Watchdog(std::chrono::seconds limit) : limit(limit), thread([this] { watch(); }) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    woken.notify_one();
    thread.join();
  }

  // Runs `query`, described as `what`, under the watch.
  void run(const std::string& what, const std::function<void()>& query) {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      current = what;
      ++started;
    }
    woken.notify_one();
    query();
  }

 private:
  void watch() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!done) {
      const unsigned long seen = started;
      if (!woken.wait_for(lock, limit, [&] { return done || started != seen; })) {
        std::fprintf(stderr, "FAIL: no answer within %llds: %s\n",
                     static_cast<long long>(limit.count()), current.c_str());
        std::fflush(stderr);
        std::_Exit(1);
      }
    }
  }

  const std::chrono::seconds limit;
  std::mutex mutex;
  std::condition_variable woken;
  std::string current = "before the first query";
  unsigned long started = 0;
  bool done = false;
  std::thread thread;
};

// The accessible objects under `node` that answer text queries.
void text_objects(QAccessibleInterface* node, std::vector<QAccessibleInterface*>& found) {
  if (node->textInterface() != nullptr) found.push_back(node);
  for (int index = 0; index < node->childCount(); ++index) {
    if (QAccessibleInterface* child = node->child(index)) text_objects(child, found);
  }
}

// Gives the widget behind a text object `text`; false if it has no text that
// the test can set.
bool set_text(QObject* object, const QString& text) {
  if (auto* entry = qobject_cast<QLineEdit*>(object)) {
    entry->setText(text);
  } else if (auto* view = qobject_cast<QTextEdit*>(object)) {
    view->setPlainText(text);
  } else if (auto* label = qobject_cast<QLabel*>(object)) {
    label->setText(text);
  } else {
    return false;
  }
  return true;
}

}  // namespace

class AccessTest final : public QObject {
  Q_OBJECT

 public slots:
  // Stands in for the default browser.
  void open_in_browser(const QUrl& url) { opened.push_back(url); }

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void init();
  void cleanup();
  void link_label_opens_from_the_keyboard_data();
  void link_label_opens_from_the_keyboard();
  void link_label_is_a_link();
  void entry_answers_text_queries_data();
  void entry_answers_text_queries();
  void no_text_query_hangs_data();
  void no_text_query_hangs();
  void entry_has_one_attribute_run();
  void entry_keeps_what_the_toolkit_tells();
  void qt_texts_speak_the_window_language_data();
  void qt_texts_speak_the_window_language();

 private:
  std::unique_ptr<WorkingDirectory> folder;
  std::vector<QUrl> opened;
};

void AccessTest::initTestCase() {
  QDesktopServices::setUrlHandler("https", this, "open_in_browser");
}

void AccessTest::cleanupTestCase() { QDesktopServices::unsetUrlHandler("https"); }

void AccessTest::init() {
  folder = std::make_unique<WorkingDirectory>();
  opened.clear();
  write_file("brimholt_config.json", settings_content("en"));
}

void AccessTest::cleanup() { folder.reset(); }

void AccessTest::link_label_opens_from_the_keyboard_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
  QTest::addColumn<bool>("opens");
  QTest::newRow("Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << true;
  QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier)
                                << true;
  QTest::newRow("Space") << int(Qt::Key_Space) << Qt::KeyboardModifiers() << true;
  QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ControlModifier)
                               << false;
  QTest::newRow("Shift+Space") << int(Qt::Key_Space) << Qt::KeyboardModifiers(Qt::ShiftModifier)
                               << false;
  QTest::newRow("a letter") << int(Qt::Key_G) << Qt::KeyboardModifiers() << false;
}

void AccessTest::link_label_opens_from_the_keyboard() {
  QFETCH(int, key);
  QFETCH(Qt::KeyboardModifiers, modifiers);
  QFETCH(bool, opens);
  QWidget root;
  App app(root);
  root.show();
  root.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&root));
  auto* link = root.findChild<QLabel*>("github_label");
  link->setFocus();
  QCOMPARE(QApplication::focusWidget(), link);

  QTest::keyClick(link, Qt::Key(key), modifiers);
  QCOMPARE(opened.size(), opens ? 1u : 0u);
  if (opens) QCOMPARE(opened[0], QUrl(project_address));
  // A held key opens once.
  QKeyEvent repeat(QEvent::KeyPress, key, modifiers, QString(), true);
  QApplication::sendEvent(link, &repeat);
  QCOMPARE(opened.size(), opens ? 1u : 0u);
  // The key opens only where the link has the focus; Tab still moves on.
  QTest::keyClick(link, Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), app.segment_entry);
  QTest::keyClick(app.segment_entry, Qt::Key(key), modifiers);
  QCOMPARE(opened.size(), opens ? 1u : 0u);
  QVERIFY(!app.stop_button->isEnabled());
}

void AccessTest::link_label_is_a_link() {
  QWidget root;
  App app(root);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  QAccessibleInterface* link =
      QAccessible::queryAccessibleInterface(root.findChild<QLabel*>("github_label"));
  QCOMPARE(link->role(), QAccessible::Link);
  QCOMPARE(link->text(QAccessible::Name), "GitHub: " + project_address);
  QCOMPARE(link->text(QAccessible::Description), project_address);
  QVERIFY(link->state().focusable);
  // The other labels stay plain text, whatever their name: the link is known
  // by its type.
  QCOMPARE(QAccessible::queryAccessibleInterface(app.status_label)->role(),
           QAccessible::StaticText);
  QLabel namesake;
  namesake.setObjectName(QStringLiteral("github_label"));
  QCOMPARE(QAccessible::queryAccessibleInterface(&namesake)->role(), QAccessible::StaticText);
}

void AccessTest::entry_answers_text_queries_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("offset");
  QTest::addColumn<QAccessible::TextBoundaryType>("boundary");
  QTest::addColumn<QString>("answer");
  QTest::addColumn<int>("start");
  QTest::addColumn<int>("end");
  // At the end of the text nothing follows, whichever way the end is given:
  // its length, -1 for the end, -2 for the cursor that stands there. Qt 6.4
  // never returns from the word or sentence there.
  for (const int end : {9, -1, -2}) {
    const QByteArray at = QByteArray::number(end);
    QTest::newRow("word at " + at)
        << "192.168.2" << end << QAccessible::WordBoundary << "" << -1 << -1;
    QTest::newRow("sentence at " + at)
        << "192.168.2" << end << QAccessible::SentenceBoundary << "" << -1 << -1;
    QTest::newRow("character at " + at)
        << "192.168.2" << end << QAccessible::CharBoundary << "" << -1 << -1;
  }
  QTest::newRow("word at the end of two words")
      << "10.0.0 a" << 8 << QAccessible::WordBoundary << "" << -1 << -1;
  // Elsewhere the toolkit answers.
  QTest::newRow("first word") << "10.0.0 a" << 0 << QAccessible::WordBoundary << "10.0.0" << 0 << 6;
  QTest::newRow("last word") << "10.0.0 a" << 7 << QAccessible::WordBoundary << "a" << 7 << 8;
  QTest::newRow("sentence inside")
      << "192.168.2" << 4 << QAccessible::SentenceBoundary << "192.168.2" << 0 << 9;
  QTest::newRow("line at the end")
      << "192.168.2" << 9 << QAccessible::LineBoundary << "192.168.2" << 0 << 9;
  QTest::newRow("empty text") << "" << 0 << QAccessible::WordBoundary << "" << -1 << -1;
}

// A query that never returns hangs this test: ctest's time limit ends it.
void AccessTest::entry_answers_text_queries() {
  QFETCH(QString, text);
  QFETCH(int, offset);
  QFETCH(QAccessible::TextBoundaryType, boundary);
  QWidget root;
  App app(root);
  app.segment_entry->setText(text);
  app.segment_entry->end(false);
  QAccessibleTextInterface* entry =
      QAccessible::queryAccessibleInterface(app.segment_entry)->textInterface();
  QVERIFY(entry != nullptr);
  int start = -3;
  int end = -3;
  QTEST(entry->textAtOffset(offset, boundary, &start, &end), "answer");
  QTEST(start, "start");
  QTEST(end, "end");
}

void AccessTest::no_text_query_hangs_data() {
  QTest::addColumn<QString>("text");
  // A first character that begins no word, a text of no word at all, a
  // character outside the BMP before a digit, a last character that ends no
  // word, nothing, and what a Chinese input method types.
  for (const char* text : {" 198.18.0", "..", "🙂1", "198.18.0 .", "", "。１９２", "192.168.2"}) {
    QTest::newRow(text) << QString::fromUtf8(text);
  }
}

// Every query at every offset from -2 (the cursor) to two past the end, with
// every boundary, on every object of the window that answers text queries.
void AccessTest::no_text_query_hangs() {
  QFETCH(QString, text);
  QWidget root;
  App app(root);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  std::vector<QAccessibleInterface*> objects;
  text_objects(QAccessible::queryAccessibleInterface(&root), objects);
  QStringList asked;
  const QAccessible::TextBoundaryType boundaries[] = {
      QAccessible::CharBoundary, QAccessible::WordBoundary,      QAccessible::SentenceBoundary,
      QAccessible::LineBoundary, QAccessible::ParagraphBoundary, QAccessible::NoBoundary};
  using Query =
      QString (QAccessibleTextInterface::*)(int, QAccessible::TextBoundaryType, int*, int*) const;
  const std::pair<const char*, Query> queries[] = {
      {"textAtOffset", &QAccessibleTextInterface::textAtOffset},
      {"textBeforeOffset", &QAccessibleTextInterface::textBeforeOffset},
      {"textAfterOffset", &QAccessibleTextInterface::textAfterOffset}};
  Watchdog watchdog(std::chrono::seconds(30));
  for (QAccessibleInterface* object : objects) {
    if (!set_text(object->object(), text)) continue;
    asked << object->object()->objectName();
    QAccessibleTextInterface* answers = object->textInterface();
    const int length = answers->characterCount();
    for (int offset = -2; offset <= length + 2; ++offset) {
      for (const QAccessible::TextBoundaryType boundary : boundaries) {
        for (const auto& [name, query] : queries) {
          const std::string what =
              object->object()->objectName().toStdString() + " \"" + text.toStdString() + "\" " +
              name + "(" + std::to_string(offset) + ", boundary " + std::to_string(boundary) + ")";
          int start = -3;
          int end = -3;
          watchdog.run(what, [&] { (answers->*query)(offset, boundary, &start, &end); });
        }
      }
    }
  }
  // The entry and the result list at least: the labels answer no text
  // queries in Qt 6.4 and 6.8.
  QVERIFY2(asked.contains("segment_entry") && asked.contains("result_text"),
           qPrintable(asked.join(u' ')));
}

// Orca builds the line it speaks from the attribute runs: the entry's one
// run covers its whole text, so the last character is spoken too.
void AccessTest::entry_has_one_attribute_run() {
  QWidget root;
  App app(root);
  QAccessibleTextInterface* entry =
      QAccessible::queryAccessibleInterface(app.segment_entry)->textInterface();
  for (int offset = 0; offset < 9; ++offset) {
    int start = -3;
    int end = -3;
    entry->attributes(offset, &start, &end);
    QCOMPARE(start, 0);
    QCOMPARE(end, 9);
  }
}

// Everything else the entry tells assistive technology is the toolkit's.
void AccessTest::entry_keeps_what_the_toolkit_tells() {
  QWidget root;
  App app(root);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  QAccessibleInterface* entry = QAccessible::queryAccessibleInterface(app.segment_entry);
  // The toolkit's cache answers with the program's interface, every time.
  QVERIFY(dynamic_cast<EntryAccessible*>(entry) != nullptr);
  QCOMPARE(QAccessible::queryAccessibleInterface(app.segment_entry), entry);
  QCOMPARE(entry->object(), app.segment_entry);
  QCOMPARE(entry->role(), QAccessible::EditableText);
  QCOMPARE(entry->text(QAccessible::Name), text_in("en", "network_label"));
  QCOMPARE(entry->text(QAccessible::Value), "192.168.2");
  QVERIFY(entry->state().editable);
  QVERIFY(entry->state().focusable);
  QCOMPARE(entry->parent()->object(), app.segment_entry->parentWidget());
  QCOMPARE(entry->rect().size(), app.segment_entry->size());
  QAccessibleTextInterface* text = entry->textInterface();
  QCOMPARE(text->characterCount(), 9);
  QCOMPARE(text->text(4, 7), "168");
  text->setSelection(0, 0, 3);
  QCOMPARE(app.segment_entry->selectedText(), "192");
  QAccessibleEditableTextInterface* editing = entry->editableTextInterface();
  QVERIFY(editing != nullptr);
  editing->replaceText(0, 3, "10");
  QCOMPARE(app.segment_entry->text(), "10.168.2");
  // The entry's parent lists the entry as its child.
  QAccessibleInterface* parent = entry->parent();
  QCOMPARE(parent->child(parent->indexOfChild(entry)), entry);
}

void AccessTest::qt_texts_speak_the_window_language_data() {
  QTest::addColumn<QString>("language");
  QTest::addColumn<QString>("ok");
  QTest::addColumn<QStringList>("menu");
  QTest::addColumn<QString>("scroll_here");
  // The result list's menu and the entry's have the same actions.
  const QStringList chinese_menu = {"撤消(&U)", "重做(&R)", "剪切(&T)", "复制(&C)",
                                    "粘贴(&P)", "删除",     "全选"};
  QTest::newRow("zh") << "zh"
                      << "确定" << chinese_menu << "滚动至此";
  QTest::newRow("en") << "en"
                      << "OK" << QStringList{"&Undo",  "&Redo",  "Cu&t",      "&Copy",
                                             "&Paste", "Delete", "Select All"}
                      << "Scroll here";
}

void AccessTest::qt_texts_speak_the_window_language() {
  QFETCH(QString, language);
  write_file("brimholt_config.json", settings_content(language.toStdString()));
  QWidget root;
  App app(root);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  QString ok;
  {
    BoxDismisser user([&] {
      ok = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())->buttons().first()->text();
    });
    app.segment_entry->clear();
    app.start_scan();
  }
  QTEST(ok, "ok");
  app.result_text->setPlainText(with_ip(text_in(language.toStdString(), "found_ip"), "127.0.0.1"));
  QTEST(action_texts(std::unique_ptr<QMenu>(app.result_text->createStandardContextMenu())), "menu");
  QTEST(action_texts(std::unique_ptr<QMenu>(app.segment_entry->createStandardContextMenu())),
        "menu");
  // The scroll bar builds its menu only as it shows it: its first action is
  // read while the menu is open, and the menu closed again.
  auto* scrollbar = root.findChild<QScrollBar*>("scrollbar");
  QString scroll_here;
  QTimer::singleShot(0, [&] {
    QWidget* menu = QApplication::activePopupWidget();
    QVERIFY(menu != nullptr);
    scroll_here = menu->actions().first()->text();
    menu->close();
  });
  QContextMenuEvent open(QContextMenuEvent::Mouse, QPoint(2, 10),
                         scrollbar->mapToGlobal(QPoint(2, 10)));
  QApplication::sendEvent(scrollbar, &open);
  QTEST(scroll_here, "scroll_here");
}

QTEST_MAIN(AccessTest)
#include "access_test.moc"
