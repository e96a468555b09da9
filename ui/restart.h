// Replaces the running program with a fresh run of its own executable file,
// with the same arguments, environment and working directory. Linux (it reads
// /proc/self) and Windows each have a file of their own behind it.
#pragma once

// Returns only by throwing std::system_error, when the fresh run cannot be
// started.
[[noreturn]] void restart_program();
