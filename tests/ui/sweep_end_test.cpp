// How a sweep ends, beyond the window's four states: the scan threads that
// have finished are let go of, and a sweep that could not probe every host
// says so in the window, not only on the standard error stream.
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "ui_fixture.h"
#include "window/app.h"

namespace {

int thread_count() {
  return static_cast<int>(
      QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// While it lives, the system refuses every new thread of this process: each
// asks for a stack larger than any address space.
class ThreadsRefused final {
 public:
  ThreadsRefused() {
    pthread_getattr_default_np(&previous);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, std::size_t{1} << 50);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  ThreadsRefused(const ThreadsRefused&) = delete;
  ThreadsRefused& operator=(const ThreadsRefused&) = delete;
  ~ThreadsRefused() {
    pthread_setattr_default_np(&previous);
    pthread_attr_destroy(&previous);
  }

 private:
  pthread_attr_t previous;
};

// While it lives, this process can open no further descriptor: no probe
// gets its pipes.
class DescriptorsRefused final {
 public:
  DescriptorsRefused() {
    getrlimit(RLIMIT_NOFILE, &previous);
    const int lowest_free = ::dup(0);
    ::close(lowest_free);
    rlimit none = previous;
    none.rlim_cur = static_cast<rlim_t>(lowest_free);
    setrlimit(RLIMIT_NOFILE, &none);
  }
  DescriptorsRefused(const DescriptorsRefused&) = delete;
  DescriptorsRefused& operator=(const DescriptorsRefused&) = delete;
  ~DescriptorsRefused() { setrlimit(RLIMIT_NOFILE, &previous); }

 private:
  rlimit previous;
};

}  // namespace

class SweepEndTest final : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void finished_scan_threads_are_let_go();
  void failed_probes_are_told_after_completion_data();
  void failed_probes_are_told_after_completion();
  void refused_scan_thread_is_told_data();
  void refused_scan_thread_is_told();

 private:
  void use_language(const QString& language);
  void start(const char* segment);
  void check_error_box(const SeenBox& box, const std::string& written, const std::string& prefix,
                       int error, const char* reason_key);
  QString text(const char* key) const { return window.app->texts.at(window.app->language).at(key); }

  std::unique_ptr<WorkingDirectory> folder;
  ShownWindow window;
};

void SweepEndTest::init() {
  folder = std::make_unique<WorkingDirectory>();
  use_language("en");
}

void SweepEndTest::cleanup() {
  window.close();
  folder.reset();
}

void SweepEndTest::use_language(const QString& language) {
  QVERIFY(window.show(language.toStdString()));
}

void SweepEndTest::start(const char* segment) {
  window.app->segment_entry->setText(segment);
  QTest::mouseClick(window.app->start_button, Qt::LeftButton);
}

// The error stream gets the system's text for `error` as one line after
// `prefix`; the box gives the reason the program names for it, `reason_key`,
// in the window's language.
void SweepEndTest::check_error_box(const SeenBox& box, const std::string& written,
                                   const std::string& prefix, int error, const char* reason_key) {
  QVERIFY2(written.starts_with(prefix) && written.ends_with('\n'), written.c_str());
  const QString reason = QString::fromStdString(written.substr(prefix.size())).section('\n', 0, 0);
  QVERIFY2(reason.contains(QString::fromLocal8Bit(std::strerror(error))), qPrintable(reason));
  QCOMPARE(box.title, text("title"));
  QCOMPARE(box.text, with_reason(text("error_probe"), text(reason_key)));
  QCOMPARE(box.icon, QMessageBox::Critical);
  QCOMPARE(box.buttons, 1);
}

void SweepEndTest::finished_scan_threads_are_let_go() {
  FakePing ping("* exit=1\n");
  start("10.0.0");
  wait_for_completion(*window.app);
  const int threads_before = thread_count();
  constexpr int cycles = 40;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    QTRY_VERIFY_WITH_TIMEOUT(window.app->scan_thread->finished(), patience_ms);
    start("10.0.0");
    // The thread this Start replaced had finished: it is not kept.
    QVERIFY(window.app->earlier_scan_threads.empty());
    QTest::mouseClick(window.app->stop_button, Qt::LeftButton);
  }

  // Starts one after another, each replacing a thread that may still run.
  for (int cycle = 0; cycle < cycles; ++cycle) {
    start("10.0.0");
    QTest::mouseClick(window.app->stop_button, Qt::LeftButton);
  }
  wait_for_completion(*window.app);
  QTRY_VERIFY_WITH_TIMEOUT(
      std::ranges::all_of(window.app->earlier_scan_threads,
                          [](const auto& thread) { return thread->finished(); }),
      patience_ms);
  start("10.0.0");
  QVERIFY(window.app->earlier_scan_threads.empty());
  wait_for_completion(*window.app);
  // Only the pool may have grown.
  QVERIFY(thread_count() <= threads_before + static_cast<int>(Brimholt::pool_size));
}

