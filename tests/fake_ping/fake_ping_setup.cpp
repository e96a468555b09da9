#include "fake_ping_setup.h"

#include <cstdlib>
#ifdef _WIN32
#include <process.h>
#endif
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr char path_separator = ';';

// A fresh folder: process ids repeat soon under Wine, and a folder of an
// earlier run may still be there.
std::string make_scratch_folder() {
  static int count = 0;
  fs::path folder;
  do {
    folder = fs::temp_directory_path() /
             ("brimholt-test-" + std::to_string(_getpid()) + "-" + std::to_string(++count));
  } while (!fs::create_directory(folder));
  fs::create_directory(folder / "log");
  fs::create_directory(folder / "empty");
  return folder.string();
}

// Both the C runtime's and the system's copy of the environment, which child
// processes inherit.
void set_variable(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }
void unset_variable(const char* name) { _putenv_s(name, ""); }
#else
constexpr char path_separator = ':';

std::string make_scratch_folder() {
  std::string pattern = (fs::temp_directory_path() / "brimholt-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot make a scratch folder");
  }
  fs::create_directory(pattern + "/log");
  fs::create_directory(pattern + "/empty");
  return pattern;
}

void set_variable(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
void unset_variable(const char* name) { unsetenv(name); }
#endif

}  // namespace

FakePing::FakePing(const std::string& lines) : folder(make_scratch_folder()) {
  plan(lines);
  saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  set_variable("PATH", std::string(FAKE_PING_DIR) + path_separator + saved_path);
  set_variable("FAKE_PING_PLAN", folder + "/plan");
  set_variable("FAKE_PING_LOG", folder + "/log");
}

FakePing::~FakePing() {
  set_variable("PATH", saved_path);
  unset_variable("FAKE_PING_PLAN");
  unset_variable("FAKE_PING_LOG");
  fs::remove_all(folder);
}

void FakePing::plan(const std::string& lines) { std::ofstream(folder + "/plan") << lines; }

void FakePing::hide() { set_variable("PATH", folder + "/empty"); }

std::vector<FakePingRun> FakePing::runs() const {
  std::vector<FakePingRun> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder + "/log")) {
    if (entry.path().extension() != ".args") continue;
    FakePingRun run{std::stoi(entry.path().stem().string()), {}, {}};
    std::ifstream args(entry.path(), std::ios::binary);
    for (std::string arg; std::getline(args, arg, '\0');) run.args.push_back(arg);
    std::ifstream fds(folder + "/log/" + entry.path().stem().string() + ".fds");
    for (int fd; fds >> fd;) run.open_fds.push_back(fd);
    found.push_back(run);
  }
  return found;
}

int FakePing::run_count() const { return static_cast<int>(runs().size()); }
