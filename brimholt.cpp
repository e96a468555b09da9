// Brimholt: finds the live hosts of one IPv4 /24 segment. The program's entry
// creates the window, builds it with App and runs until it is closed.
#include <QApplication>
#include <QIcon>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "life/program_signals.h"
#include "window/app.h"

namespace {

QtMessageHandler toolkit_messages = nullptr;

// Without a display the toolkit ends with a fatal message and an abort,
// which would leave a core dump; end with status 1 after the message instead.
void exit_on_fatal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  toolkit_messages(type, context, message);
  if (type == QtFatalMsg) std::_Exit(1);
}

}  // namespace

int main(int argc, char* argv[]) {
  ignore_broken_pipes();
  toolkit_messages = qInstallMessageHandler(exit_on_fatal);
  QApplication application(argc, argv);
  qInstallMessageHandler(toolkit_messages);
  // Lets the desktop match the window with its menu entry and icon, where
  // the package has installed them.
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.brimholt.Brimholt"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("io.github.brimholt.Brimholt")));

  int status = 0;
  {
    // Closing the window still lets the queued probes run before the end;
    // until the last of them is over, every other end ends them first.
    const ProbesEndWithProgram probes_end_first;
    QWidget root;
    App app(root);
    root.show();
    status = application.exec();
  }
  // The window is gone and its sweep is over. Qt's Wayland client (6.4) can
  // hang in its own teardown: an event thread that quits leaves a read that
  // was prepared for it pending, and the other one then waits for that read
  // for ever. Nothing of the program's own is left to tidy, so on Wayland it
  // ends here without that teardown.
  if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
