// Stands in for the system's ping.exe in the Windows tests. Built as
// "ping.exe" in a folder that the tests put first on PATH.
//
// FAKE_PING_PLAN names a plan file (see plan.h) for the last argument; this
// fake acts on exit, delay, flood, forbid, say and spawn. "flood" writes that
// many bytes to both standard output and standard error. "forbid" names a
// handle value of the parent's: if this process holds a pipe under that value,
// it has inherited a handle meant for someone else, and it exits with 3.
// "spawn" starts this fake once more for the address given, as a process of
// its own that holds the same standard streams and is not waited for.
// FAKE_PING_LOG names a folder; each run writes "<pid>.args", its arguments as
// CommandLineToArgvW splits them, in UTF-8, each ended by a NUL byte, and a
// run that spawns writes "<pid>.spawned", the process id of what it started.

// shellapi.h needs the types of windows.h.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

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

// "<folder>\<pid><extension>" in the log folder, or nothing without one.
std::wstring log_file(const wchar_t* extension) {
  const std::wstring folder = environment(L"FAKE_PING_LOG");
  if (folder.empty()) return {};
  return folder + L"\\" + std::to_wstring(::GetCurrentProcessId()) + extension;
}

void write_log(int argc, wchar_t** argv) {
  const std::wstring file = log_file(L".args");
  if (file.empty()) return;
  std::ofstream out(file.c_str(), std::ios::binary);
  for (int i = 0; i < argc; ++i) out << narrow(argv[i]) << '\0';
}

bool holds_pipe(unsigned long long value) {
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
  DWORD flags = 0;
  return ::GetHandleInformation(handle, &flags) && ::GetFileType(handle) == FILE_TYPE_PIPE;
}

void spawn(const std::string& address) {
  std::wstring program(32768, L'\0');
  program.resize(::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
  std::wstring command_line = L"ping -n 1 " + std::wstring(address.begin(), address.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started)) {
    ::ExitProcess(5);
  }
  const std::wstring file = log_file(L".spawned");
  if (!file.empty()) std::ofstream(file.c_str()) << started.dwProcessId;
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
}

// Writes all of `text` or ends this fake with 4: output that was lost on the
// way would let a test pass for the wrong reason.
void write_all(DWORD stream, std::string_view text) {
  HANDLE out = ::GetStdHandle(stream);
  while (!text.empty()) {
    DWORD written = 0;
    if (!::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0) {
      ::ExitProcess(4);
    }
    text.remove_prefix(written);
  }
}

void flood(DWORD stream, unsigned long long bytes) {
  const std::string chunk(4096, 'x');
  while (bytes > 0) {
    const std::size_t n = std::min<unsigned long long>(bytes, chunk.size());
    write_all(stream, {chunk.data(), n});
    bytes -= n;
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
  if (!plan.spawn_address.empty()) spawn(plan.spawn_address);
  flood(STD_OUTPUT_HANDLE, plan.flood_bytes);
  flood(STD_ERROR_HANDLE, plan.flood_bytes);
  ::Sleep(static_cast<DWORD>(plan.delay_ms));
  write_all(STD_OUTPUT_HANDLE, plan.output);
  ::ExitProcess(static_cast<UINT>(plan.exit_status));
}
