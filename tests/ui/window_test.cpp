// The main window: its widgets, their layout, the keyboard focus, the names
// assistive technology reads, the link label, the scroll bar, and what
// happens without a display.
#include <QAccessible>
#include <QClipboard>
#include <QDesktopServices>
#include <QGroupBox>
#include <QProcess>
#include <QScrollBar>
#include <QTest>
#include <QUrl>

#include "ui_fixture.h"
#include "window/app.h"

namespace {

const QString project_address = "https://github.com/brimholt/brimholt";

// A widget's place in the window.
QRect in_window(const QWidget& root, const QWidget* widget) {
  return QRect(widget->mapTo(&root, QPoint(0, 0)), widget->size());
}

// Whether the entry shows all of `text` at once, with no part scrolled out of
// view, when the text cursor is at its end. Leaves the entry holding `text`.
bool shows_whole(QLineEdit& entry, const QString& text) {
  entry.setText(text);
  // The entry scrolls its text as it paints.
  entry.setCursorPosition(0);
  entry.grab();
  const int start = entry.inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
  entry.end(false);
  entry.grab();
  const int end = entry.inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
  return end - start >= entry.fontMetrics().horizontalAdvance(text) - 1;
}

// The centre of a rectangle, twice over, so that odd widths stay exact.
int double_centre(const QRect& r) { return 2 * r.x() + r.width(); }

}  // namespace

class WindowTest final : public QObject {
  Q_OBJECT

 public slots:
  // Stands in for the default browser.
  void open_in_browser(const QUrl& url) { opened.push_back(url); }

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void init();
  void cleanup();
  void starts_in_initial_state_data();
  void starts_in_initial_state();
  void layout_follows_window_size_data();
  void layout_follows_window_size();
  void tab_moves_focus_through_the_window_data();
  void tab_moves_focus_through_the_window();
  void focus_shows_on_every_widget_it_reaches_data();
  void focus_shows_on_every_widget_it_reaches();
  void widgets_are_named_for_assistive_technology_data();
  void widgets_are_named_for_assistive_technology();
  void hand_pointer_only_over_link_label();
  void left_press_on_link_label_opens_project_page();
  void scroll_bar_is_linked_both_ways();
  void long_segment_keeps_window_size_data();
  void long_segment_keeps_window_size();
  void failed_language_switch_keeps_window_working();
  void no_display_ends_with_status_one();

 private:
  void use_language(const char* language);

  std::optional<SavedLocaleVariables> locale;
  std::unique_ptr<WorkingDirectory> folder;
  std::vector<QUrl> opened;
};

void WindowTest::initTestCase() {
  QDesktopServices::setUrlHandler("https", this, "open_in_browser");
}

void WindowTest::cleanupTestCase() { QDesktopServices::unsetUrlHandler("https"); }

void WindowTest::init() {
  locale.emplace();
  folder = std::make_unique<WorkingDirectory>();
  opened.clear();
  use_language("en");
}

void WindowTest::cleanup() {
  folder.reset();
  locale.reset();
}

void WindowTest::use_language(const char* language) {
  write_file("brimholt_config.json", settings_content(language));
}

void WindowTest::starts_in_initial_state_data() { add_language_rows(); }

void WindowTest::starts_in_initial_state() {
  QFETCH(QString, language);
  use_language(language.toLatin1());
  const auto text = [&](const char* key) { return text_in(language.toStdString(), key); };
  QWidget root;
  App app(root);
  QVERIFY(!root.isVisible());
  QCOMPARE(root.windowTitle(), text("title"));
  QCOMPARE(root.size(), QSize(400, 500));
  QCOMPARE(app.status_label->text(), text("status_ready"));
  QCOMPARE(root.findChild<QLabel*>("segment_label")->text(), text("network_label"));
  QCOMPARE(app.start_button->text(), text("start_button"));
  QCOMPARE(app.stop_button->text(), text("stop_button"));
  QCOMPARE(root.findChild<QGroupBox*>("result_frame")->title(), text("result_frame"));
  QCOMPARE(root.findChild<QPushButton*>("language_button")->text(),
           QStringLiteral("\u4e2d\u6587/English"));
  QCOMPARE(root.findChild<QLabel*>("github_label")->text(), "GitHub: " + project_address);
  QCOMPARE(app.segment_entry->text(), "192.168.2");
  QVERIFY(!app.segment_entry->isReadOnly());
  QVERIFY(app.start_button->isEnabled());
  QVERIFY(!app.stop_button->isEnabled());
  QCOMPARE(app.progress->value(), app.progress->minimum());
  QCOMPARE(app.result_text->toPlainText(), "");
  QVERIFY(!app.result_text->isReadOnly());
  QVERIFY(app.scan_thread == nullptr);
  QVERIFY(!app.poll_timer->isActive());

  // Shown, the window keeps its size: its contents fit.
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  QCOMPARE(root.size(), QSize(400, 500));

  // Enter in the segment entry starts nothing.
  app.segment_entry->setFocus();
  QTest::keyClick(app.segment_entry, Qt::Key_Return);
  QVERIFY(app.start_button->isEnabled());
  QVERIFY(app.scan_thread == nullptr);
}

