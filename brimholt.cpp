// Brimholt: finds the live hosts of one IPv4 /24 segment. The program's entry
// creates the window, builds it with App and runs until it is closed.
#include <QApplication>
#include <QIcon>
#include <QWidget>
#include <cstdlib>

#include "app.h"
#ifndef _WIN32
#include "program_signals.h"
#endif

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
#ifndef _WIN32
  ignore_broken_pipes();
#endif
  toolkit_messages = qInstallMessageHandler(exit_on_fatal);
  QApplication application(argc, argv);
  qInstallMessageHandler(toolkit_messages);
  // Lets the desktop match the window with its menu entry and icon, where
  // the package has installed them.
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.brimholt.Brimholt"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("io.github.brimholt.Brimholt")));

  QWidget root;
  App app(root);
#ifndef _WIN32
  // Closing the window still lets the queued probes run before the end.
  const ProbesEndWithProgram probes_end_first(app.scanner);
#endif
  root.show();
  return application.exec();
}
