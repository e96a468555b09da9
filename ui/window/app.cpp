#include "window/app.h"

#include <QAbstractTextDocumentLayout>
#include <QBoxLayout>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QMessageBox>
#include <QScrollBar>
#include <QTextCursor>
#include <QUrl>
#include <cmath>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "language/kept_file.h"
#include "language/qt_translations.h"
#include "language/small_file.h"
#include "language/system_reason.h"
#include "window/entry_accessible.h"
#include "window/focus_look.h"
#include "window/link_label.h"
#include "window/segment_text.h"

namespace {

// Qt cannot carry an exception through its event loop: a handler that fails
// reports on the standard error stream, and the window goes on.
template <typename Handler>
auto guarded(Handler handler) {
  return [handler] {
    try {
      handler();
    } catch (const std::exception& error) {
      std::cerr << "brimholt: " << error.what() << '\n';
    }
  };
}

// Puts `widget` into `layout` with `horizontal` pixels free on its left and
// right and `vertical` pixels above and below it; the margins of neighbours
// add up.
void place(QBoxLayout* layout, QWidget* widget, int horizontal, int vertical,
           Qt::Alignment alignment = {}, int stretch = 0) {
  auto* margins = new QVBoxLayout;
  margins->setContentsMargins(horizontal, vertical, horizontal, vertical);
  margins->setSpacing(0);
  margins->addWidget(widget, 0, alignment);
  layout->addLayout(margins, stretch);
}

template <typename Layout>
Layout* bare_layout(QWidget* parent) {
  auto* layout = new Layout(parent);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

// A plain container: a QFrame would be exposed to assistive technology as an
// unnamed frame, which Orca takes for a window of its own and then keeps
// quiet about the focus inside it.
QWidget* container(const char* name, QWidget* parent) {
  auto* container = new QWidget(parent);
  container->setObjectName(QString::fromLatin1(name));
  return container;
}

// The scroll bar beside the result list stands in for the list's own, which
// stays hidden but still follows every change of the view.
void link_scroll_bar(QTextEdit* text, QScrollBar* scrollbar) {
  QScrollBar* own = text->verticalScrollBar();
  text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  const auto follow_view = [own, scrollbar] {
    scrollbar->setRange(own->minimum(), own->maximum());
    scrollbar->setPageStep(own->pageStep());
    scrollbar->setSingleStep(own->singleStep());
    scrollbar->setValue(own->value());
  };
  follow_view();
  // The range at once, so that a value beyond the old range is never clamped
  // and sent back; the page step once more later, since the list sets it
  // only after its range.
  QObject::connect(own, &QScrollBar::rangeChanged, scrollbar, &QScrollBar::setRange);
  QObject::connect(own, &QScrollBar::rangeChanged, scrollbar, follow_view, Qt::QueuedConnection);
  QObject::connect(own, &QScrollBar::valueChanged, scrollbar, &QScrollBar::setValue);
  QObject::connect(scrollbar, &QScrollBar::valueChanged, own, &QScrollBar::setValue);
}

// Scrolls to the end of the text. The text view lays out long text in
// slices between events: finish that first, so that the end is the real one.
void show_end(QTextEdit* text) {
  text->document()->documentLayout()->documentSize();
  QScrollBar* view = text->verticalScrollBar();
  view->setValue(view->maximum());
}

// Enables one button and disables the other. Focus on the button that goes
// passes to the one that comes, not on to the result list, whose blinking
// cursor would keep waking an idle window.
void swap_enabled(QPushButton* enabled, QPushButton* disabled) {
  enabled->setEnabled(true);
  if (disabled->hasFocus()) enabled->setFocus();
  disabled->setEnabled(false);
}

// Sets the status line, and the progress bar's accessible name with it.
void show_status(QLabel* status, QProgressBar* progress, const QString& text) {
  status->setText(text);
  progress->setAccessibleName(text);
}

}  // namespace

App::App(QWidget& root, PrepareRestart restart) : root(root), restart(std::move(restart)) {
  const std::optional<std::string> stored = load_config();
  language = stored ? *stored : locale_language(environment_variable, system_has_locale);
  texts = make_text_table();
  use_qt_texts_in(language, root);
  root.setWindowTitle(text("title"));
  root.resize(400, 500);
  create_widgets();
}

std::optional<std::string> App::load_config() const {
  const std::optional<std::string> content =
      read_small_regular_file(config_file.toStdU16String(), settings_file_limit);
  if (!content) return std::nullopt;
  return stored_language(*content);
}

void App::save_config() const {
  const QByteArray content = settings_content(language);
  try {
    write_small_regular_file(config_file.toStdU16String(), content.toStdString());
  } catch (const std::runtime_error& error) {
    const auto* system = dynamic_cast<const std::system_error*>(&error);
    throw SettingsFileError(error.what(),
                            QDir::toNativeSeparators(QFileInfo(config_file).absoluteFilePath()),
                            system ? system->code() : std::error_code());
  }
}

void App::switch_language() {
  const std::string shown = language;
  std::optional<KeptFile> kept;
  bool probes_ended = false;
  try {
    // Everything the fresh run needs is there before anything is ended.
    const StartFreshRun start_fresh_run = restart();
    // The fresh run reads its language from the settings file, so the file
    // is written before the restart; what it held is kept, to be put back
    // when the switch fails after all.
    kept.emplace(config_file.toStdU16String(), settings_file_limit);
    language = language == "zh" ? "en" : "zh";
    save_config();
    // The fresh run keeps this process's id, so every running ping would
    // stay behind as a child it never collects.
    scanner.end_probes();
    probes_ended = true;
    start_fresh_run();
  } catch (const std::exception& error) {
    // The window keeps showing the old language, so it keeps speaking it.
    language = shown;
    std::string put_back_failure;
    try {
      if (kept) kept->put_back();
    } catch (const std::exception& put_back_error) {
      put_back_failure = put_back_error.what();
    }
    // A sweep ended for the restart ends as one that was stopped.
    if (probes_ended) sweep_stopped = true;
    std::cerr << "brimholt: " << error.what();
    if (!put_back_failure.empty()) std::cerr << "; " << put_back_failure;
    std::cerr << '\n';
    show_switch_error(error, put_back_failure);
  }
}

void App::create_widgets() {
  EntryAccessible::install();
  FocusStyle::install();
  auto* window_layout = bare_layout<QVBoxLayout>(&root);

  QWidget* control_frame = container("control_frame", &root);
  auto* control_layout = bare_layout<QHBoxLayout>(control_frame);
  place(window_layout, control_frame, 10, 10);

  // A long segment is elided, so that it never widens the window.
  status_label = new OneLineLabel(text("status_ready"), &root);
  status_label->setObjectName(QStringLiteral("status_label"));
  place(window_layout, status_label, 0, 5, Qt::AlignHCenter);

  QWidget* segment_frame = container("segment_frame", control_frame);
  auto* segment_layout = bare_layout<QHBoxLayout>(segment_frame);
  place(control_layout, segment_frame, 5, 0);
  auto* segment_label = new QLabel(text("network_label"), segment_frame);
  segment_label->setObjectName(QStringLiteral("segment_label"));
  segment_layout->addWidget(segment_label);
  segment_entry = new QLineEdit(QStringLiteral("192.168.2"), segment_frame);
  segment_entry->setObjectName(QStringLiteral("segment_entry"));
  // QLineEdit sizes itself for 17 'x'; keep its frame and margins around 15
  // characters. A character is as wide as the digit 0: the entry holds digits
  // and dots, and a CJK font's average width counts its wide ideographs, which
  // would make the entry about twice as wide as it needs to be.
  const QFontMetrics metrics = segment_entry->fontMetrics();
  const int chrome = segment_entry->sizeHint().width() - 17 * metrics.horizontalAdvance(u'x');
  segment_entry->setFixedWidth(chrome + 15 * metrics.horizontalAdvance(u'0'));
  // Fixed in its policy too: an entry that may grow would let its label grow.
  segment_entry->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  segment_layout->addWidget(segment_entry);
  // Assistive technology names the entry after its label.
  segment_label->setBuddy(segment_entry);

  start_button = new QPushButton(text("start_button"), control_frame);
  start_button->setObjectName(QStringLiteral("start_button"));
  place(control_layout, start_button, 5, 0);
  QObject::connect(start_button, &QPushButton::clicked, &root, guarded([this] { start_scan(); }));

  stop_button = new QPushButton(text("stop_button"), control_frame);
  stop_button->setObjectName(QStringLiteral("stop_button"));
  stop_button->setEnabled(false);
  place(control_layout, stop_button, 5, 0);
  QObject::connect(stop_button, &QPushButton::clicked, &root, guarded([this] { stop_scan(); }));
  control_layout->addStretch();

  progress = new QProgressBar(&root);
  progress->setObjectName(QStringLiteral("progress"));
  progress->setRange(0, 100 * progress_scale);
  progress->setValue(0);
  progress->setFormat(QStringLiteral("%p%"));
  // Assistive technology announces the bar with what the sweep is doing.
  progress->setAccessibleName(status_label->text());
  place(window_layout, progress, 10, 10);

  auto* result_frame = new QGroupBox(text("result_frame"), &root);
  result_frame->setObjectName(QStringLiteral("result_frame"));
  auto* result_layout = bare_layout<QHBoxLayout>(result_frame);
  place(window_layout, result_frame, 10, 10, {}, 1);
  result_text = new QTextEdit(result_frame);
  result_text->setObjectName(QStringLiteral("result_text"));
  result_text->setAcceptRichText(false);
  // Tab leaves the list as it leaves every other widget; the list is named
  // after its group's caption.
  result_text->setTabChangesFocus(true);
  result_text->setAccessibleName(text("result_frame"));
  place(result_layout, result_text, 5, 5, {}, 1);
  auto* scrollbar = new QScrollBar(Qt::Vertical, result_frame);
  scrollbar->setObjectName(QStringLiteral("scrollbar"));
  result_layout->addWidget(scrollbar);
  link_scroll_bar(result_text, scrollbar);

  QWidget* github_frame = container("github_frame", &root);
  auto* github_layout = bare_layout<QHBoxLayout>(github_frame);
  place(window_layout, github_frame, 0, 5, Qt::AlignHCenter);
  auto* language_button = new QPushButton(QString::fromUtf8("中文/English"), github_frame);
  language_button->setObjectName(QStringLiteral("language_button"));
  place(github_layout, language_button, 5, 0);
  QObject::connect(language_button, &QPushButton::clicked, &root,
                   guarded([this] { switch_language(); }));
  const auto open_project_page =
      guarded([] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(project_page))); });
  auto* github_label = new LinkLabel(QStringLiteral("GitHub: ") + QString::fromLatin1(project_page),
                                     open_project_page, github_frame);
  github_label->setObjectName(QStringLiteral("github_label"));
  github_label->setToolTip(QString::fromLatin1(project_page));
  place(github_layout, github_label, 5, 0);

  sweep_notice = std::make_unique<SweepNotice>(root);

  poll_timer = new QTimer(&root);
  poll_timer->setSingleShot(true);
  poll_timer->setInterval(100);
  QObject::connect(poll_timer, &QTimer::timeout, &root, guarded([this] { update_ui(); }));
}