void SweepEndTest::failed_probes_are_told_after_completion_data() {
  QTest::addColumn<QString>("language");
  // What ping is: missing, a file (not executable), a directory, or the fake
  // with no descriptor left for its pipes.
  QTest::addColumn<QString>("ping");
  QTest::addColumn<int>("error");
  // The text key of the reason that the box gives.
  QTest::addColumn<QString>("reason");
  for (const char* language : {"zh", "en"}) {
    QTest::addRow("%s, ping missing", language)
        << language << "missing" << ENOENT << "reason_ping_missing";
    QTest::addRow("%s, ping not executable", language)
        << language << "file" << EACCES << "reason_ping_not_program";
    QTest::addRow("%s, ping a directory", language)
        << language << "directory" << EACCES << "reason_ping_not_program";
    QTest::addRow("%s, no descriptors", language)
        << language << "no descriptors" << EMFILE << "reason_no_resources";
  }
}

void SweepEndTest::failed_probes_are_told_after_completion() {
  QFETCH(QString, language);
  QFETCH(QString, ping);
  QFETCH(int, error);
  QFETCH(QString, reason);
  use_language(language);
  FakePing fake("10.0.0.7 say=reply exit=0\n* exit=1\n");
  const QByteArray fake_path = qgetenv("PATH");
  QTemporaryDir own_path;
  if (ping == "missing") {
    fake.hide();
  } else if (ping != "no descriptors") {
    if (ping == "file") write_file(own_path.filePath("ping"), "#!/bin/sh\nexit 0\n");
    if (ping == "directory") QVERIFY(QDir(own_path.path()).mkdir("ping"));
    qputenv("PATH", own_path.path().toLocal8Bit());
  }

  // The window is complete before the box shows.
  bool complete_behind_box = false;
  BoxDismisser boxes([&] {
    complete_behind_box = !window.app->poll_timer->isActive() &&
                          window.app->status_label->text() == text("scan_complete") &&
                          window.app->start_button->isEnabled() &&
                          !window.app->stop_button->isEnabled() &&
                          window.app->progress->value() == window.app->progress->maximum();
  });
  CapturedErrors errors;
  {
    std::optional<DescriptorsRefused> refused;
    if (ping == "no descriptors") refused.emplace();
    start("10.0.0");
    QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), std::size_t{1}, patience_ms);
  }
  QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr, patience_ms);
  QVERIFY(complete_behind_box);
  wait_for_completion(*window.app);

  check_error_box(boxes.seen.front(), errors.str(), "brimholt: sweep ended early: ", error,
                  qPrintable(reason));

  // With ping back, the next sweep runs as ever, and says nothing more.
  qputenv("PATH", fake_path);
  start("10.0.0");
  wait_for_completion(*window.app);
  QCOMPARE(window.app->result_text->toPlainText(), with_ip(text("found_ip"), "10.0.0.7") + '\n');
  QCOMPARE(boxes.seen.size(), std::size_t{1});
}

void SweepEndTest::refused_scan_thread_is_told_data() { add_language_rows(); }

void SweepEndTest::refused_scan_thread_is_told() {
  QFETCH(QString, language);
  use_language(language);
  FakePing fake("10.0.0.9 say=reply exit=0\n* exit=1\n");
  // The window is Ready again by the time the box tells why.
  bool ready_behind_box = false;
  BoxDismisser boxes([&] {
    ready_behind_box = window.app->start_button->isEnabled() &&
                       !window.app->stop_button->isEnabled() &&
                       window.app->status_label->text() == text("status_ready") &&
                       window.app->progress->value() == 0 && !window.app->scanner.is_running &&
                       !window.app->poll_timer->isActive();
  });
  CapturedErrors errors;
  {
    const ThreadsRefused refused;
    start("10.0.0");
  }
  QCOMPARE(boxes.seen.size(), std::size_t{1});
  check_error_box(boxes.seen.front(), errors.str(), "brimholt: ", EAGAIN, "reason_no_resources");
  QVERIFY(ready_behind_box);
  QVERIFY(window.app->scan_thread == nullptr);

  // A later Start begins afresh.
  start("10.0.0");
  wait_for_completion(*window.app);
  QCOMPARE(window.app->result_text->toPlainText(), with_ip(text("found_ip"), "10.0.0.9") + '\n');
  QCOMPARE(boxes.seen.size(), std::size_t{1});
}

QTEST_MAIN(SweepEndTest)
#include "sweep_end_test.moc"
