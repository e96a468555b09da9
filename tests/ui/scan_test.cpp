// Sweeps as the window runs them, with the fake ping first on PATH: the four
// states of the window and every way from one to another.
#ifdef _WIN32
#define NOMINMAX
#include <windows.h>
#else
#include <sched.h>
#endif

#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ui_fixture.h"
#include "window/app.h"

namespace {

QStringList lines_of(const QTextEdit* text) {
  QStringList lines = text->toPlainText().split('\n');
  // Every result line ends in a line feed.
  if (lines.last().isEmpty()) lines.removeLast();
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The status line while `ip` is probed and the result line of a found `ip`,
// in English, the language each test starts in.
QString scanning_status(const QString& ip) { return with_ip(text_in("en", "scanning"), ip); }
QString found_line(const QString& ip) { return with_ip(text_in("en", "found_ip"), ip); }

// Keeps the calling thread, and the threads it starts, on the processor it
// runs on while this lives: a thread started meanwhile then waits for its
// first turn until the caller rests, however many processors are idle.
#ifdef _WIN32
// On Windows a new thread takes the process's processors, not its creator's.
class OneProcessor final {
 public:
  OneProcessor() {
    DWORD_PTR system = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &saved, &system);
    SetProcessAffinityMask(GetCurrentProcess(), DWORD_PTR{1} << GetCurrentProcessorNumber());
  }
  ~OneProcessor() { SetProcessAffinityMask(GetCurrentProcess(), saved); }

 private:
  DWORD_PTR saved = 0;
};
#else
class OneProcessor final {
 public:
  OneProcessor() {
    sched_getaffinity(0, sizeof(saved), &saved);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof(one), &one);
  }
  ~OneProcessor() { sched_setaffinity(0, sizeof(saved), &saved); }

 private:
  cpu_set_t saved;
};
#endif

// How a sweep ends.
enum class SweepEnd { complete, stopped, failed };

}  // namespace

class ScanTest final : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void sweep_runs_to_completion();
  void stop_lets_running_probes_finish();
  void start_while_stopping_shows_only_new_sweep();
  void start_stop_start_lists_each_host_once();
  void empty_segment_shows_error_box_data();
  void empty_segment_shows_error_box();
  void segment_is_checked_at_start_data();
  void segment_is_checked_at_start();
  void texts_of_a_sweep_in_both_languages_data();
  void texts_of_a_sweep_in_both_languages();
  void each_end_of_a_sweep_is_announced_data();
  void each_end_of_a_sweep_is_announced();
  void probe_start_error_completes_sweep_data();
  void probe_start_error_completes_sweep();
  void sweep_where_nothing_answers();
  void pings_that_leave_their_group_end_at_the_limit();
  void each_found_address_scrolls_to_end();
  void closing_lets_the_sweep_finish();
  void keyboard_focus_follows_the_buttons();

 private:
  void use_language(const char* language);

  std::unique_ptr<WorkingDirectory> folder;
  ShownWindow window;
};

void ScanTest::init() {
  folder = std::make_unique<WorkingDirectory>();
  use_language("en");
}

void ScanTest::cleanup() {
  window.close();
  folder.reset();
}

void ScanTest::use_language(const char* language) { QVERIFY(window.show(language)); }

void ScanTest::sweep_runs_to_completion() {
  // The silent hosts wait at a gate, so the sweep is still on while the test looks.
  FakePing ping("10.0.0.2 say=reply exit=0\n10.0.0.200 say=reply exit=0\n* gate=silent exit=1\n");
  window.app->segment_entry->setText(" 10.0.0 \t");
  window.app->result_text->setPlainText("typed by the user");
  QTest::mouseClick(window.app->start_button, Qt::LeftButton);

  // Sweeping.
  QVERIFY(!window.app->start_button->isEnabled());
  QVERIFY(window.app->stop_button->isEnabled());
  QVERIFY(window.app->scan_thread != nullptr);
  QVERIFY(!window.app->scan_thread->finished());
  QVERIFY(window.app->poll_timer->isActive());
  QCOMPARE(window.app->result_text->toPlainText(), "");
  QCOMPARE(window.app->segment_entry->text(), " 10.0.0 \t");
  // Host 1's pair carries 0 %, later pairs more.
  QTRY_VERIFY_WITH_TIMEOUT(
      window.app->status_label->text().startsWith(scanning_status("10.0.0.")) &&
          window.app->progress->value() > 0,
      patience_ms);
  QVERIFY(window.app->progress->value() < window.app->progress->maximum());
  // Assistive technology names the bar after the status line.
  QCOMPARE(window.app->progress->accessibleName(), window.app->status_label->text());

  // Editing the entry during a sweep changes nothing.
  window.app->segment_entry->setText("10.9.9");
  ping.release("silent");
  wait_for_completion(*window.app);
  QCOMPARE(lines_of(window.app->result_text),
           QStringList({found_line("10.0.0.2"), found_line("10.0.0.200")}));

  // A second Start empties the list and the bar at once. Its answering hosts
  // wait at a gate: an answer posted before Start's own poll would show there.
  ping.plan(
      "10.0.0.2 gate=second say=reply exit=0\n10.0.0.200 gate=second say=reply exit=0\n"
      "* exit=1\n");
  window.app->segment_entry->setText("10.0.0");
  QTest::mouseClick(window.app->start_button, Qt::LeftButton);
  QCOMPARE(window.app->result_text->toPlainText(), "");
  QVERIFY(window.app->progress->value() < window.app->progress->maximum());
  ping.release("second");
  wait_for_completion(*window.app);
  QCOMPARE(lines_of(window.app->result_text).size(), 2);
}

