#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <QString>
#include <QtGlobal>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "brimholt.h"
#include "descriptor_posix.h"
#include "life/program_signals.h"

namespace {

// The signals whose default action ends the process, beside SIGKILL and
// SIGSTOP, which no handler can catch, and SIGPIPE, which the program ignores.
constexpr int standard_ending_signals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT,
                                           SIGBUS,  SIGFPE,    SIGUSR1, SIGSEGV, SIGUSR2,   SIGALRM,
                                           SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
                                           SIGIO,   SIGPWR,    SIGSYS};

// The signals that a faulting instruction raises in its own thread: the
// handler cannot return before the probes are ended, or the instruction
// would run, and fault, again.
bool is_fault(int number) {
  return number == SIGSEGV || number == SIGBUS || number == SIGILL || number == SIGFPE ||
         number == SIGTRAP || number == SIGSYS;
}

// How long a faulting thread waits for the probes to be ended: beyond the
// 6 s that ending them takes at most, so that a fault in the ending itself
// still ends the program.
constexpr int fault_wait_ms = 10000;

// Marks, in the signal pipe, a signal that a faulting thread waits on.
constexpr unsigned char from_fault = 0x80;

// Both made once and never closed: a handler may write to them at any moment,
// up to the end of the process. The watching thread reads the signal pipe;
// a faulting thread waits on the ended pipe until the probes are ended.
int signal_pipe[2] = {-1, -1};
int ended_pipe[2] = {-1, -1};

std::atomic<bool> armed{false};
std::vector<std::pair<int, struct sigaction>> previous_actions;
QtMessageHandler previous_messages = nullptr;

void end_probes() {
  if (armed) Brimholt::end_probes_for_good();
}

void note_signal(int number, siginfo_t* info, void*) {
  const int saved = errno;
  const bool fault = is_fault(number) && info != nullptr && info->si_code > 0;
  const auto byte = static_cast<unsigned char>(number | (fault ? from_fault : 0));
  // A pipe that is full already holds a signal that ends the program.
  [[maybe_unused]] const ssize_t written = ::write(signal_pipe[1], &byte, 1);
  if (fault) {
    pollfd ended{ended_pipe[0], POLLIN, 0};
    ::poll(&ended, 1, fault_wait_ms);
    // Ends the program with this thread's core once the handler returns.
    ::signal(number, SIG_DFL);
    ::raise(number);
  }
  errno = saved;
}

// Ends the program as the signal would have.
[[noreturn]] void end_by(int number) {
  ::signal(number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(number);
  // Not reached: each of the signals ends the program by default.
  std::_Exit(128 + number);
}

void watch_signals() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = ::read(signal_pipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return;
    end_probes();
    if (byte & from_fault) {
      [[maybe_unused]] const ssize_t written = ::write(ended_pipe[1], &byte, 1);
      continue;
    }
    end_by(byte);
  }
}

// Once the probes are ended, the program ends at once with the status it
// was given: the exit handlers still to come would destroy what the sweep's
// threads may still be using.
void end_probes_at_exit(int status, void*) {
  if (!armed) return;
  end_probes();
  std::_Exit(status);
}

// The toolkit ends the program right after these messages: after a fatal one
// with an abort, after the Wayland connection's end with _exit, which runs no
// handler of the program's.
void on_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg || message.startsWith(QLatin1String("The Wayland connection "))) {
    end_probes();
  }
  previous_messages(type, context, message);
}

void make_pipe(int (&fds)[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno(errno, "cannot make the signal pipe");
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
}

// Once per program: the pipes, the thread that watches them, and the exit
// handler, which cannot be taken back and does nothing once disarmed.
void set_up_once() {
  static const bool done = [] {
    make_pipe(signal_pipe);
    make_pipe(ended_pipe);
    if (::on_exit(end_probes_at_exit, nullptr) != 0) {
      throw std::runtime_error("cannot register the exit handler");
    }
    // The thread blocks every signal, so that none is handled on it: it must
    // stay free to end the probes.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
      std::thread(watch_signals).detach();
    } catch (...) {
      ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
      throw;
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return true;
  }();
  (void)done;
}

void catch_signal(int number) {
  struct sigaction previous {};
  if (::sigaction(number, nullptr, &previous) != 0) return;
  // Ignored or handled already, the signal does not end the program.
  if ((previous.sa_flags & SA_SIGINFO) || previous.sa_handler != SIG_DFL) return;
  struct sigaction action {};
  action.sa_sigaction = note_signal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (::sigaction(number, &action, nullptr) == 0) previous_actions.emplace_back(number, previous);
}

}  // namespace

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

ProbesEndWithProgram::ProbesEndWithProgram() {
  set_up_once();
  armed = true;
  previous_messages = qInstallMessageHandler(on_message);
  for (const int number : standard_ending_signals) catch_signal(number);
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) catch_signal(number);
}

ProbesEndWithProgram::~ProbesEndWithProgram() {
  for (const auto& [number, action] : previous_actions) ::sigaction(number, &action, nullptr);
  previous_actions.clear();
  qInstallMessageHandler(previous_messages);
  armed = false;
}