void App::start_scan() {
  const QString typed = segment_entry->text();
  if (typed.trimmed().isEmpty()) {
    QMessageBox::critical(&root, text("title"), text("error_empty"));
    return;
  }
  const std::optional<std::string> segment = typed_segment(typed);
  if (!segment) {
    QMessageBox::critical(&root, text("title"), text("error_segment"));
    return;
  }
  // The thread serves this sweep, however late it begins.
  const std::uint64_t sweep = scanner.set_network_segment(*segment);
  result_text->clear();
  hosts_probed = 0;
  hosts_found = 0;
  sweep_stopped = false;
  progress->setValue(0);
  scanner.is_running = true;
  swap_enabled(stop_button, start_button);
  // An earlier sweep's chain of polls would test this sweep's thread as well:
  // this sweep's chain replaces it.
  poll_timer->stop();
  std::unique_ptr<ScanThread> thread;
  try {
    thread = std::make_unique<ScanThread>([this, sweep] { scan_process(sweep); });
  } catch (const std::system_error& error) {
    // No sweep runs: the window is Ready again before the box tells why.
    scanner.is_running = false;
    swap_enabled(start_button, stop_button);
    show_status(status_label, progress, text("status_ready"));
    const std::string reason = std::string("cannot start the sweep: ") + error.what();
    std::cerr << "brimholt: " << reason << '\n';
    show_sweep_error(reason, error.code());
    return;
  }
  if (scan_thread) earlier_scan_threads.push_back(std::move(scan_thread));
  scan_thread = std::move(thread);
  // The first poll also lets go of the earlier threads that have finished.
  update_ui();
}