void ScanTest::stop_lets_running_probes_finish() {
  FakePing ping("* gate=stopped say=reply exit=0\n");
  window.app->segment_entry->setText("10.0.0");
  QTest::mouseClick(window.app->start_button, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(window.app->status_label->text().startsWith(scanning_status("10.0.0.")),
                           patience_ms);
  QCOMPARE(window.app->result_text->toPlainText(), "");

  QTest::mouseClick(window.app->stop_button, Qt::LeftButton);
  // Stopping: the buttons swap at once, the sweep still finishes.
  QVERIFY(window.app->start_button->isEnabled());
  QVERIFY(!window.app->stop_button->isEnabled());
  QVERIFY(!window.app->scan_thread->finished());
  QVERIFY(window.app->poll_timer->isActive());
  QVERIFY(window.app->status_label->text().startsWith(scanning_status("10.0.0.")));
  // Status line and bar show the same pair, the bar to a hundredth of a percent.
  const int host = window.app->status_label->text().section('.', -1).toInt();
  QVERIFY(host >= 1 && host <= 100);
  QCOMPARE(window.app->progress->value(), std::lround((host - 1) / 254.0 * 100 * 100));

  ping.release("stopped");
  wait_for_completion(*window.app);
  // Every probe that had begun answered and is listed; the rest never ran.
  const qsizetype found = lines_of(window.app->result_text).size();
  QVERIFY(found >= 1);
  QCOMPARE(found, ping.run_count());
  QVERIFY(ping.run_count() <= 100);
}

void ScanTest::start_while_stopping_shows_only_new_sweep() {
  FakePing ping(plan_for_segment("10.0.1", "gate=stopped say=reply exit=0") +
                "10.0.2.5 say=reply exit=0\n* exit=1\n");
  window.app->segment_entry->setText("10.0.1");
  QTest::mouseClick(window.app->start_button, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(window.app->status_label->text().startsWith(scanning_status("10.0.1.")),
                           patience_ms);
  QTest::mouseClick(window.app->stop_button, Qt::LeftButton);
  const ScanThread* stopped = window.app->scan_thread.get();
  QVERIFY(!stopped->finished());

  window.app->segment_entry->setText("10.0.2");
  QTest::mouseClick(window.app->start_button, Qt::LeftButton);
  const ScanThread* started = window.app->scan_thread.get();
  QVERIFY(started != stopped);
  QVERIFY(!window.app->start_button->isEnabled());
  // The stopped sweep's probes answer now, after the new Start.
  ping.release("stopped");

  // Watches every turn of the event loop: the window may complete only once
  // the new sweep's thread has finished, whenever the stopped one ends.
  bool completed_early = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (window.app->start_button->isEnabled() && !started->finished()) completed_early = true;
  });
  watch.start(0);
  wait_for_completion(*window.app);
  watch.stop();
  // The stopped sweep's thread has finished: it is let go of, or still listed.
  QVERIFY(std::ranges::all_of(window.app->earlier_scan_threads,
                              [](const auto& thread) { return thread->finished(); }));
  QVERIFY(!completed_early);
  // The stopped sweep's probes answered after the new Start: none is shown.
  QCOMPARE(window.app->result_text->toPlainText(), found_line("10.0.2.5") + '\n');
}

