// A Windows handle with an owner, and the last error of a failed call as an
// exception: for every Windows file of the engine and of the window.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <system_error>

[[noreturn]] inline void throw_last_error(const std::string& what) {
  throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

// Some calls give nullptr for no handle, others INVALID_HANDLE_VALUE: neither
// is closed.
struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;
