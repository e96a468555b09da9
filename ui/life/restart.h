// Replaces the running program with a fresh run of its own executable file,
// with the same arguments, environment and working directory. Linux and
// Windows each have a file of their own behind it.
#pragma once

#include <functional>

// Starts the fresh run in place of this process; returns only by throwing
// std::system_error, when the fresh run cannot be started.
using StartFreshRun = std::function<void()>;
// Checks everything a fresh run needs, before anything of the running one is
// ended, and gives what starts it; throws std::system_error naming what is
// missing.
using PrepareRestart = std::function<StartFreshRun()>;

// The program's own restart. Notes the program's file now, so call it at
// start: a later rename of the file cannot lead the restart elsewhere.
PrepareRestart program_restart();