void ScanTest::start_stop_start_lists_each_host_once() {
  FakePing ping("* say=reply exit=0\n");
  {
    // The stopped sweeps' scan threads begin, most of them, only after the
    // last Start.
    OneProcessor one;
    for (int stopped = 3; stopped <= 10; ++stopped) {
      window.app->segment_entry->setText(QStringLiteral("10.0.%1").arg(stopped));
      QTest::mouseClick(window.app->start_button, Qt::LeftButton);
      QTest::mouseClick(window.app->stop_button, Qt::LeftButton);
    }
    window.app->segment_entry->setText("10.0.2");
    QTest::mouseClick(window.app->start_button, Qt::LeftButton);
  }
  wait_for_completion(*window.app);
  QStringList expected;
  for (int host = 1; host <= 254; ++host) {
    expected << found_line(QStringLiteral("10.0.2.%1").arg(host));
  }
  std::sort(expected.begin(), expected.end());
  QCOMPARE(lines_of(window.app->result_text), expected);

  // Once every thread has finished, each host of the new sweep was probed once.
  window.app.reset();
  std::map<std::string, int> probes;
  for (const FakePingRun& run : ping.runs()) ++probes[run.args.back()];
  for (int host = 1; host <= 254; ++host) {
    QCOMPARE(probes["10.0.2." + std::to_string(host)], 1);
  }
}

void ScanTest::empty_segment_shows_error_box_data() {
  QTest::addColumn<QString>("language");
  QTest::addColumn<QString>("segment");
  QTest::addColumn<bool>("while_stopping");
  QTest::newRow("empty") << "en"
                         << "" << false;
  QTest::newRow("blanks") << "en"
                          << "   " << false;
  QTest::newRow("tabs and line breaks") << "zh"
                                        << "\t\n \r\n"
                                        << false;
  QTest::newRow("ideographic space") << "zh" << QStringLiteral("\u3000\u00a0") << false;
  QTest::newRow("while stopping") << "en"
                                  << " " << true;
}

void ScanTest::empty_segment_shows_error_box() {
  QFETCH(QString, language);
  QFETCH(QString, segment);
  QFETCH(bool, while_stopping);
  use_language(language.toLatin1());
  FakePing ping("* gate=stopping say=reply exit=0\n");
  const QString status_before = window.app->status_label->text();
  if (while_stopping) {
    window.app->segment_entry->setText("10.0.0");
    QTest::mouseClick(window.app->start_button, Qt::LeftButton);
    QTest::mouseClick(window.app->stop_button, Qt::LeftButton);
  }
  const ScanThread* thread_before = window.app->scan_thread.get();
  window.app->result_text->setPlainText("kept");
  window.app->segment_entry->setText(segment);

  BoxDismisser boxes;
  QTest::mouseClick(window.app->start_button, Qt::LeftButton);
  QCOMPARE(boxes.seen.size(), std::size_t{1});
  const SeenBox& box = boxes.seen.front();
  QCOMPARE(box.title, text_in(language.toStdString(), "title"));
  QCOMPARE(box.text, window.app->texts.at(window.app->language).at("error_empty"));
  QCOMPARE(box.icon, QMessageBox::Critical);
  QCOMPARE(box.buttons, 1);

  // Nothing else happened.
  QCOMPARE(window.app->scan_thread.get(), thread_before);
  QVERIFY(window.app->start_button->isEnabled());
  QVERIFY(!window.app->stop_button->isEnabled());
  QCOMPARE(window.app->segment_entry->text(), segment);
  if (!while_stopping) {
    QCOMPARE(window.app->status_label->text(), status_before);
    QCOMPARE(window.app->result_text->toPlainText(), "kept");
    QCOMPARE(ping.run_count(), 0);
    return;
  }
  // The stopped sweep's poll chain goes on and completes it.
  ping.release("stopping");
  wait_for_completion(*window.app);
}

