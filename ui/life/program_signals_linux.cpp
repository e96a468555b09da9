#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "descriptor_posix.h"
#include "life/program_signals.h"

namespace {

constexpr int ending_signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Written by the signal handler, read on the GUI thread.
int signal_pipe[2] = {-1, -1};
std::atomic<Brimholt*> engine_to_end{nullptr};

void note_signal(int number) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(number);
  // A pipe that is full already holds a signal that ends the program.
  [[maybe_unused]] const ssize_t written = ::write(signal_pipe[1], &byte, 1);
  errno = saved;
}

void end_probes() {
  if (Brimholt* engine = engine_to_end.exchange(nullptr)) engine->end_probes();
}

// Once the probes are ended, the program ends at once with the status it
// was given: the exit handlers still to come would destroy what the sweep's
// threads may still be using.
void end_probes_at_exit(int status, void*) {
  if (engine_to_end.load() == nullptr) return;
  end_probes();
  std::_Exit(status);
}

void set_action(int number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(number, &action, nullptr);
}

// Ends the probes, then the program, as the signal would have.
void end_by(int number) {
  end_probes();
  set_action(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(number);
  // Not reached: each of the signals ends the program by default.
  std::_Exit(128 + number);
}

void make_signal_pipe() {
  if (::pipe(signal_pipe) != 0) throw_errno(errno, "cannot make the signal pipe");
  for (const int fd : signal_pipe) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
  }
}

}  // namespace

void ignore_broken_pipes() { set_action(SIGPIPE, SIG_IGN); }

ProbesEndWithProgram::ProbesEndWithProgram(Brimholt& engine) {
  make_signal_pipe();
  notifier = std::make_unique<QSocketNotifier>(signal_pipe[0], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [] {
    unsigned char number = 0;
    if (::read(signal_pipe[0], &number, 1) == 1) end_by(number);
  });
  // Exit runs its handlers in the reverse order of their registration, so
  // what the engine ends its probes with must exist before the handler below
  // is registered. Ending them now, while there are none, sets it up.
  engine.end_probes();
  engine_to_end = &engine;
  // Once per program: an exit handler cannot be taken back, and finds no
  // engine once this object has gone. on_exit, not atexit: it is given the
  // status to end with.
  static const bool registered = ::on_exit(end_probes_at_exit, nullptr) == 0;
  if (!registered) throw std::runtime_error("cannot register the exit handler");
  for (const int number : ending_signals) set_action(number, note_signal);
}

ProbesEndWithProgram::~ProbesEndWithProgram() {
  for (const int number : ending_signals) set_action(number, SIG_DFL);
  engine_to_end = nullptr;
  notifier.reset();
  for (int& fd : signal_pipe) {
    ::close(fd);
    fd = -1;
  }
}
