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
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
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

// Writes all of `text` or ends this fake with 4: output that was lost on the
// way would let a test pass for the wrong reason.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::exit(4);
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void flood(int fd, unsigned long long bytes) {
  const std::string chunk(4096, 'x');
  while (bytes > 0) {
    const std::size_t n = std::min<unsigned long long>(bytes, chunk.size());
    write_all(fd, {chunk.data(), n});
    bytes -= n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  write_log(argc, argv);
  const Plan plan = plan_for(argc > 1 ? argv[argc - 1] : "");
  if (plan.ignore_term) signal(SIGTERM, SIG_IGN);
  flood(1, plan.flood_bytes);
  flood(2, plan.flood_bytes);
  std::this_thread::sleep_for(std::chrono::milliseconds(plan.delay_ms));
  write_all(1, plan.output);
  if (plan.end_by_signal != 0) raise(plan.end_by_signal);
  return static_cast<int>(plan.exit_status);
}