void ScanTest::segment_is_checked_at_start_data() {
  QTest::addColumn<QString>("language");
  QTest::addColumn<QString>("segment");
  // The segment the probes use, or empty where Start must refuse the text.
  QTest::addColumn<QString>("probed");
  const struct {
    const char* name;
    QString segment;
  } refused[] = {
      {"one number", "1"},
      {"two numbers", "10.0"},
      {"a host name", "localhost"},
      {"a domain name", "router.lan"},
      {"a letter for a digit", "192.168.l"},
      {"the network's own address", "192.168.2.0"},
      {"a trailing dot", "192.168.2."},
      {"hexadecimal", "0x7f.0.0"},
      {"a leading zero", "192.168.010"},
      {"a number above 255", "256.1.1"},
      {"a blank inside", "a b"},
      {"a minus sign", "-1.0.0"},
      {"an empty number", "1..2"},
      {"a blank between numbers", "127.0. 0"},
      {"full-width letters", QStringLiteral("\uff41.\uff42.\uff43")},
  };
  for (const auto& [name, segment] : refused) {
    QTest::newRow(name) << "en" << segment << QString();
  }
  QTest::newRow("refused in Chinese") << "zh"
                                      << "10.0" << QString();
  QTest::newRow("three numbers") << "en"
                                 << "127.0.0"
                                 << "127.0.0";
  QTest::newRow("blanks around") << "en"
                                 << "  127.0.0 "
                                 << "127.0.0";
  QTest::newRow("full-width digits and full stops")
      << "zh" << QStringLiteral("\uff11\uff12\uff17\uff0e\uff10\uff0e\uff10") << "127.0.0";
  QTest::newRow("ideographic full stops")
      << "zh" << QStringLiteral("127\u30020\u30020") << "127.0.0";
}

// Start sweeps only a segment of three numbers, read in ASCII; any other text
// shows a box, as an empty one does, and probes nothing.
void ScanTest::segment_is_checked_at_start() {
  QFETCH(QString, language);
  QFETCH(QString, segment);
  QFETCH(QString, probed);
  const std::string shown = language.toStdString();
  use_language(shown.c_str());
  FakePing ping("127.0.0.7 say=reply exit=0\n* gate=seen exit=1\n");
  const QString status_before = window.app->status_label->text();
  window.app->result_text->setPlainText("kept");
  window.app->segment_entry->setText(segment);

  BoxDismisser boxes;
  QTest::mouseClick(window.app->start_button, Qt::LeftButton);
  QCOMPARE(window.app->segment_entry->text(), segment);
  if (probed.isEmpty()) {
    const std::vector<FakePingRun> runs = ping.runs();
    QVERIFY2(
        runs.empty() && window.app->scan_thread == nullptr,
        qPrintable(QStringLiteral("probed %1 first, %2 probes begun")
                       .arg(runs.empty() ? QString() : QString::fromStdString(runs[0].args.back()))
                       .arg(runs.size())));
    QCOMPARE(boxes.seen.size(), std::size_t{1});
    QCOMPARE(boxes.seen[0].title, text_in(shown, "title"));
    QCOMPARE(boxes.seen[0].text, text_in(shown, "error_segment"));
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Critical);
    QCOMPARE(boxes.seen[0].buttons, 1);
    QVERIFY(window.app->start_button->isEnabled());
    QVERIFY(!window.app->stop_button->isEnabled());
    QCOMPARE(window.app->status_label->text(), status_before);
    QCOMPARE(window.app->result_text->toPlainText(), "kept");
    QCOMPARE(window.app->progress->value(), 0);
    return;
  }
  // The status line and the result lines name the probed addresses in ASCII.
  const QString scanning = with_ip(text_in(shown, "scanning"), probed + '.');
  QTRY_VERIFY_WITH_TIMEOUT(window.app->status_label->text().startsWith(scanning), patience_ms);
  ping.release("seen");
  wait_for_completion(*window.app);
  QCOMPARE(window.app->result_text->toPlainText(),
           with_ip(text_in(shown, "found_ip"), probed + ".7") + '\n');
  QCOMPARE(boxes.seen.size(), std::size_t{0});
  std::set<std::string> addresses;
  for (const FakePingRun& run : ping.runs()) addresses.insert(run.args.back());
  std::set<std::string> expected;
  for (int host = 1; host <= 254; ++host) {
    expected.insert(probed.toStdString() + '.' + std::to_string(host));
  }
  QCOMPARE(ping.run_count(), 254);
  QVERIFY(addresses == expected);
}

void ScanTest::texts_of_a_sweep_in_both_languages_data() { add_language_rows(); }