void App::stop_scan() {
  scanner.is_running = false;
  sweep_stopped = true;
  swap_enabled(start_button, stop_button);
}

void App::scan_process(std::uint64_t sweep) {
  try {
    scanner.scan_range(1, 254, sweep);
  } catch (const std::exception& error) {
    std::cerr << "brimholt: sweep ended early: " << error.what() << '\n';
    // On to the poll that completes the sweep, which tells the user as well.
    throw;
  }
}

void App::update_ui() {
  // Noted first: whatever was posted before the thread finished is shown
  // before the completion.
  const bool finished = scan_thread->finished();
  let_go_of_finished_scan_threads();
  // Only the last pair taken shows, so the status line and the bar are set
  // once per poll: each change of the bar repaints it at once.
  std::optional<ProgressReport> last;
  while (std::optional<ProgressReport> report = scanner.current_ip_queue.take()) {
    last = std::move(report);
    ++hosts_probed;
  }
  // The completion below shows the end at once: a bar that moved on just
  // before it would only make assistive technology read the bar late, at 100.
  if (last && !finished) {
    show_status(status_label, progress,
                with_ip(text("scanning"), QString::fromStdString(last->ip)));
    progress->setValue(static_cast<int>(std::lround(last->percent * progress_scale)));
  }
  QString found_lines;
  while (const std::optional<std::string> ip = scanner.result_queue.take()) {
    found_lines += with_ip(text("found_ip"), QString::fromStdString(*ip)) + u'\n';
    ++hosts_found;
  }
  if (!found_lines.isEmpty()) {
    QTextCursor end(result_text->document());
    end.movePosition(QTextCursor::End);
    end.insertText(found_lines);
    show_end(result_text);
  }
  if (finished) {
    show_status(status_label, progress, text("scan_complete"));
    const std::optional<std::string>& error = scan_thread->error();
    // Heard wherever the focus is: the status line itself is not read out,
    // and says the same after every end. First: Orca 43 speaks what the
    // window tells it in the order it is told, each utterance after the one
    // before, so the focus passing from Stop to Start, the bar at 100 and a
    // box follow the notice. Orca 48 takes a box and a focus change ahead of
    // an announcement told with them, and a focus change cuts what is being
    // said: the notice told first still comes whole, right after them.
    sweep_notice->announce(sweep_end_notice());
    swap_enabled(start_button, stop_button);
    progress->setValue(progress->maximum());
    // Last: the box runs an event loop of its own until it is dismissed, and
    // by then the sweep is complete.
    if (error) show_sweep_error(*error, scan_thread->error_code());
  } else {
    poll_timer->start();
  }
}

