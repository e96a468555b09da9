#include "fake_ping_setup.h"

#ifdef _WIN32
// tlhelp32.h needs the types of windows.h.
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on
#else
#include <dirent.h>
#include <unistd.h>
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
constexpr std::span<const std::string_view> fake_keys = posix_fake_keys;

std::string make_scratch_folder() {
  std::string pattern = (fs::temp_directory_path() / "brimholt-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot make a scratch folder");
  }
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
  set_variable("PATH", std::string(FAKE_PING_DIR) + path_separator + saved_path);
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

std::string plan_for_segment(const std::string& segment, const std::string& behaviour) {
  std::string plan;
  for (int host = 1; host <= 254; ++host) {
    plan += segment + '.' + std::to_string(host) + ' ' + behaviour + '\n';
  }
  return plan;
}

#ifdef _WIN32
std::vector<int> children_of_this_process() {
  std::vector<int> children;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            "cannot list the processes");
  }
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (bool more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == ::GetCurrentProcessId()) {
      children.push_back(static_cast<int>(entry.th32ProcessID));
    }
  }
  ::CloseHandle(snapshot);
  return children;
}
#else
std::vector<int> children_of_this_process() {
  std::vector<int> children;
  const std::string parent = std::to_string(getpid());
  DIR* proc = opendir("/proc");
  if (proc == nullptr) throw std::system_error(errno, std::generic_category(), "cannot read /proc");
  while (const dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (command) state ppid ...": the command may hold blanks and parentheses.
    std::string stat;
    try {
      stat = file_text("/proc/" + name + "/stat");
    } catch (const std::ios_base::failure&) {
      continue;  // it ended while being read: no child left there
    }
    const std::size_t end_of_command = stat.rfind(')');
    if (end_of_command == std::string::npos) continue;
    std::istringstream rest(stat.substr(end_of_command + 1));
    std::string state;
    std::string ppid;
    if (rest >> state >> ppid && ppid == parent) children.push_back(std::stoi(name));
  }
  closedir(proc);
  return children;
}
#endif
