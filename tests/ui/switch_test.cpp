// The language switch during a sweep, with a stand-in for the program's
// restart, which would replace this test program: what matters is what a
// fresh run would inherit at that moment, and what the window does when the
// switch fails.
#include <QDir>
#include <QFile>
#include <QTest>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "life/restart.h"
#include "ui_fixture.h"
#include "window/app.h"

namespace {

// Stands in for the program's restart: the checks fail when told to, and the
// start of the fresh run notes this process's children and the settings file
// it would read, then fails as an exec that cannot start the file would.
struct RestartStandIn {
  bool checks_fail = false;
  int fresh_runs_started = 0;
  std::vector<int> children_at_start;
  QByteArray settings_at_start;

  PrepareRestart prepare() {
    return [this]() -> StartFreshRun {
      if (checks_fail) {
        throw std::system_error(ENOENT, std::generic_category(), "the test has no program file");
      }
      return [this] {
        ++fresh_runs_started;
        children_at_start = children_of_this_process();
        settings_at_start = read_file("brimholt_config.json");
        throw std::system_error(ENOEXEC, std::generic_category(), "the test stands in for exec");
      };
    };
  }
};

QPushButton* language_button(QWidget& root) {
  return root.findChild<QPushButton*>("language_button");
}

// The error box's text for a failed switch, up to the reason.
QString switch_error_start(const std::string& language) {
  return with_reason(text_in(language, "error_switch"), QString());
}

#ifndef _WIN32
// While it lives, this process writes no file beyond `bytes`: a write there
// fails with EFBIG, as on a full disk, instead of raising SIGXFSZ.
class FileSizeLimit final {
 public:
  explicit FileSizeLimit(rlim_t bytes) : previous_handler(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &previous);
    rlimit limit = previous;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previous_handler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous{};
  void (*previous_handler)(int);
};
#endif

// What is at the settings file's name that a switch cannot write, or could
// not put back as it was.
enum class Unwritable { none, directory, fifo, too_long };

}  // namespace

class SwitchTest final : public QObject {
  Q_OBJECT

 private slots:
  void switch_during_a_sweep_leaves_no_child_to_the_fresh_run_data();
  void switch_during_a_sweep_leaves_no_child_to_the_fresh_run();
#ifndef _WIN32
  void failed_save_puts_the_settings_file_back();
#endif
  void failed_switch_ends_nothing_data();
  void failed_switch_ends_nothing();
};

void SwitchTest::switch_during_a_sweep_leaves_no_child_to_the_fresh_run_data() {
  // The settings file before the switch; null for none.
  QTest::addColumn<QByteArray>("settings");
  QTest::newRow("no settings file") << QByteArray();
  QTest::newRow("as the program writes it") << settings_content("en");
  QTest::newRow("edited by hand") << QByteArray(
      "\xef\xbb\xbf{ \"language\" : \"en\",\r\n\"a\": 1 }\n");
}

