// A language switch during a sweep. The program's restart, which would
// replace this test program, is stood in for here: what matters is what a
// fresh run would inherit at that moment.
#include <QTest>
#include <cerrno>
#include <system_error>
#include <vector>

#include "app.h"
#include "restart.h"
#include "ui_fixture.h"

namespace {

// The children of this process at each restart.
std::vector<std::vector<int>> children_at_restart;

}  // namespace

// Defined here, this takes the place of the program's own restart.
void restart_program() {
  children_at_restart.push_back(children_of_this_process());
  throw std::system_error(ENOEXEC, std::generic_category(), "the test stands in for the restart");
}

class SwitchTest : public QObject {
  Q_OBJECT

 private slots:
  void switch_during_a_sweep_leaves_no_child_to_the_fresh_run();
};

void SwitchTest::switch_during_a_sweep_leaves_no_child_to_the_fresh_run() {
  WorkingDirectory folder;
  write_file("brimholt_config.json", settings_content("en"));
  // Never released: each probe runs until something kills its ping.
  FakePing ping("* gate=never say=reply exit=0\n");
  QWidget root;
  App app(root);
  root.show();
  QVERIFY(QTest::qWaitForWindowExposed(&root));
  app.segment_entry->setText("10.0.0");
  QTest::mouseClick(app.start_button, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(ping.run_count() >= 1, patience_ms);

  CapturedErrors errors;
  QTest::mouseClick(root.findChild<QPushButton*>("language_button"), Qt::LeftButton);
  QCOMPARE(children_at_restart.size(), 1u);
  QCOMPARE(children_at_restart[0], std::vector<int>());
  QVERIFY2(errors.str().find("the test stands in for the restart") != std::string::npos,
           errors.str().c_str());
  QCOMPARE(app.language, "en");

  // The sweep was ended with its probes: it completes, and no probe starts a
  // ping any more.
  const int runs_at_switch = ping.run_count();
  QTRY_VERIFY_WITH_TIMEOUT(!app.poll_timer->isActive(), patience_ms);
  QCOMPARE(app.status_label->text(), app.texts.at("en").at("scan_complete"));
  QCOMPARE(ping.run_count(), runs_at_switch);

  // The next Start sweeps as ever.
  ping.plan("* say=reply exit=0\n");
  QTest::mouseClick(app.start_button, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!app.poll_timer->isActive(), patience_ms);
  QCOMPARE(app.result_text->toPlainText().count('\n'), 254);
}

QTEST_MAIN(SwitchTest)
#include "switch_test.moc"
