#include <windows.h>

#include <string>
#include <system_error>

#include "handle_windows.h"
#include "life/restart.h"

namespace {

// The program's file; empty when it cannot be found.
std::wstring own_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

PrepareRestart program_restart() {
  return [executable = own_executable()]() -> StartFreshRun {
    if (executable.empty()) {
      throw std::system_error(ERROR_FILE_NOT_FOUND, std::system_category(),
                              "cannot find own executable");
    }
    const DWORD attributes = GetFileAttributesW(executable.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) throw_last_error("cannot find own executable");
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      throw std::system_error(ERROR_BAD_EXE_FORMAT, std::system_category(),
                              "cannot find own executable");
    }
    // Windows has no exec: start the same executable with the same command
    // line, then end this process at once, as an exec would. TerminateProcess,
    // not ExitProcess: the latter would first end the other threads wherever
    // they are, a sweep's among them, and then run the exit handlers, which
    // can wait forever for a lock that one of those threads held.
    return [executable, command_line = std::wstring(GetCommandLineW())]() mutable {
      STARTUPINFOW startup{};
      startup.cb = sizeof startup;
      PROCESS_INFORMATION process{};
      if (!CreateProcessW(executable.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                          nullptr, nullptr, &startup, &process)) {
        throw_last_error("cannot restart the program");
      }
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
      TerminateProcess(GetCurrentProcess(), 0);
      // Not reached: TerminateProcess of the calling process does not return,
      // but is not declared so.
      ExitProcess(0);
    };
  };
}