// The restart fails after the new language was saved, as an exec of a file
// that cannot run does: the settings file is put back as it was, and the
// sweep that was ended for the restart ends as a stopped one.
void SwitchTest::switch_during_a_sweep_leaves_no_child_to_the_fresh_run() {
  QFETCH(QByteArray, settings);
  WorkingDirectory folder;
  if (!settings.isNull()) write_file("brimholt_config.json", settings);
  // Never released: each probe runs until something kills its ping.
  FakePing ping("* gate=never say=reply exit=0\n");
  RestartStandIn restart;
  QWidget root;
  App app(root, restart.prepare());
  QCOMPARE(app.language, "en");
  // The sweep after the switch lists every host, however long its pings take.
  app.set_probe_limit(unreached_limit);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  app.segment_entry->setText("10.0.0");
  QTest::mouseClick(app.start_button, Qt::LeftButton);
  // Every worker waits at the gate: no further probe begins before the switch.
  QTRY_COMPARE_WITH_TIMEOUT(ping.run_count(), 50, patience_ms);

  CapturedErrors errors;
  BoxDismisser boxes;
  QTest::mouseClick(language_button(root), Qt::LeftButton);
  QCOMPARE(restart.fresh_runs_started, 1);
  QCOMPARE(restart.children_at_start, std::vector<int>());
  // The fresh run would have found its language in the file.
  QCOMPARE(restart.settings_at_start, settings_content("zh"));
  QVERIFY2(errors.str().find("the test stands in for exec") != std::string::npos,
           errors.str().c_str());
  // The file is as it was; the window speaks the language it shows, and
  // says why it could not switch.
  QCOMPARE(QFile::exists("brimholt_config.json"), !settings.isNull());
  QCOMPARE(read_file("brimholt_config.json"), settings);
  QCOMPARE(app.language, "en");
  QCOMPARE(boxes.seen.size(), std::size_t{1});
  QCOMPARE(boxes.seen[0].title, text_in("en", "title"));
  QCOMPARE(boxes.seen[0].icon, QMessageBox::Critical);
  // In the system's words for the code, not the program's English context.
  QVERIFY2(boxes.seen[0].text.startsWith(switch_error_start("en")) &&
               !boxes.seen[0].text.contains("the test stands in for exec"),
           qPrintable(boxes.seen[0].text));

  // The sweep was ended with its probes: it completes as a stopped one, and
  // no probe starts a ping any more.
  wait_for_completion(app);
  QCOMPARE(ping.run_count(), 50);
  QCOMPARE(app.sweep_notice->last_message(),
           with_count(with_probed(text_in("en", "scan_stopped_found"), 50), 0));

  // The next Start sweeps as ever.
  ping.plan("* say=reply exit=0\n");
  QTest::mouseClick(app.start_button, Qt::LeftButton);
  wait_for_completion(app);
  QCOMPARE(app.result_text->toPlainText().count('\n'), 254);
  QCOMPARE(app.sweep_notice->last_message(), with_count(text_in("en", "scan_complete_found"), 254));
}

#ifndef _WIN32
// A save that fails half way, as on a full disk, puts back what the file held.
// The limit on the size of the files a process writes is POSIX's.
void SwitchTest::failed_save_puts_the_settings_file_back() {
  WorkingDirectory folder;
  // The program's own form but one blank: one byte shorter than what a
  // switch writes.
  const QByteArray settings = R"({"language":"zh"})";
  write_file("brimholt_config.json", settings);
  RestartStandIn restart;
  QWidget root;
  App app(root, restart.prepare());
  QCOMPARE(app.language, "zh");
  CapturedErrors errors;
  BoxDismisser boxes;
  {
    const FileSizeLimit limit(settings.size());
    QTest::mouseClick(language_button(root), Qt::LeftButton);
  }
  QCOMPARE(restart.fresh_runs_started, 0);
  QCOMPARE(read_file("brimholt_config.json"), settings);
  QCOMPARE(app.language, "zh");
  QCOMPARE(boxes.seen.size(), std::size_t{1});
  const QString settings_path =
      QDir::toNativeSeparators(QDir::current().absoluteFilePath("brimholt_config.json"));
  const QString told = with_path(text_in("zh", "reason_settings_unwritable"), settings_path);
  QVERIFY2(boxes.seen[0].text.startsWith(switch_error_start("zh") + told + ": "),
           qPrintable(boxes.seen[0].text));
}
#endif

void SwitchTest::failed_switch_ends_nothing_data() {
  QTest::addColumn<QString>("language");
  QTest::addColumn<Unwritable>("settings");
  QTest::addColumn<bool>("checks_fail");
  // What the standard error stream names, in English.
  QTest::addColumn<QString>("logged");
  for (const char* language : {"en", "zh"}) {
    const QString code = QString::fromLatin1(language);
    QTest::addRow("%s, a directory at the settings name", language)
        << code << Unwritable::directory << false << "cannot write brimholt_config.json: ";
    QTest::addRow("%s, the restart cannot be done", language)
        << code << Unwritable::none << true << "the test has no program file";
    QTest::addRow("%s, a settings file too long to keep", language)
        << code << Unwritable::too_long << false << "cannot keep brimholt_config.json: ";
#ifndef _WIN32
    QTest::addRow("%s, a FIFO at the settings name", language)
        << code << Unwritable::fifo << false
        << "cannot write brimholt_config.json: not a regular file";
#endif
  }
}

