#include "fake_ping_setup.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include "descriptor_posix.h"
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "plan.h"

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr char path_separator = ';';
constexpr std::span<const std::string_view> fake_keys = windows_fake_keys;

// A fresh folder: process ids repeat soon under Wine, and a folder of an
// earlier run may still be there.
std::string make_scratch_folder() {
  static int count = 0;
  fs::path folder;
  do {
    folder =
        fs::temp_directory_path() / ("brimholt-test-" + std::to_string(::GetCurrentProcessId()) +
                                     "-" + std::to_string(++count));
  } while (!fs::create_directory(folder));
  for (const char* part : {"log", "empty", "gates"}) fs::create_directory(folder / part);
  return folder.string();
}

// Both the C runtime's and the system's copy of the environment, which child
// processes inherit.
void set_variable(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }
void unset_variable(const char* name) { _putenv_s(name, ""); }
#else
constexpr char path_separator = ':';
constexpr std::span<const std::string_view> fake_keys = linux_fake_keys;

std::string make_scratch_folder() {
  std::string pattern = (fs::temp_directory_path() / "brimholt-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw_errno(errno, "cannot make a scratch folder");
  for (const char* part : {"/log", "/empty", "/gates"}) fs::create_directory(pattern + part);
  return pattern;
}

void set_variable(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
void unset_variable(const char* name) { unsetenv(name); }
#endif

std::string file_text(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

FakePing::FakePing(const std::string& lines) : folder(make_scratch_folder()) {
  try {
    plan(lines);
  } catch (...) {
    fs::remove_all(folder);
    throw;
  }
  saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  set_variable("PATH", fake_ping_folder() + path_separator + saved_path);
  set_variable("FAKE_PING_PLAN", folder + "/plan");
  set_variable("FAKE_PING_GATES", folder + "/gates");
  set_variable("FAKE_PING_LOG", folder + "/log");
}

FakePing::~FakePing() {
  set_variable("PATH", saved_path);
  unset_variable("FAKE_PING_PLAN");
  unset_variable("FAKE_PING_GATES");
  unset_variable("FAKE_PING_LOG");
  fs::remove_all(folder);
}

void FakePing::plan(const std::string& lines) {
  // Read as the fake will read it, so that a plan it would refuse fails the
  // test here rather than passing for a silent host.
  std::istringstream check(lines);
  read_plan(check, "", fake_keys);
  // Renamed into place: a run starting meanwhile reads the old plan or the new.
  std::ofstream(folder + "/plan.tmp") << lines;
  fs::rename(folder + "/plan.tmp", folder + "/plan");
}

void FakePing::release(const std::string& name) { std::ofstream(folder + "/gates/" + name); }

void FakePing::hide() { set_variable("PATH", folder + "/empty"); }

std::vector<FakePingRun> FakePing::runs() const {
  std::vector<FakePingRun> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder + "/log")) {
    const fs::path base = entry.path().parent_path() / entry.path().stem();
    if (entry.path().extension() == ".error") {
      throw std::runtime_error("fake ping " + base.filename().string() +
                               " refused: " + file_text(entry.path()));
    }
    if (entry.path().extension() != ".args") continue;
    FakePingRun run{std::stoi(base.filename().string()), {}, {}, 0, std::nullopt};
    std::ifstream args(entry.path(), std::ios::binary);
    for (std::string arg; std::getline(args, arg, '\0');) run.args.push_back(arg);
    std::ifstream fds(base.string() + ".fds");
    for (int fd; fds >> fd;) run.open_fds.push_back(fd);
    std::ifstream(base.string() + ".alive") >> run.alive_at_start;
    int grandchild = 0;
    if (std::ifstream(base.string() + ".grandchild") >> grandchild) run.grandchild = grandchild;
    found.push_back(run);
  }
  return found;
}

int FakePing::run_count() const { return static_cast<int>(runs().size()); }

std::string fake_ping_folder() { return FAKE_PING_DIR; }

std::string plan_for_segment(const std::string& segment, const std::string& behaviour) {
  std::string plan;
  for (int host = 1; host <= 254; ++host) {
    plan += segment + '.' + std::to_string(host) + ' ' + behaviour + '\n';
  }
  return plan;
}
