#include "fake_ping_setup.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string make_scratch_folder() {
  std::string pattern = (fs::temp_directory_path() / "brimholt-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot make a scratch folder");
  }
  fs::create_directory(pattern + "/log");
  fs::create_directory(pattern + "/empty");
  return pattern;
}

}  // namespace

FakePing::FakePing(const std::string& lines) : folder(make_scratch_folder()) {
  plan(lines);
  saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (std::string(FAKE_PING_DIR) + ":" + saved_path).c_str(), 1);
  setenv("FAKE_PING_PLAN", (folder + "/plan").c_str(), 1);
  setenv("FAKE_PING_LOG", (folder + "/log").c_str(), 1);
}

FakePing::~FakePing() {
  setenv("PATH", saved_path.c_str(), 1);
  unsetenv("FAKE_PING_PLAN");
  unsetenv("FAKE_PING_LOG");
  fs::remove_all(folder);
}

void FakePing::plan(const std::string& lines) { std::ofstream(folder + "/plan") << lines; }

void FakePing::hide() { setenv("PATH", (folder + "/empty").c_str(), 1); }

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