// A switch that cannot be done is told in a box, and the sweep goes on: the
// probes that run are not ended, later hosts are still probed, and nothing
// is written for a restart that cannot follow.
void SwitchTest::failed_switch_ends_nothing() {
  QFETCH(QString, language);
  QFETCH(Unwritable, settings);
  QFETCH(bool, checks_fail);
  QFETCH(QString, logged);
  const std::string shown = language.toStdString();
  WorkingDirectory folder;
  write_file("brimholt_config.json", settings_content(shown));
  FakePing ping("* gate=go say=reply exit=0\n");
  RestartStandIn restart;
  restart.checks_fail = checks_fail;
  QWidget root;
  App app(root, restart.prepare());
  // The pings wait at the gate until the box: at the default second a slow
  // start (Wine) can be killed before it has noted its run.
  app.set_probe_limit(unreached_limit);
  QCOMPARE(app.language, shown);
  const QByteArray too_long(App::settings_file_limit + 1, ' ');
  if (settings == Unwritable::too_long) write_file("brimholt_config.json", too_long);
  if (settings == Unwritable::directory || settings == Unwritable::fifo) {
    QVERIFY(QFile::remove("brimholt_config.json"));
  }
  if (settings == Unwritable::directory) QVERIFY(QDir().mkdir("brimholt_config.json"));
#ifndef _WIN32
  if (settings == Unwritable::fifo) QCOMPARE(::mkfifo("brimholt_config.json", 0600), 0);
#endif
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  app.segment_entry->setText("10.0.0");
  QTest::mouseClick(app.start_button, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(ping.run_count() >= 1, patience_ms);

  // Opening a FIFO for writing would wait for a reader. If the switch ever
  // waits, the watchdog becomes that reader after a patience no working
  // switch comes near, so that the test fails rather than hangs.
  std::mutex mutex;
  std::condition_variable switch_returned;
  bool returned = false;
  std::atomic<bool> watchdog_had_to_read{false};
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (switch_returned.wait_for(lock, std::chrono::seconds(60), [&] { return returned; })) return;
#ifndef _WIN32
    watchdog_had_to_read = true;
    const int reader = ::open("brimholt_config.json", O_RDONLY | O_NONBLOCK);
    if (reader >= 0) {
      switch_returned.wait(lock, [&] { return returned; });
      ::close(reader);
    }
#endif
  });

  CapturedErrors errors;
  bool sweeping_at_box = false;
  BoxDismisser boxes([&] {
    sweeping_at_box = app.scanner.is_running && app.stop_button->isEnabled();
    ping.release("go");
  });
  QTest::mouseClick(language_button(root), Qt::LeftButton);
  {
    const std::lock_guard lock(mutex);
    returned = true;
  }
  switch_returned.notify_all();
  watchdog.join();
  QVERIFY(!watchdog_had_to_read);

  QCOMPARE(restart.fresh_runs_started, 0);
  QCOMPARE(app.language, shown);
  QCOMPARE(boxes.seen.size(), std::size_t{1});
  QCOMPARE(boxes.seen[0].title, text_in(shown, "title"));
  QCOMPARE(boxes.seen[0].icon, QMessageBox::Critical);
  // The box names the settings file in the window's language, with its full
  // path, and tells any other reason in the system's words alone.
  const QString settings_path =
      QDir::toNativeSeparators(QDir::current().absoluteFilePath("brimholt_config.json"));
  const QString told = with_path(text_in(shown, "reason_settings_unwritable"), settings_path);
  const QString& box = boxes.seen[0].text;
  QVERIFY2(box.startsWith(switch_error_start(shown)), qPrintable(box));
  if (settings == Unwritable::directory)
    QVERIFY2(box.startsWith(switch_error_start(shown) + told + ": "), qPrintable(box));
  if (settings == Unwritable::fifo) QCOMPARE(box, switch_error_start(shown) + told);
  if (checks_fail)
    QVERIFY2(box.size() > switch_error_start(shown).size() && !box.contains(logged),
             qPrintable(box));
  QVERIFY2(errors.str().find(logged.toStdString()) != std::string::npos, errors.str().c_str());
  QVERIFY(sweeping_at_box);
  // Every host is still probed and the sweep completes in the language shown.
  wait_for_completion(app);
  QCOMPARE(ping.run_count(), 254);
  if (settings == Unwritable::none) {
    QCOMPARE(read_file("brimholt_config.json"), settings_content(shown));
  }
  if (settings == Unwritable::too_long) QCOMPARE(read_file("brimholt_config.json"), too_long);
}

QTEST_MAIN(SwitchTest)
#include "switch_test.moc"
