// Stands in for the system's ping in tests. Installed as "ping" in a folder
// that the tests put first on PATH.
//
// FAKE_PING_PLAN names a plan file (see plan.h) for the last argument.
// FAKE_PING_GATES names the folder where a gate opens: gate=NAME waits until
// a file NAME appears there.
// FAKE_PING_LOG names a folder; each run writes there, as it starts:
//   "<pid>.fds"        its open descriptors, one a line;
//   "<pid>.alive"      how many runs with this log folder were alive as it
//                      started, itself included;
//   "<pid>.grandchild" the process id of the child it started, if planned;
//   "<pid>.args"       its arguments, each ended by a NUL byte, written last.
// A plan it cannot follow ends it with status 99, a message on standard
// error and "<pid>.error" in the log folder. A write to standard output or
// standard error that does not take all it is given at once, as a write to a
// non-blocking pipe that is full does, ends it with status 97.
#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "plan.h"

namespace {

constexpr int refused_plan = 99;
constexpr int stream_would_block = 97;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string log_base() {
  return environment("FAKE_PING_LOG") + "/" + std::to_string(getpid());
}

[[noreturn]] void refuse(const std::string& why) {
  std::cerr << "fake ping: " << why << '\n';
  if (!environment("FAKE_PING_LOG").empty()) std::ofstream(log_base() + ".error") << why << '\n';
  std::exit(refused_plan);
}

Plan plan_for(const std::string& address) {
  const std::string file = environment("FAKE_PING_PLAN");
  if (file.empty()) return {};
  std::ifstream in(file);
  if (!in) refuse("cannot read the plan " + file);
  try {
    return read_plan(in, address, posix_fake_keys);
  } catch (const std::invalid_argument& fault) {
    refuse(fault.what());
  }
}

std::string link_target(const std::string& path) {
  std::vector<char> target(4096);
  const ssize_t size = ::readlink(path.c_str(), target.data(), target.size());
  return size > 0 ? std::string(target.data(), static_cast<std::size_t>(size)) : "";
}

// Counts in /proc, not in a file of its own, so that runs killed outright
// drop out of the count as they die. A run that has ended has no executable
// any more, even while it waits to be collected.
int runs_alive() {
  const std::string own = link_target("/proc/self/exe");
  const std::string marker = "FAKE_PING_LOG=" + environment("FAKE_PING_LOG");
  int count = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  while (dirent* entry = readdir(proc)) {
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    const std::string folder = std::string("/proc/") + entry->d_name;
    if (link_target(folder + "/exe") != own) continue;
    std::ifstream file(folder + "/environ", std::ios::binary);
    for (std::string variable; std::getline(file, variable, '\0');) {
      if (variable == marker) {
        ++count;
        break;
      }
    }
  }
  closedir(proc);
  return count;
}

// A child that holds this run's streams and sleeps, as a helper of a real
// ping might; it is not a copy of the fake, so it never counts as a run.
pid_t start_grandchild() {
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) refuse("cannot start a child");
  return pid;
}

void write_log(int argc, char** argv, int alive, pid_t grandchild) {
  if (environment("FAKE_PING_LOG").empty()) return;
  const std::string base = log_base();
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
  std::ofstream(base + ".alive") << alive << '\n';
  if (grandchild > 0) std::ofstream(base + ".grandchild") << grandchild << '\n';
  // Written last and renamed into place, so a reader never sees half a log.
  {
    std::ofstream args(base + ".args.tmp", std::ios::binary);
    for (int i = 0; i < argc; ++i) args << argv[i] << '\0';
  }
  std::rename((base + ".args.tmp").c_str(), (base + ".args").c_str());
}

void wait_at_gate(const std::string& name) {
  const std::string folder = environment("FAKE_PING_GATES");
  if (folder.empty()) refuse("gate " + name + " without FAKE_PING_GATES");
  const std::string open = folder + "/" + name;
  while (::access(open.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// One write of the whole amount: a pipe that may block takes it all, however
// slowly its reader drains it.
void flood(int fd, unsigned long long bytes) {
  if (bytes == 0) return;
  const std::string text(static_cast<std::size_t>(bytes), 'x');
  ssize_t written;
  do {
    written = ::write(fd, text.data(), text.size());
  } while (written < 0 && errno == EINTR);
  if (written == static_cast<ssize_t>(text.size())) return;
  if (written >= 0 || errno == EAGAIN || errno == EWOULDBLOCK) std::exit(stream_would_block);
}

}  // namespace

int main(int argc, char** argv) {
  const Plan plan = plan_for(argc > 1 ? argv[argc - 1] : "");
  const int alive = runs_alive();
  const pid_t grandchild = plan.start_grandchild ? start_grandchild() : 0;
  write_log(argc, argv, alive, grandchild);
  if (plan.ignore_term) signal(SIGTERM, SIG_IGN);
  if (!plan.gate.empty()) wait_at_gate(plan.gate);
  flood(1, plan.flood_bytes);
  flood(2, plan.flood_bytes);
  if (plan.end_by_signal != 0) raise(plan.end_by_signal);
  return static_cast<int>(plan.exit_status);
}
