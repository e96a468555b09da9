#include "fake_ping_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

void FakePingTest::SetUp() {
  std::string pattern = (fs::temp_directory_path() / "brimholt-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  folder = pattern;
  fs::create_directory(folder + "/log");
  fs::create_directory(folder + "/empty");
  plan("");
  saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (std::string(FAKE_PING_DIR) + ":" + saved_path).c_str(), 1);
  setenv("FAKE_PING_PLAN", (folder + "/plan").c_str(), 1);
  setenv("FAKE_PING_LOG", (folder + "/log").c_str(), 1);
}

void FakePingTest::TearDown() {
  setenv("PATH", saved_path.c_str(), 1);
  unsetenv("FAKE_PING_PLAN");
  unsetenv("FAKE_PING_LOG");
  fs::remove_all(folder);
}

void FakePingTest::plan(const std::string& lines) { std::ofstream(folder + "/plan") << lines; }

void FakePingTest::hide_ping() { setenv("PATH", (folder + "/empty").c_str(), 1); }

std::vector<FakePingRun> FakePingTest::runs() const {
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
