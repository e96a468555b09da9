// Helpers of the window's tests: a fresh working directory per test, the fake
// ping with a plan, captured error output and a stand-in for the user who
// dismisses a message box.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <iostream>
#include <sstream>
#include <string>

// Makes a new empty folder the working directory while it lives, so that no
// settings file lands anywhere else.
class WorkingDirectory {
 public:
  WorkingDirectory() : previous(QDir::currentPath()) { QDir::setCurrent(folder.path()); }
  ~WorkingDirectory() { QDir::setCurrent(previous); }

  QString file(const QString& name) const { return folder.filePath(name); }

 private:
  QTemporaryDir folder;
  QString previous;
};

inline void write_file(const QString& path, const QByteArray& content) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(content) != content.size())
    qFatal("cannot write %s", qPrintable(path));
}

inline QByteArray read_file(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Puts the fake ping first on PATH and gives it a plan of lines
// "<address|*> exit=N delay=MS" while it lives.
class FakePing {
 public:
  explicit FakePing(const QByteArray& plan) : saved_path(qgetenv("PATH")) {
    write_file(folder.filePath("plan"), plan);
    qputenv("FAKE_PING_PLAN", folder.filePath("plan").toLocal8Bit());
    qputenv("FAKE_PING_LOG", log_folder().toLocal8Bit());
    QDir().mkpath(log_folder());
    qputenv("PATH", QByteArray(FAKE_PING_DIR) + ':' + saved_path);
  }
  ~FakePing() {
    qputenv("PATH", saved_path);
    qunsetenv("FAKE_PING_PLAN");
    qunsetenv("FAKE_PING_LOG");
  }

  // PATH holds only an empty folder, so no ping can be started.
  void hide() { qputenv("PATH", folder.filePath("empty").toLocal8Bit()); }
  int runs() const { return QDir(log_folder()).entryList({"*.args"}).size(); }

 private:
  QString log_folder() const { return folder.filePath("log"); }

  QTemporaryDir folder;
  QByteArray saved_path;
};

// Collects what the program writes to std::cerr while it lives.
class CapturedErrors {
 public:
  CapturedErrors() : previous(std::cerr.rdbuf(text.rdbuf())) {}
  ~CapturedErrors() { std::cerr.rdbuf(previous); }

  std::string str() const { return text.str(); }

 private:
  std::ostringstream text;
  std::streambuf* previous;
};

struct SeenBox {
  bool shown = false;
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  qsizetype buttons = 0;
};

// Acts as the user: notes the next modal message box and dismisses it with
// its one button.
inline void dismiss_next_box(SeenBox& seen) {
  auto* watch = new QTimer(qApp);
  QObject::connect(watch, &QTimer::timeout, [watch, &seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    seen = {true, box->windowTitle(), box->text(), box->icon(), box->buttons().size()};
    watch->deleteLater();
    box->buttons().first()->click();
  });
  watch->start(10);
}