QString App::text(const std::string& key) const { return texts.at(language).at(key); }

void App::let_go_of_finished_scan_threads() {
  std::erase_if(earlier_scan_threads,
                [](const std::unique_ptr<ScanThread>& thread) { return thread->finished(); });
}

QString App::sweep_end_notice() const {
  // The box that follows a failed sweep says why; said here as well, the
  // reason would be heard twice.
  if (scan_thread->error()) return text("scan_failed");
  if (sweep_stopped) {
    return with_count(with_probed(text("scan_stopped_found"), hosts_probed), hosts_found);
  }
  return with_count(text("scan_complete_found"), hosts_found);
}

QString App::told_failure(const std::string& reason, const std::error_code& code) const {
  // A reason the program can name is told in the program's words; any other
  // in the system's.
  const std::optional<std::string> key = failure_reason_key(code);
  return key ? text(*key) : code ? system_reason(code, language) : QString::fromLocal8Bit(reason);
}

void App::show_sweep_error(const std::string& reason, const std::error_code& code) {
  QMessageBox::critical(&root, text("title"),
                        with_reason(text("error_probe"), told_failure(reason, code)));
}

void App::show_switch_error(const std::exception& error, const std::string& put_back_failure) {
  QString reason;
  if (const auto* settings = dynamic_cast<const SettingsFileError*>(&error)) {
    reason = with_path(text("reason_settings_unwritable"), settings->path);
    if (settings->code) reason += QStringLiteral(": ") + system_reason(settings->code, language);
  } else if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    reason = system_reason(system->code(), language);
  } else {
    reason = QString::fromLocal8Bit(error.what());
  }
  if (!put_back_failure.empty())
    reason += QStringLiteral("; ") + QString::fromLocal8Bit(put_back_failure);
  QMessageBox::critical(&root, text("title"), with_reason(text("error_switch"), reason));
}