void WindowTest::layout_follows_window_size_data() {
  QTest::addColumn<QString>("language");
  QTest::addColumn<QSize>("size");
  for (const char* language : {"zh", "en"}) {
    QTest::addRow("%s, as opened", language) << language << QSize(400, 500);
    QTest::addRow("%s, enlarged", language) << language << QSize(640, 800);
    QTest::addRow("%s, wider", language) << language << QSize(900, 500);
  }
}

void WindowTest::layout_follows_window_size() {
  QFETCH(QString, language);
  QFETCH(QSize, size);
  use_language(language.toLatin1());
  QWidget root;
  App app(root);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  root.resize(size);
  QTRY_COMPARE_WITH_TIMEOUT(root.size(), size, patience_ms);
  QCoreApplication::processEvents();
  const auto at = [&root](const char* name) {
    return in_window(root, root.findChild<QWidget*>(name));
  };
  const int width = size.width();
  const QRect control = at("control_frame");
  const QRect status = at("status_label");
  const QRect progress = at("progress");
  const QRect results = at("result_frame");
  const QRect footer = at("github_frame");

  // Top to bottom: margins of neighbours add up.
  QCOMPARE(control.top(), 10);
  QCOMPARE(status.top(), control.bottom() + 1 + 15);
  QCOMPARE(progress.top(), status.bottom() + 1 + 15);
  QCOMPARE(results.top(), progress.bottom() + 1 + 20);
  QCOMPARE(footer.top(), results.bottom() + 1 + 15);
  QCOMPARE(footer.bottom() + 1 + 5, size.height());

  // Stretched across the width, 10 px in from each side.
  for (const QRect& stretched : {control, progress, results}) {
    QCOMPARE(stretched.left(), 10);
    QCOMPARE(stretched.right() + 1 + 10, width);
  }
  // Natural size, centred; the status line shows its whole text.
  QCOMPARE(status.size(), app.status_label->sizeHint());
  QCOMPARE(app.status_label->shown_text(), app.status_label->text());
  QCOMPARE(footer.size(), root.findChild<QWidget*>("github_frame")->sizeHint());
  QVERIFY(qAbs(double_centre(status) - width) <= 1);
  QVERIFY(qAbs(double_centre(footer) - width) <= 1);

  // All extra height goes to the results group and, in it, to the list.
  QCOMPARE(control.height(), root.findChild<QWidget*>("control_frame")->sizeHint().height());
  QCOMPARE(progress.height(), app.progress->sizeHint().height());

  // The row of controls, from its left end.
  const QRect segment = at("segment_frame");
  const QRect label = at("segment_label");
  const QRect entry = at("segment_entry");
  const QRect start = at("start_button");
  const QRect stop = at("stop_button");
  QCOMPARE(segment.left(), control.left() + 5);
  QCOMPARE(label.left(), segment.left());
  QCOMPARE(label.size().width(), root.findChild<QLabel*>("segment_label")->sizeHint().width());
  QCOMPARE(entry.left(), label.right() + 1);
  QCOMPARE(segment.right(), entry.right());
  // The entry holds a whole address, more than any segment, but is not much
  // wider than that, whatever the font.
  QVERIFY(shows_whole(*app.segment_entry, "255.255.255.255"));
  QVERIFY(shows_whole(*app.segment_entry, QString(12, u'0')));
  QVERIFY(!shows_whole(*app.segment_entry, QString(20, u'0')));
  QCOMPARE(start.left(), segment.right() + 1 + 10);
  QCOMPARE(stop.left(), start.right() + 1 + 10);
  QCOMPARE(start.size(), app.start_button->sizeHint());
  QCOMPARE(stop.size(), app.stop_button->sizeHint());

  // The interior of the results group.
  auto* group = root.findChild<QGroupBox*>("result_frame");
  const QRect interior =
      QRect(group->mapTo(&root, group->contentsRect().topLeft()), group->contentsRect().size());
  const QRect scrollbar = at("scrollbar");
  const QRect list = at("result_text");
  QCOMPARE(scrollbar.right(), interior.right());
  QCOMPARE(scrollbar.top(), interior.top());
  QCOMPARE(scrollbar.bottom(), interior.bottom());
  QCOMPARE(list.left(), interior.left() + 5);
  QCOMPARE(list.right() + 1 + 5, scrollbar.left());
  QCOMPARE(list.top(), interior.top() + 5);
  QCOMPARE(list.bottom() + 5, interior.bottom());

  // The footer.
  const QRect language_button = at("language_button");
  const QRect link = at("github_label");
  QCOMPARE(language_button.left(), footer.left() + 5);
  QCOMPARE(link.left(), language_button.right() + 1 + 10);
  QCOMPARE(link.right() + 1 + 5, footer.right() + 1);
}

