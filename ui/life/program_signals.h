// How the program meets the signals that would end it, and its exit while
// the window runs. Linux and Windows each have a file of their own behind
// it; on Windows both do nothing, since Windows ends a GUI program through
// its window and has no broken-pipe signal.
#pragma once

#include <QSocketNotifier>
#include <memory>

#include "brimholt.h"

// Messages to the standard error stream are best-effort: a reader that has
// gone costs the message, not the program.
void ignore_broken_pipes();

// While it lives, the ways of ending the program other than the window's
// close end the engine's running probes first, which live in process groups
// of their own and would otherwise outlive it: SIGTERM, SIGINT, SIGHUP and
// SIGQUIT, after which the program ends as the signal ends it, and exit(),
// which the toolkit calls when the X connection breaks; the exit then ends
// the program at once, with the status it was given. The handler only
// notes the signal in a pipe that the GUI thread watches. One at a time, made
// on the GUI thread; it must not outlive `engine`.
class ProbesEndWithProgram final {
 public:
  explicit ProbesEndWithProgram(Brimholt& engine);
  ProbesEndWithProgram(const ProbesEndWithProgram&) = delete;
  ProbesEndWithProgram& operator=(const ProbesEndWithProgram&) = delete;
  // The signals take their default action again.
  ~ProbesEndWithProgram();

 private:
  std::unique_ptr<QSocketNotifier> notifier;
};