void ScanTest::texts_of_a_sweep_in_both_languages() {
  QFETCH(QString, language);
  const auto text = [&](const char* key) { return text_in(language.toStdString(), key); };
  const QString scanning = with_ip(text("scanning"), "10.0.0.");
  const QString found = with_ip(text("found_ip"), "10.0.0.3") + '\n';
  const QString complete = text("scan_complete");
  use_language(language.toLatin1());
  FakePing ping("10.0.0.3 say=reply exit=0\n* gate=silent exit=1\n");
  window.app->segment_entry->setText("10.0.0");
  QTest::mouseClick(window.app->start_button, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(window.app->status_label->text().startsWith(scanning), patience_ms);
  QTRY_COMPARE_WITH_TIMEOUT(window.app->result_text->toPlainText(), found, patience_ms);
  QTest::mouseClick(window.app->stop_button, Qt::LeftButton);
  ping.release("silent");
  QTRY_COMPARE_WITH_TIMEOUT(window.app->status_label->text(), complete, patience_ms);
  QCOMPARE(window.app->result_text->toPlainText(), found);
  QCOMPARE(window.root->windowTitle(), text("title"));
}

void ScanTest::each_end_of_a_sweep_is_announced_data() {
  QTest::addColumn<QString>("language");
  QTest::addColumn<SweepEnd>("end");
  for (const char* language : {"en", "zh"}) {
    QTest::addRow("%s, complete", language) << language << SweepEnd::complete;
    QTest::addRow("%s, stopped at half", language) << language << SweepEnd::stopped;
    QTest::addRow("%s, failed", language) << language << SweepEnd::failed;
  }
}

// The end of a sweep is announced wherever the focus is, and tells which end
// it was, while the window shows the same completion after each.
void ScanTest::each_end_of_a_sweep_is_announced() {
  QFETCH(QString, language);
  QFETCH(SweepEnd, end);
  const std::string shown = language.toStdString();
  const auto text = [&](const char* key) { return text_in(shown, key); };
  use_language(shown.c_str());
  // Hosts 1 to 77 answer at once; the others wait at the gate, silent.
  std::string plan;
  for (int host = 1; host <= 77; ++host)
    plan += "10.0.0." + std::to_string(host) + " say=reply exit=0\n";
  FakePing ping(plan + "* gate=rest exit=1\n");
  if (end == SweepEnd::failed) ping.hide();
  BoxDismisser boxes;
  window.app->segment_entry->setText("10.0.0");
  QTest::mouseClick(window.app->start_button, Qt::LeftButton);
  QString expected;
  if (end == SweepEnd::complete) {
    ping.release("rest");
    expected = with_count(text("scan_complete_found"), 77);
  }
  if (end == SweepEnd::stopped) {
    // Once the 77 have answered and 50 more wait, every worker waits at the
    // gate: no further probe can begin before Stop.
    QTRY_VERIFY_WITH_TIMEOUT(
        window.app->result_text->toPlainText().count('\n') == 77 && ping.run_count() == 127,
        patience_ms);
    QTest::mouseClick(window.app->stop_button, Qt::LeftButton);
    ping.release("rest");
    expected = with_count(with_probed(text("scan_stopped_found"), 127), 77);
  }
  if (end == SweepEnd::failed) {
    expected = text("scan_failed");
  }
  wait_for_completion(*window.app);
  // Announced once the sweep is complete (the Orca suite hears it).
  QTRY_COMPARE_WITH_TIMEOUT(window.app->sweep_notice->last_message(), expected, patience_ms);
  QCOMPARE(boxes.seen.size(), std::size_t(end == SweepEnd::failed));
}

void ScanTest::probe_start_error_completes_sweep_data() {
  QTest::addColumn<QString>("language");
  QTest::newRow("zh") << "zh";
  QTest::newRow("en") << "en";
}

void ScanTest::probe_start_error_completes_sweep() {
  QFETCH(QString, language);
  use_language(language.toLatin1());
  FakePing ping("* say=reply exit=0\n");
  ping.hide();
  CapturedErrors errors;
  // The window tells of it too, once the sweep is complete, wholly in its
  // own language.
  BoxDismisser boxes;
  window.app->segment_entry->setText("10.0.0");
  QTest::mouseClick(window.app->start_button, Qt::LeftButton);
  wait_for_completion(*window.app);
  QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), std::size_t{1}, patience_ms);
  const auto text = [&](const char* key) { return text_in(language.toStdString(), key); };
  QCOMPARE(boxes.seen.front().text, with_reason(text("error_probe"), text("reason_ping_missing")));
  QVERIFY2(errors.str().find("brimholt: sweep ended early: ") != std::string::npos,
           errors.str().c_str());
  QCOMPARE(window.app->result_text->toPlainText(), "");
}

