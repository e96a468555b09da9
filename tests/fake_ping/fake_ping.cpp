// Stands in for the system's ping in tests. Installed as "ping" in a folder
// that the tests put first on PATH.
//
// FAKE_PING_PLAN names a plan file (see plan.h) for the last argument.
// FAKE_PING_LOG names a folder; each run writes "<pid>.args" (its arguments,
// each ended by a NUL byte) and "<pid>.fds" (its open descriptors, one a line).
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "plan.h"

namespace {

Plan plan_for(const std::string& address) {
  const char* file = std::getenv("FAKE_PING_PLAN");
  if (file == nullptr) return {};
  std::ifstream in(file);
  return read_plan(in, address);
}

void write_log(int argc, char** argv) {
  const char* folder = std::getenv("FAKE_PING_LOG");
  if (folder == nullptr) return;
  const std::string base = std::string(folder) + "/" + std::to_string(getpid());
  std::vector<std::string> fds;
  if (DIR* dir = opendir("/proc/self/fd")) {
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own) fds.push_back(entry->d_name);
    }
    closedir(dir);
  }
  std::ofstream fd_file(base + ".fds");
  for (const std::string& fd : fds) fd_file << fd << '\n';
  // Written last and renamed into place, so a reader never sees half a log.
  {
    std::ofstream args(base + ".args.tmp", std::ios::binary);
    for (int i = 0; i < argc; ++i) args << argv[i] << '\0';
  }
  std::rename((base + ".args.tmp").c_str(), (base + ".args").c_str());
}

void flood(int fd, long bytes) {
  const std::string chunk(4096, 'x');
  while (bytes > 0) {
    const long n = std::min<long>(bytes, static_cast<long>(chunk.size()));
    if (::write(fd, chunk.data(), static_cast<size_t>(n)) <= 0) return;
    bytes -= n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  write_log(argc, argv);
  const Plan plan = plan_for(argc > 1 ? argv[argc - 1] : "");
  if (plan.ignore_term) signal(SIGTERM, SIG_IGN);
  flood(1, static_cast<long>(plan.flood_bytes));
  flood(2, static_cast<long>(plan.flood_bytes));
  std::this_thread::sleep_for(std::chrono::milliseconds(plan.delay_ms));
  if (::write(1, plan.output.data(), plan.output.size()) < 0) return 4;
  if (plan.end_by_signal != 0) raise(plan.end_by_signal);
  return static_cast<int>(plan.exit_status);
}
