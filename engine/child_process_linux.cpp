// The child process of a probe on Linux: pipe2, pidfd_open, waitid with
// WNOWAIT and glibc's posix_spawn_file_actions_addclosefrom_np are Linux's
// and glibc's own; another POSIX system would need its own file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "child_process.h"
#include "descriptor_posix.h"
#include "running_children.h"
#include "stream_search.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  Descriptor read_end;
  Descriptor write_end;
};

// Both ends are close-on-exec from the start, so a child started by another
// thread at the same moment can never inherit them. Only the program's read
// end is non-blocking: the child's write end must block like any pipe, or a
// child writing more than the pipe holds before the next drain would fail.
Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno(errno, "cannot create a pipe");
  Pipe pipe{Descriptor(fds[0]), Descriptor(fds[1])};
  if (::fcntl(pipe.read_end.get(), F_SETFL, O_NONBLOCK) != 0) {
    throw_errno(errno, "cannot create a pipe");
  }
  return pipe;
}

void check_spawn_setup(int error) {
  if (error != 0) throw_errno(error, "cannot prepare a child process");
}

class SpawnFileActions final {
 public:
  SpawnFileActions() { check_spawn_setup(posix_spawn_file_actions_init(&actions)); }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;

  posix_spawn_file_actions_t actions;
};

class SpawnAttributes final {
 public:
  SpawnAttributes() { check_spawn_setup(posix_spawnattr_init(&attributes)); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  posix_spawnattr_t attributes;
};

// Kills the child's group, and the child itself, which may have left the
// group. Both ids are safe while the child is not collected: no other
// process can have its id, nor lead a group of that id.
void kill_child_and_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

// A started child, leader of a process group of its own unless it leaves it,
// held in a slot of the running children until it is collected. Whatever
// path the probe takes, the child and its group are killed and the child
// collected before this object goes, so neither the child nor anything it
// started in its group outlives the probe. What it started into a group or
// session of its own, as a daemon does, it leaves behind; none of it can
// hold the probe.
class Child final {
 public:
  // Made at once after the start, before anything that may throw: whatever
  // leaves the probe from then on ends and collects the child.
  Child(pid_t pid, RunningChildren::Slot& slot) noexcept : pid(pid), slot(slot) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (!collected) {
      end();
      collect();
    }
  }

  // From here on the running children end this one with the rest.
  void hold() const {
    slot.hold([pid = pid] { kill_child_and_group(pid); });
  }

  // True once the child has ended. It is left uncollected, so that its
  // process id, which names the group too, cannot pass to a new process yet.
  bool has_ended() const {
    siginfo_t info{};
    int result;
    do {
      result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    return result == 0 && info.si_pid == pid;
  }

  // Kills the child, if it still runs, and whatever is left of its group.
  void end() const { kill_child_and_group(pid); }

  // Waits until the child has ended, for collect_limit at most, and collects
  // it; true when it exited with status 0. A child that does not end within
  // the limit after its kill is left uncollected and gives false.
  bool collect() {
    slot.let_go();
    collected = true;
    const Clock::time_point give_up = Clock::now() + RunningChildren::collect_limit;
    while (!has_ended()) {
      if (Clock::now() >= give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int status = 0;
    pid_t result;
    do {
      result = ::waitpid(pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    return result == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid;
  RunningChildren::Slot& slot;
  bool collected = false;
};

// A descriptor that becomes readable when the child ends, where the kernel
// offers one; without it the wait below looks at the child every few ms.
Descriptor open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return Descriptor(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return Descriptor();
#endif
}

// Reads what the pipe holds now, showing it to `search` if there is one.
void drain(Descriptor& pipe, StreamSearch* search = nullptr) {
  std::array<char, 4096> buffer;
  for (;;) {
    ssize_t n = ::read(pipe.get(), buffer.data(), buffer.size());
    if (n > 0) {
      if (search) search->feed({buffer.data(), static_cast<std::size_t>(n)});
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    pipe.close();  // end of output, or an error that ends it all the same
    return;
  }
}

int milliseconds_until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

bool run_succeeds_within(const std::vector<std::string>& args, std::chrono::milliseconds limit,
                         std::string_view required_output) {
  RunningChildren::Slot slot(running_children());
  // The probes have been ended: none may start a child.
  if (!slot.admitted()) return false;
  Pipe out = make_pipe();
  Pipe err = make_pipe();

  SpawnFileActions files;
  check_spawn_setup(posix_spawn_file_actions_adddup2(&files.actions, out.write_end.get(), 1));
  check_spawn_setup(posix_spawn_file_actions_adddup2(&files.actions, err.write_end.get(), 2));
  check_spawn_setup(posix_spawn_file_actions_addclosefrom_np(&files.actions, 3));

  SpawnAttributes spawn;
  sigset_t no_signals;
  sigset_t all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  check_spawn_setup(posix_spawnattr_setsigmask(&spawn.attributes, &no_signals));
  check_spawn_setup(posix_spawnattr_setsigdefault(&spawn.attributes, &all_signals));
  // A group of its own, led by the child, so that one kill reaches whatever
  // the child starts as well.
  check_spawn_setup(posix_spawnattr_setpgroup(&spawn.attributes, 0));
  check_spawn_setup(posix_spawnattr_setflags(
      &spawn.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP));

  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  int error = posix_spawnp(&pid, argv[0], &files.actions, &spawn.attributes, argv.data(), environ);
  if (error != 0) throw_errno(error, "cannot start ping");
  const Clock::time_point deadline = Clock::now() + limit;
  Child child(pid, slot);
  child.hold();
  out.write_end.close();
  err.write_end.close();
  Descriptor ended = open_pidfd(pid);
  StreamSearch output(required_output);

  for (;;) {
    std::array<pollfd, 3> watched;
    nfds_t count = 0;
    for (const Descriptor* fd : {&out.read_end, &err.read_end, &ended}) {
      if (fd->is_open()) watched[count++] = {fd->get(), POLLIN, 0};
    }
    // Without a descriptor for its end, the child is looked at every few ms:
    // the pipes tell nothing once a process it started holds them.
    int timeout = milliseconds_until(deadline);
    if (!ended.is_open()) timeout = std::min(timeout, 5);
    int ready = ::poll(watched.data(), count, timeout);
    if (ready < 0 && errno != EINTR) throw_errno(errno, "cannot wait for ping");
    if (out.read_end.is_open()) drain(out.read_end, &output);
    if (err.read_end.is_open()) drain(err.read_end);
    if (child.has_ended()) {
      // What the child wrote just before it ended is still in the pipe.
      if (out.read_end.is_open()) drain(out.read_end, &output);
      child.end();  // what the child started goes with it
      return child.collect() && output.found();
    }
    if (Clock::now() >= deadline) {
      child.end();
      child.collect();
      return false;
    }
  }
}

std::string operating_system_name() {
  utsname name;
  if (::uname(&name) != 0) throw_errno(errno, "cannot read the system's name");
  return name.sysname;
}