void ScanTest::sweep_where_nothing_answers() {
  FakePing ping("* exit=1\n");
  window.app->segment_entry->setText("10.0.0");
  QTest::mouseClick(window.app->start_button, Qt::LeftButton);
  wait_for_completion(*window.app);
  QCOMPARE(window.app->result_text->toPlainText(), "");
  QCOMPARE(ping.run_count(), 254);
}

// Pings that ignore every signal they can and move out of the process group
// they were started in, never to end by themselves: each probe still ends at
// its limit, so the sweep completes and a new one probes again.
void ScanTest::pings_that_leave_their_group_end_at_the_limit() {
#ifdef _WIN32
  QSKIP("Windows has no process groups: its engine tests end pings through jobs");
#endif
  FakePing ping("* gate=never leave_group ignore_signals exit=0\n");
  // The program's own limit. A ping killed there before it got as far as
  // logging its run is not counted, so the counts are bounds, not exact.
  window.app->set_probe_limit(std::chrono::seconds(1));
  window.app->segment_entry->setText("10.0.0");
  int runs_before = 0;
  for (int sweep = 1; sweep <= 2; ++sweep) {
    QTest::mouseClick(window.app->start_button, Qt::LeftButton);
    wait_for_completion(*window.app);
    QCOMPARE(window.app->result_text->toPlainText(), "");
    const int runs = ping.run_count();
    QVERIFY2(runs > runs_before && runs - runs_before <= 254, qPrintable(QString::number(runs)));
    runs_before = runs;
  }
  QCOMPARE(children_of_this_process(), std::vector<int>{});
}

void ScanTest::each_found_address_scrolls_to_end() {
  // Enough hosts answer at once to fill the list; the rest wait for the test.
  std::string plan;
  for (int host = 1; host <= 254; ++host) {
    plan += "10.0.0." + std::to_string(host) +
            (host <= 40 ? " say=reply exit=0\n" : " gate=more say=reply exit=0\n");
  }
  FakePing ping(plan);
  window.app->segment_entry->setText("10.0.0");
  QTest::mouseClick(window.app->start_button, Qt::LeftButton);
  QScrollBar* view = window.app->result_text->verticalScrollBar();
  QTRY_COMPARE_WITH_TIMEOUT(lines_of(window.app->result_text).size(), 40, patience_ms);
  QVERIFY(view->maximum() > 0);
  // The user scrolls back; the next found address scrolls to the end again.
  view->setValue(0);
  const QString before = window.app->result_text->toPlainText();
  ping.release("more");
  QTRY_VERIFY_WITH_TIMEOUT(window.app->result_text->toPlainText() != before, patience_ms);
  QCOMPARE(view->value(), view->maximum());
  QVERIFY(view->value() > 0);
  wait_for_completion(*window.app);
  QCOMPARE(lines_of(window.app->result_text).size(), 254);
  QCOMPARE(view->value(), view->maximum());
  QTRY_COMPARE_WITH_TIMEOUT(window.root->findChild<QScrollBar*>("scrollbar")->value(),
                            view->value(), patience_ms);
}

void ScanTest::closing_lets_the_sweep_finish() {
  FakePing ping("* gate=closed exit=1\n");
  window.app->segment_entry->setText("10.0.0");
  QTest::mouseClick(window.app->start_button, Qt::LeftButton);
  window.root->close();
  QVERIFY(!window.root->isVisible());
  QVERIFY(!window.app->scan_thread->finished());
  ping.release("closed");
  // The window's end waits for the sweep, which still probes every host.
  window.app.reset();
  QCOMPARE(ping.run_count(), 254);
}

void ScanTest::keyboard_focus_follows_the_buttons() {
  // Started from the keyboard, the sweep can be stopped and started again
  // from it; the focus never lands in the result list, whose blinking cursor
  // would keep waking the window after the sweep.
  FakePing ping("* gate=first exit=1\n");
  window.root->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(window.root.get()));
  window.app->segment_entry->setText("10.0.0");
  window.app->start_button->setFocus();
  QTest::keyClick(window.app->start_button, Qt::Key_Space);
  QVERIFY(window.app->stop_button->hasFocus());
  QTest::keyClick(window.app->stop_button, Qt::Key_Space);
  QVERIFY(window.app->start_button->hasFocus());
  ping.release("first");
  wait_for_completion(*window.app);
  QTest::keyClick(window.app->start_button, Qt::Key_Space);
  QVERIFY(window.app->stop_button->hasFocus());
  wait_for_completion(*window.app);
  QVERIFY(window.app->start_button->hasFocus());
}

QTEST_MAIN(ScanTest)
#include "scan_test.moc"
