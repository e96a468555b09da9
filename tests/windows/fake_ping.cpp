// Stands in for the system's ping.exe in the Windows tests. Built as
// "ping.exe" in a folder that the tests put first on PATH.
//
// FAKE_PING_PLAN names a plan file (see plan.h) for the last argument; this
// fake acts on exit, delay, flood and forbid. "flood" writes that many
// bytes to both standard output and standard error. "forbid" names a handle
// value of the parent's: if this process holds a pipe under that value, it has
// inherited a handle meant for someone else, and it exits with 3.
// FAKE_PING_LOG names a folder; each run writes "<pid>.args" (or
// "<pid>-<n>.args" where an earlier run of that id left one), its arguments
// as CommandLineToArgvW splits them, in UTF-8, each ended by a NUL byte.

// shellapi.h needs the types of windows.h.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdint>
#include <fstream>
#include <string>

#include "plan.h"

namespace {

std::wstring environment(const wchar_t* name) {
  DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

std::string narrow(const wchar_t* text) {
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
  result.pop_back();  // the terminating NUL
  return result;
}

Plan plan_for(const std::string& address) {
  const std::wstring file = environment(L"FAKE_PING_PLAN");
  if (file.empty()) return {};
  std::ifstream in(file.c_str());
  return read_plan(in, address);
}

void write_log(int argc, wchar_t** argv) {
  const std::wstring folder = environment(L"FAKE_PING_LOG");
  if (folder.empty()) return;
  // Wine soon gives a new process the id of one that has ended: an earlier
  // run's file keeps its name, and this one gets "<pid>-<n>.args".
  const std::wstring stem = folder + L"\\" + std::to_wstring(::GetCurrentProcessId());
  std::wstring file = stem + L".args";
  for (int n = 1; ::GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES; ++n) {
    file = stem + L"-" + std::to_wstring(n) + L".args";
  }
  std::ofstream out(file.c_str(), std::ios::binary);
  for (int i = 0; i < argc; ++i) out << narrow(argv[i]) << '\0';
}

bool holds_pipe(unsigned long long value) {
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
  DWORD flags = 0;
  return ::GetHandleInformation(handle, &flags) && ::GetFileType(handle) == FILE_TYPE_PIPE;
}

void flood(DWORD stream, unsigned long long bytes) {
  const std::string block(4096, 'x');
  HANDLE out = ::GetStdHandle(stream);
  for (unsigned long long left = bytes; left > 0;) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(left < block.size() ? left : block.size());
    if (!::WriteFile(out, block.data(), chunk, &written, nullptr) || written == 0) return;
    left -= written;
  }
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr) return 4;
  write_log(argc, argv);
  const Plan plan = plan_for(argc > 0 ? narrow(argv[argc - 1]) : std::string());
  ::LocalFree(argv);
  if (plan.forbidden_handle && holds_pipe(*plan.forbidden_handle)) return 3;
  flood(STD_OUTPUT_HANDLE, plan.flood_bytes);
  flood(STD_ERROR_HANDLE, plan.flood_bytes);
  ::Sleep(static_cast<DWORD>(plan.delay_ms));
  ::ExitProcess(static_cast<UINT>(plan.exit_status));
}