void WindowTest::tab_moves_focus_through_the_window_data() { add_language_rows(); }

void WindowTest::tab_moves_focus_through_the_window() {
  QFETCH(QString, language);
  use_language(language.toLatin1());
  QWidget root;
  App app(root);
  root.show();
  root.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&root));
  QWidget* const language_button = root.findChild<QWidget*>("language_button");
  QWidget* const link = root.findChild<QWidget*>("github_label");
  const std::vector<QWidget*> idle = {app.segment_entry, app.start_button, app.result_text,
                                      language_button, link};
  std::vector<QWidget*> sweeping = idle;
  sweeping[1] = app.stop_button;

  // Tab goes round, Shift+Tab the other way; Tab and Ctrl+Tab type nothing
  // into the result list. A sweep puts Stop in Start's place.
  for (const auto& order : {idle, sweeping}) {
    app.start_button->setEnabled(order == idle);
    app.stop_button->setEnabled(order != idle);
    app.segment_entry->setFocus();
    for (size_t step = 1; step <= order.size(); ++step) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), order[step % order.size()]);
    }
    for (size_t step = order.size(); step > 0; --step) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
      QCOMPARE(QApplication::focusWidget(), order[step - 1]);
    }
    app.result_text->setFocus();
    QTest::keyClick(app.result_text, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(app.result_text->toPlainText(), "");
  }
}

void WindowTest::focus_shows_on_every_widget_it_reaches_data() { add_language_rows(); }

void WindowTest::focus_shows_on_every_widget_it_reaches() {
  QFETCH(QString, language);
  use_language(language.toLatin1());
  QWidget root;
  App app(root);
  root.show();
  root.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&root));
  app.stop_button->setEnabled(true);
  // A steady text cursor: the picture must not depend on when it is taken.
  const int flash_time = QApplication::cursorFlashTime();
  QApplication::setCursorFlashTime(0);
  // Styles show a button's focus once it has moved by keyboard.
  app.segment_entry->setFocus();
  QTest::keyClick(app.segment_entry, Qt::Key_Tab);
  // One round of Tab: each widget it reaches looks different while it has
  // the focus.
  QStringList reached;
  do {
    QWidget* widget = QApplication::focusWidget();
    reached << widget->objectName();
    const QImage focused = widget->grab().toImage();
    QTest::keyClick(widget, Qt::Key_Tab);
    QVERIFY2(widget->grab().toImage() != focused, qPrintable(widget->objectName()));
  } while (QApplication::focusWidget() != app.start_button && reached.size() <= 6);
  QApplication::setCursorFlashTime(flash_time);
  QCOMPARE(reached, QStringList({"start_button", "stop_button", "result_text", "language_button",
                                 "github_label", "segment_entry"}));
}

void WindowTest::widgets_are_named_for_assistive_technology_data() { add_language_rows(); }

void WindowTest::widgets_are_named_for_assistive_technology() {
  QFETCH(QString, language);
  use_language(language.toLatin1());
  const auto text = [&](const char* key) { return text_in(language.toStdString(), key); };
  QWidget root;
  App app(root);
  const auto name = [](QWidget* widget) {
    return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
  };
  // The entry is named by its label, the progress bar by the status line,
  // the result list by its group's caption.
  QCOMPARE(root.findChild<QLabel*>("segment_label")->buddy(), app.segment_entry);
  QCOMPARE(name(app.segment_entry), text("network_label"));
  QCOMPARE(name(app.progress), text("status_ready"));
  QCOMPARE(name(app.result_text), text("result_frame"));
  // The link label tells its address.
  auto* link = root.findChild<QLabel*>("github_label");
  QCOMPARE(link->toolTip(), project_address);
  QCOMPARE(QAccessible::queryAccessibleInterface(link)->text(QAccessible::Description),
           project_address);
}

