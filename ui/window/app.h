// The window controller: chooses the display language, builds the window
// inside the given top-level widget, and drives the scan engine from it,
// carrying each sweep's reports into the window by polling.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "brimholt.h"
#include "language/language.h"
#include "life/restart.h"
#include "window/one_line_label.h"
#include "window/scan_thread.h"
#include "window/sweep_notice.h"

// The project page that the link label shows and opens.
inline constexpr char project_page[] = "https://github.com/brimholt/brimholt";

// The settings file could not be written: its full path as the user's system
// writes it, and the system's reason where the system gave one.
class SettingsFileError final : public std::runtime_error {
 public:
  SettingsFileError(const std::string& what, QString path, std::error_code code)
      : std::runtime_error(what), path(std::move(path)), code(code) {}

  QString path;
  std::error_code code;
};

class App final {
 public:
  // Builds the whole window in `root`, which must outlive the App; the
  // window is not shown. The language switch restarts the program through
  // `restart`.
  explicit App(QWidget& root, PrepareRestart restart = program_restart());
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Waits for every scan thread and for the engine's queued probes.
  ~App() = default;

  // The language stored in the settings file, if the file is usable: a
  // regular file, or a link to one, of at most settings_file_limit bytes.
  std::optional<std::string> load_config() const;
  // Writes the current language into the settings file; throws
  // SettingsFileError when that fails.
  void save_config() const;
  // Saves the other language, ends the sweep with every running probe, and
  // restarts the program in it. When the restart cannot be done or the save
  // fails, nothing is ended: an error box says why, and the window goes on
  // in the language it shows. When the restart itself fails, the box says so
  // too, after the sweep was ended, which then ends as a stopped one. A
  // switch that fails leaves the settings file as it was: the same bytes, or
  // no file.
  void switch_language();
  void create_widgets();

  // How long each probe gives its ping to answer: the engine's default second
  // but in tests whose fake ping must answer however busy the machine is.
  void set_probe_limit(std::chrono::milliseconds limit) { scanner.set_probe_limit(limit); }

  void start_scan();
  void stop_scan();
  // The body of each scan thread, which serves the sweep its Start began;
  // throws what ended the sweep early.
  void scan_process(std::uint64_t sweep);
  // One poll: shows what the engine has reported and completes the sweep
  // once its scan thread has finished.
  void update_ui();

  QWidget& root;
  QString config_file = QStringLiteral("brimholt_config.json");
  std::string language;
  TextTable texts;
  Brimholt scanner;
  // The newest sweep's thread. Earlier ones that a Start replaced finish on
  // their own; each Start and each poll lets go of those that have finished,
  // and the App's end waits for the rest.
  std::unique_ptr<ScanThread> scan_thread;
  std::vector<std::unique_ptr<ScanThread>> earlier_scan_threads;
  OneLineLabel* status_label = nullptr;
  QLineEdit* segment_entry = nullptr;
  QPushButton* start_button = nullptr;
  QPushButton* stop_button = nullptr;
  QProgressBar* progress = nullptr;
  QTextEdit* result_text = nullptr;
  // For the announcement of the sweep's end: the hosts of this sweep whose
  // probe began, those that answered, and whether Stop or a language switch
  // ended it.
  int hosts_probed = 0;
  int hosts_found = 0;
  bool sweep_stopped = false;
  std::unique_ptr<SweepNotice> sweep_notice;
  // Runs the next poll; each Start takes it over, so one chain runs at a time.
  QTimer* poll_timer = nullptr;

  // The program writes 18 bytes; a settings file edited by hand stays far
  // below this. Anything longer is not read at all, so that a huge file or an
  // endless device cannot delay or end the start.
  static constexpr std::size_t settings_file_limit = 64 * 1024;
  // The progress bar counts hundredths of a percent.
  static constexpr int progress_scale = 100;

 private:
  QString text(const std::string& key) const;
  // Joins the earlier scan threads that have finished, which takes no time.
  void let_go_of_finished_scan_threads();
  // What a screen reader announces at the end of the sweep: that it
  // completed, was stopped or failed, and how many hosts answered or why.
  QString sweep_end_notice() const;
  // Why the sweep failed, in the window's language where the program can
  // name the reason.
  QString told_failure(const std::string& reason, const std::error_code& code) const;
  // Tells the user that a sweep could not probe every host, and why.
  void show_sweep_error(const std::string& reason, const std::error_code& code);
  // Tells the user that the language could not be switched, and why: the
  // settings file in the program's own words, any other reason in the
  // system's, and what went wrong putting the settings file back, if anything.
  void show_switch_error(const std::exception& error, const std::string& put_back_failure);

  PrepareRestart restart;
};
