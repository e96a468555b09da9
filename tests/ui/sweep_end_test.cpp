// How a sweep ends, beyond the window's four states: the scan threads that
// have finished are let go of.
#include <QDir>
#include <QTest>
#include <algorithm>

#include "app.h"
#include "ui_fixture.h"

namespace {

constexpr int sweep_timeout_ms = 20000;

int thread_count() {
  return static_cast<int>(
      QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

}  // namespace

class SweepEndTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void finished_scan_threads_are_let_go();

 private:
  void use_language(const QString& language);
  void start(const char* segment);
  void wait_until_complete();
  QString text(const char* key) const { return app->texts.at(app->language).at(key); }

  std::unique_ptr<WorkingDirectory> folder;
  std::unique_ptr<QWidget> root;
  std::unique_ptr<App> app;
};

void SweepEndTest::init() {
  folder = std::make_unique<WorkingDirectory>();
  use_language("en");
}

void SweepEndTest::cleanup() {
  app.reset();
  root.reset();
  folder.reset();
}

void SweepEndTest::use_language(const QString& language) {
  write_file("brimholt_config.json", settings_content(language.toStdString()));
  app.reset();
  root = std::make_unique<QWidget>();
  app = std::make_unique<App>(*root);
  root->show();
  QVERIFY(QTest::qWaitForWindowExposed(root.get()));
}

void SweepEndTest::start(const char* segment) {
  app->segment_entry->setText(segment);
  QTest::mouseClick(app->start_button, Qt::LeftButton);
}

void SweepEndTest::wait_until_complete() {
  QTRY_VERIFY_WITH_TIMEOUT(
      !app->poll_timer->isActive() && app->status_label->text() == text("scan_complete"),
      sweep_timeout_ms);
  QVERIFY(app->start_button->isEnabled());
  QCOMPARE(app->progress->value(), app->progress->maximum());
}

void SweepEndTest::finished_scan_threads_are_let_go() {
  FakePing ping("* exit=1\n");
  start("10.0.0");
  wait_until_complete();
  const int threads_before = thread_count();
  constexpr int cycles = 40;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    QTRY_VERIFY_WITH_TIMEOUT(app->scan_thread->finished(), sweep_timeout_ms);
    start("10.0.0");
    // The thread this Start replaced had finished: it is not kept.
    QVERIFY(app->earlier_scan_threads.empty());
    QTest::mouseClick(app->stop_button, Qt::LeftButton);
  }

  // Starts one after another, each replacing a thread that may still run.
  for (int cycle = 0; cycle < cycles; ++cycle) {
    start("10.0.0");
    QTest::mouseClick(app->stop_button, Qt::LeftButton);
  }
  wait_until_complete();
  QTRY_VERIFY_WITH_TIMEOUT(
      std::ranges::all_of(app->earlier_scan_threads,
                          [](const auto& thread) { return thread->finished(); }),
      sweep_timeout_ms);
  start("10.0.0");
  QVERIFY(app->earlier_scan_threads.empty());
  wait_until_complete();
  // Only the pool may have grown.
  QVERIFY(thread_count() <= threads_before + static_cast<int>(Brimholt::pool_size));
}

QTEST_MAIN(SweepEndTest)
#include "sweep_end_test.moc"