void WindowTest::hand_pointer_only_over_link_label() {
  QWidget root;
  App app(root);
  auto* link = root.findChild<QLabel*>("github_label");
  QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
  QVERIFY(!root.testAttribute(Qt::WA_SetCursor));
  for (QWidget* widget : root.findChildren<QWidget*>()) {
    if (widget != link)
      QVERIFY2(widget->cursor().shape() != Qt::PointingHandCursor,
               qPrintable(widget->objectName()));
  }
  // It looks like the other labels.
  QVERIFY(!link->font().underline());
  QCOMPARE(link->font(), app.status_label->font());
  QCOMPARE(link->palette(), app.status_label->palette());
}

void WindowTest::left_press_on_link_label_opens_project_page() {
  QWidget root;
  App app(root);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  auto* link = root.findChild<QLabel*>("github_label");
  QTest::mousePress(link, Qt::LeftButton);
  QCOMPARE(opened.size(), 1u);
  QCOMPARE(opened[0], QUrl(project_address));
  QTest::mouseRelease(link, Qt::LeftButton);
  QTest::mouseClick(link, Qt::RightButton);
  QTest::mouseClick(link, Qt::MiddleButton);
  QCOMPARE(opened.size(), 1u);
  QTest::mouseClick(link, Qt::LeftButton);
  QCOMPARE(opened.size(), 2u);
  // A double click is a click and then a second press, which Qt delivers as
  // a double click: each opens.
  QTest::mouseClick(link, Qt::LeftButton);
  QTest::mouseDClick(link, Qt::LeftButton);
  QCOMPARE(opened.size(), 4u);
  // Other widgets open nothing.
  QTest::mouseClick(app.status_label, Qt::LeftButton);
  QCOMPARE(opened.size(), 4u);
  QVERIFY(root.isVisible());
}

void WindowTest::scroll_bar_is_linked_both_ways() {
  QWidget root;
  App app(root);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  auto* scrollbar = root.findChild<QScrollBar*>("scrollbar");
  QScrollBar* view = app.result_text->verticalScrollBar();
  QVERIFY(!view->isVisible());
  QStringList lines;
  for (int i = 0; i < 200; ++i) lines << QString("line %1").arg(i);
  QCOMPARE(scrollbar->maximum(), 0);
  app.result_text->setPlainText(lines.join('\n'));
  QTRY_VERIFY_WITH_TIMEOUT(view->maximum() > 0, patience_ms);
  QTRY_COMPARE_WITH_TIMEOUT(scrollbar->maximum(), view->maximum(), patience_ms);
  QTRY_COMPARE_WITH_TIMEOUT(scrollbar->pageStep(), view->pageStep(), patience_ms);

  // Moving the scroll bar scrolls the list.
  scrollbar->setValue(scrollbar->maximum() / 2);
  QCOMPARE(view->value(), scrollbar->maximum() / 2);
  // Scrolling the list by keyboard moves the slider.
  app.result_text->setFocus();
  QTest::keyClick(app.result_text, Qt::Key_End, Qt::ControlModifier);
  QVERIFY(view->value() > view->maximum() / 2);
  QCOMPARE(scrollbar->value(), view->value());

  // A taller window gives the list a longer page.
  const int page = view->pageStep();
  root.resize(400, 800);
  QTRY_VERIFY_WITH_TIMEOUT(view->pageStep() > page, patience_ms);
  QTRY_COMPARE_WITH_TIMEOUT(scrollbar->pageStep(), view->pageStep(), patience_ms);
  QCOMPARE(scrollbar->maximum(), view->maximum());
}

void WindowTest::long_segment_keeps_window_size_data() {
  QTest::addColumn<QString>("segment");
  QTest::addColumn<bool>("fits_when_wide");  // in a window 2,000 px wide
  QTest::newRow("100 characters") << QString("1234567890").repeated(10) << true;
  QTest::newRow("10,000 characters") << QString("1234567890").repeated(1000) << false;
  QStringList lines;
  for (int i = 1; i <= 31; ++i) lines << QString("10.0.%1").arg(i);
  QTest::newRow("31 pasted lines") << lines.join('\n') << false;
}

