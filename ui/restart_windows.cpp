#include <windows.h>

#include <string>

#include "handle_windows.h"
#include "restart.h"

namespace {

std::wstring own_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) throw_last_error("cannot find own executable");
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

// Windows has no exec: start the same executable with the same command line,
// then end this process at once, as an exec would. TerminateProcess, not
// ExitProcess: the latter would first end the other threads wherever they
// are, a sweep's among them, and then run the exit handlers, which can wait
// forever for a lock that one of those threads held.
void restart_program() {
  const std::wstring executable = own_executable();
  std::wstring command_line = GetCommandLineW();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(executable.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    throw_last_error("cannot restart the program");
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  TerminateProcess(GetCurrentProcess(), 0);
  // Not reached: TerminateProcess of the calling process does not return, but
  // is not declared so.
  ExitProcess(0);
}
