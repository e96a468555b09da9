// How the program meets the ends that it can catch besides the window's
// close. Linux and Windows each have a file of their own behind it; on
// Windows both do nothing: Windows ends a GUI program through its window,
// has no broken-pipe signal, and every ping runs in a job that ends with it.
#pragma once

// Messages to the standard error stream are best-effort: a reader that has
// gone costs the message, not the program.
void ignore_broken_pipes();

// While it lives, each end of the program that it can catch ends every
// running probe first, since the pings live in process groups of their own
// and would outlive the program:
// - each signal whose default action ends the process, after which the
//   program ends as the signal ends it, with a core dump where the signal
//   makes one; a signal that the program was started with ignored, or with
//   a handler of its own, is left as it is;
// - exit(), which the toolkit calls when the X connection breaks; the exit
//   then ends the program at once, with the status it was given;
// - the toolkit's fatal messages, and its message that the Wayland
//   connection broke, after which the toolkit ends the program itself.
// A signal's handler only notes the signal in a pipe, which a thread of its
// own watches, so that the probes end whatever the GUI thread does: also
// while it waits for the probes still queued after the window's close. Made
// before the engine's first probe and kept until the last probe is over;
// one at a time.
class ProbesEndWithProgram final {
 public:
  ProbesEndWithProgram();
  ProbesEndWithProgram(const ProbesEndWithProgram&) = delete;
  ProbesEndWithProgram& operator=(const ProbesEndWithProgram&) = delete;
  // Signals and messages are handled as before it.
  ~ProbesEndWithProgram();
};
