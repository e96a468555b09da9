// Helpers of the window's tests: the window's texts and a row for each of its
// languages, a fresh working directory per test, the fake ping (from
// fake_ping_setup.h), the window shown for a sweep, captured error output, a
// stand-in for the user who dismisses message boxes, and the wait for a
// sweep's end, the locale variables of a row. A host that answers has the plan "say=reply exit=0":
// on Windows only exit status 0 with an echo reply counts, elsewhere the status alone.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "children.h"
#include "fake_ping_setup.h"
#include "language/language.h"
#include "window/app.h"

// The window's text `key` in `language`, as the program's own table has it;
// language_test.cpp checks the table itself.
inline QString text_in(const std::string& language, const std::string& key) {
  return make_text_table().at(language).at(key);
}

// The locale variables LC_ALL, LC_CTYPE, LANG and LANGUAGE, given in that
// order, as locale_language looks them up.
inline EnvironmentLookup locale_environment(const QStringList& values) {
  const std::map<std::string, std::string> environment = {
      {"LC_ALL", values[0].toStdString()},
      {"LC_CTYPE", values[1].toStdString()},
      {"LANG", values[2].toStdString()},
      {"LANGUAGE", values[3].toStdString()},
  };
  return [environment](const char* name) { return environment.at(name); };
}

// The column "language" of a data function, with a row for each language of
// the window.
inline void add_language_rows() {
  QTest::addColumn<QString>("language");
  QTest::newRow("zh") << "zh";
  QTest::newRow("en") << "en";
}

// Makes a new empty folder the working directory while it lives, so that no
// settings file lands anywhere else.
class WorkingDirectory final {
 public:
  WorkingDirectory() : previous(QDir::currentPath()) { QDir::setCurrent(folder.path()); }
  ~WorkingDirectory() { QDir::setCurrent(previous); }

  QString file(const QString& name) const { return folder.filePath(name); }

 private:
  QTemporaryDir folder;
  QString previous;
};

// The four variables the language choice reads, in the order it reads them.
inline const char* const locale_variables[] = {"LC_ALL", "LC_CTYPE", "LANG", "LANGUAGE"};

// Puts the locale variables back as they were when it was made, so that what
// one test sets never reaches the next: a suite makes one in init() and
// drops it in cleanup().
class SavedLocaleVariables final {
 public:
  SavedLocaleVariables() {
    for (const char* name : locale_variables) {
      saved.emplace_back(
          name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    }
  }
  ~SavedLocaleVariables() {
    for (const auto& [name, value] : saved) {
      if (value) {
        qputenv(name, *value);
      } else {
        qunsetenv(name);
      }
    }
  }
  SavedLocaleVariables(const SavedLocaleVariables&) = delete;
  SavedLocaleVariables& operator=(const SavedLocaleVariables&) = delete;

 private:
  std::vector<std::pair<const char*, std::optional<QByteArray>>> saved;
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

// Collects what the program writes to std::cerr while it lives.
class CapturedErrors final {
 public:
  CapturedErrors() : previous(std::cerr.rdbuf(text.rdbuf())) {}
  ~CapturedErrors() { std::cerr.rdbuf(previous); }

  std::string str() const { return text.str(); }

 private:
  std::ostringstream text;
  std::streambuf* previous;
};

struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  qsizetype buttons = 0;
};

inline SeenBox seen_box(const QMessageBox& box) {
  return {box.windowTitle(), box.text(), box.icon(), box.buttons().size()};
}

// Acts as the user while it lives: notes every modal message box, runs
// `meanwhile` while the box shows, and dismisses it with its first button.
class BoxDismisser final {
 public:
  explicit BoxDismisser(std::function<void()> meanwhile = {}) : meanwhile(std::move(meanwhile)) {
    QObject::connect(&watch, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      seen.push_back(seen_box(*box));
      if (this->meanwhile) this->meanwhile();
      box->buttons().first()->click();
    });
    watch.start(10);
  }

  std::vector<SeenBox> seen;

 private:
  std::function<void()> meanwhile;
  QTimer watch;
};

// The window on screen, as a test that sweeps needs it: made anew in a
// language, with probes whose limit no test reaches, so that the fake ends
// each one, gated or not, however busy the machine is.
class ShownWindow final {
 public:
  ShownWindow() = default;
  ShownWindow(const ShownWindow&) = delete;
  ShownWindow& operator=(const ShownWindow&) = delete;
  ~ShownWindow() { close(); }

  // Writes `language` into the settings file of the working directory, then
  // makes the window anew and shows it; false when it never appeared.
  [[nodiscard]] bool show(const std::string& language) {
    write_file("brimholt_config.json", settings_content(language));
    app.reset();
    root = std::make_unique<QWidget>();
    app = std::make_unique<App>(*root);
    app->set_probe_limit(unreached_limit);
    root->show();
    return QTest::qWaitForWindowExposed(root.get());
  }

  // Ends the probes that a failed test left at a gate, which their limit
  // would never end, and waits for every sweep still finishing.
  void close() {
    if (app) app->scanner.end_probes();
    app.reset();
    root.reset();
  }

  std::unique_ptr<QWidget> root;
  std::unique_ptr<App> app;
};

// How long every wait of the window's tests (each QTRY_*) allows: long
// enough for any sweep of a fake ping, however busy the machine, under Wine
// too. A wait ends as soon as its condition holds, so only a fault uses it up.
inline constexpr int patience_ms = 120000;

// Waits until the window has completed its sweep, and checks that it shows
// the completion in every widget.
inline void wait_for_completion(const App& window) {
  // Between events the poll timer is idle only once the chain has ended.
  QTRY_VERIFY_WITH_TIMEOUT(!window.poll_timer->isActive(), patience_ms);
  QCOMPARE(window.status_label->text(), window.texts.at(window.language).at("scan_complete"));
  QCOMPARE(window.progress->accessibleName(), window.status_label->text());
  QVERIFY(window.scan_thread->finished());
  QVERIFY(window.start_button->isEnabled());
  QVERIFY(!window.stop_button->isEnabled());
  QCOMPARE(window.progress->value(), window.progress->maximum());
  QCOMPARE(window.progress->text(), "100%");
}