void WindowTest::long_segment_keeps_window_size() {
  QFETCH(QString, segment);
  QFETCH(bool, fits_when_wide);
  QWidget root;
  App app(root);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  const QSize minimum = root.minimumSizeHint();
  const int status_height = app.status_label->height();
  // Pasted as a user pastes it; the probes wait, so the sweep is on while the
  // test looks.
  FakePing ping("* gate=held exit=1\n");
  app.segment_entry->clear();
  QGuiApplication::clipboard()->setText(segment);
  app.segment_entry->paste();
  QCOMPARE(app.segment_entry->text(), segment);
  QTest::mouseClick(app.start_button, Qt::LeftButton);
  const QString scanning = with_ip(text_in("en", "scanning"), segment + '.');
  QTRY_VERIFY_WITH_TIMEOUT(app.status_label->text().startsWith(scanning), patience_ms);
  QCoreApplication::processEvents();

  // The window keeps its size and its minimum.
  QCOMPARE(root.size(), QSize(400, 500));
  QCOMPARE(root.minimumSizeHint(), minimum);
  QVERIFY(root.minimumSizeHint().width() <= 400);
  // The status line shows what fits on one line, both of its ends included:
  // the host number is never elided.
  const QString whole = app.status_label->text();
  const QString host = whole.mid(scanning.size());
  QVERIFY2(host.toInt() >= 1 && host.toInt() <= 254, qPrintable(host));
  const QString shown = app.status_label->shown_text();
  QCOMPARE(app.status_label->height(), status_height);
  QVERIFY(app.status_label->width() <= 400);
  QVERIFY(app.status_label->fontMetrics().horizontalAdvance(shown) <=
          app.status_label->contentsRect().width());
  QVERIFY2(!shown.contains('\n'), qPrintable(shown));
  QVERIFY2(shown.startsWith(text_in("en", "scanning").section('{', 0, 0)), qPrintable(shown));
  QVERIFY2(shown.endsWith('.' + host), qPrintable(shown));
  QVERIFY2(shown.contains(u'\u2026'), qPrintable(shown));
  // Assistive technology reads the whole text.
  QCOMPARE(QAccessible::queryAccessibleInterface(app.status_label)->text(QAccessible::Name), whole);
  QCOMPARE(app.progress->accessibleName(), whole);
  // A window made wide enough shows the whole line.
  root.resize(2000, 500);
  if (fits_when_wide) {
    QTRY_COMPARE_WITH_TIMEOUT(app.status_label->shown_text(), whole, patience_ms);
  }
  root.resize(400, 500);
  QTRY_COMPARE_WITH_TIMEOUT(app.status_label->shown_text(), shown, patience_ms);

  QTest::mouseClick(app.stop_button, Qt::LeftButton);
  ping.release("held");
  wait_for_completion(app);
  // Every probe was given the segment unchanged.
  const std::vector<FakePingRun> runs = ping.runs();
  QVERIFY(!runs.empty());
  for (const FakePingRun& run : runs) {
    QVERIFY(QString::fromStdString(run.args.back()).startsWith(segment + '.'));
  }
  QCOMPARE(root.size(), QSize(400, 500));
}

void WindowTest::failed_language_switch_keeps_window_working() {
  QFile::remove("brimholt_config.json");
  QVERIFY(QDir().mkdir("brimholt_config.json"));
  qputenv("LANG", "en_US.UTF-8");
  QWidget root;
  App app(root);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  CapturedErrors errors;
  BoxDismisser boxes;
  QTest::mouseClick(root.findChild<QPushButton*>("language_button"), Qt::LeftButton);
  QVERIFY2(errors.str().find("cannot write brimholt_config.json") != std::string::npos,
           errors.str().c_str());
  QCOMPARE(boxes.seen.size(), std::size_t{1});
  QVERIFY(boxes.seen.front().text.startsWith(with_reason(text_in("en", "error_switch"), {})));
  QCOMPARE(app.language, "en");
  QVERIFY(root.isVisible());
  QVERIFY(QFileInfo("brimholt_config.json").isDir());

  // The window goes on: the error box still speaks the language shown.
  app.segment_entry->clear();
  QTest::mouseClick(app.start_button, Qt::LeftButton);
  QCOMPARE(boxes.seen.size(), std::size_t{2});
  QCOMPARE(boxes.seen.back().text, text_in("en", "error_empty"));
}

void WindowTest::no_display_ends_with_status_one() {
#ifdef Q_OS_WIN
  QSKIP("Windows always has a desktop to open windows on: no display to take away");
#endif
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove("DISPLAY");
  environment.remove("WAYLAND_DISPLAY");
  environment.insert("QT_QPA_PLATFORM", "xcb");
  program.setProcessEnvironment(environment);
  program.start(BRIMHOLT_EXECUTABLE, {});
  QVERIFY(program.waitForFinished(patience_ms));
  const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), 1);
  QVERIFY2(errors.contains("could not connect to display"), qPrintable(errors));
}

QTEST_MAIN(WindowTest)
#include "window_test.moc"
