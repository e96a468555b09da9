// Stands in for the system's ping in tests. Installed as "ping" in a folder
// that the tests put first on PATH.
//
// FAKE_PING_PLAN names a plan file (see tests/support/plan.h) for the last
// argument.
// FAKE_PING_GATES names the folder where a gate opens: gate=NAME waits until
// a file NAME appears there.
// FAKE_PING_LOG names a folder; each run writes there, as it starts:
//   "<pid>.fds"        its open descriptors, one a line;
//   "<pid>.alive"      how many runs with this log folder were alive as it
//                      started, itself included (see runs_alive);
//   "<pid>.grandchild" the process id of the child it started, daemon or
//                      not, if planned;
//   "<pid>.args"       its arguments, each ended by a NUL byte, written last.
// A plan it cannot follow ends it with status 99, a message on standard
// error and "<pid>.error" in the log folder. A write to standard output or
// standard error that does not take all it is given at once, as a write to a
// non-blocking pipe that is full does, ends it with status 97.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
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

std::string log_base() { return environment("FAKE_PING_LOG") + "/" + std::to_string(getpid()); }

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
    return read_plan(in, address, linux_fake_keys);
  } catch (const std::invalid_argument& fault) {
    refuse(fault.what());
  }
}

// Each run holds a lock on a file of its own in "<log>/alive" while it
// lives. The system drops the lock when the run ends, however it ends, so a
// run killed outright drops out of the count at once; and nothing outside
// the log folder is looked at, which a busy machine would make slow.
int runs_alive() {
  const std::string folder = environment("FAKE_PING_LOG") + "/alive";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) refuse("cannot make " + folder);
  const std::string own = folder + "/" + std::to_string(getpid());
  // Never closed: the lock lasts as long as the run.
  const int held = ::open(own.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (held < 0 || ::flock(held, LOCK_EX) != 0) refuse("cannot lock " + own);
  // A run that exits takes its file along, so that later runs have fewer to
  // look at; the file of one killed outright stays, unlocked.
  static std::string own_file;
  own_file = own;
  std::atexit([] { ::unlink(own_file.c_str()); });
  int count = 0;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) refuse("cannot read " + folder);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = ::open((folder + "/" + entry->d_name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    // Shared, so that runs looking at the same file never count each other.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) ++count;
    ::close(fd);
  }
  closedir(dir);
  return count;
}

[[noreturn]] void sleep_long() {
  execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
  _exit(127);
}

// A child that holds this run's streams and sleeps, as a helper of a real
// ping might; it is not a copy of the fake, so it never counts as a run. A
// daemon is started by a child that leaves the session first and ends at
// once, as daemons start, and tells its id through a pipe.
pid_t start_grandchild(bool daemon) {
  int told[2];
  if (daemon && ::pipe2(told, O_CLOEXEC) != 0) refuse("cannot make a pipe");
  const pid_t pid = fork();
  if (pid < 0) refuse("cannot start a child");
  if (pid == 0 && !daemon) sleep_long();
  if (pid == 0) {
    ::setsid();
    const pid_t started = fork();
    if (started == 0) sleep_long();
    const bool written = ::write(told[1], &started, sizeof started) == sizeof started;
    _exit(written && started > 0 ? 0 : 1);
  }
  if (!daemon) return pid;
  ::close(told[1]);
  pid_t started = 0;
  int status = 0;
  const bool told_it = ::read(told[0], &started, sizeof started) == sizeof started;
  ::close(told[0]);
  if (::waitpid(pid, &status, 0) != pid || !told_it || status != 0) refuse("cannot start a daemon");
  return started;
}

std::vector<std::string> open_descriptors() {
  std::vector<std::string> fds;
  if (DIR* dir = opendir("/proc/self/fd")) {
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own) fds.push_back(entry->d_name);
    }
    closedir(dir);
  }
  return fds;
}

void write_log(int argc, char** argv, const std::vector<std::string>& fds, int alive,
               pid_t grandchild) {
  const std::string base = log_base();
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
  while (::access(open.c_str(), F_OK) != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// One write of the whole text: a pipe that may block takes it all, however
// slowly its reader drains it.
void write_whole(int fd, const std::string& text) {
  if (text.empty()) return;
  ssize_t written;
  do {
    written = ::write(fd, text.data(), text.size());
  } while (written < 0 && errno == EINTR);
  if (written == static_cast<ssize_t>(text.size())) return;
  if (written >= 0 || errno == EAGAIN || errno == EWOULDBLOCK) std::exit(stream_would_block);
}

}  // namespace

int main(int argc, char** argv) {
  // First, before this run opens anything of its own.
  const std::vector<std::string> fds = open_descriptors();
  const Plan plan = plan_for(argc > 1 ? argv[argc - 1] : "");
  // Before the log, so that a test that has seen the log sees the move too.
  if (plan.leave_group && ::setpgid(0, ::getpgid(::getppid())) != 0)
    refuse("cannot leave the group");
  const bool logged = !environment("FAKE_PING_LOG").empty();
  const int alive = logged ? runs_alive() : 0;
  const pid_t grandchild = plan.start_grandchild ? start_grandchild(plan.daemonize) : 0;
  // After the grandchild's start, which waits for a child of its own.
  if (plan.ignore_signals) {
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      signal(signal_number, SIG_IGN);  // refused for SIGKILL and SIGSTOP alone
    }
  }
  if (logged) write_log(argc, argv, fds, alive, grandchild);
  if (plan.ignore_term) signal(SIGTERM, SIG_IGN);
  if (!plan.gate.empty()) wait_at_gate(plan.gate);
  std::this_thread::sleep_for(std::chrono::milliseconds(plan.delay_ms));
  const std::string flood(static_cast<std::size_t>(plan.flood_bytes), 'x');
  write_whole(1, flood);
  write_whole(2, flood);
  write_whole(1, plan.output);
  if (plan.end_by_signal != 0) raise(plan.end_by_signal);
  return static_cast<int>(plan.exit_status);
}
