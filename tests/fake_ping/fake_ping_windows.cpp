// Stands in for the system's ping.exe in the Windows tests. Built as
// "ping.exe" in a folder that the tests put first on PATH.
//
// FAKE_PING_PLAN names a plan file (see tests/support/plan.h) for the last
// argument; this fake acts on exit, flood, gate, forbid, grandchild and say,
// and refuses any other plan with status 99, a message on standard error and
// in the log folder. "flood" writes that many bytes to both standard output
// and standard error. "gate=NAME" waits until a file NAME appears in the
// folder FAKE_PING_GATES names.
// "forbid" names a handle value of the parent's: if this process holds a pipe
// under that value, it has inherited a handle meant for someone else, and it
// exits with 3. "grandchild" starts this program once more with the one
// argument "--sleep": a process that holds the same standard streams and
// sleeps without end, and that never counts as a run. A write to standard
// output or standard error that fails ends the fake with status 97.
// FAKE_PING_LOG names a folder; each run writes "<pid>.args", its arguments as
// the C runtime splits them for wmain (as for ping.exe's own), in UTF-8, each
// ended by a NUL byte, "<pid>.grandchild", the process id of the child it
// started, if planned, and "<pid>.error", why it refused its plan. Wine soon
// gives a new process the id of one that has ended: where an earlier run of
// this id left its files, the names begin "<pid>-<n>" instead.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "environment_windows.h"
#include "plan.h"

namespace {

std::string narrow(const wchar_t* text) {
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
  result.pop_back();  // the terminating NUL
  return result;
}

// "<pid>" or "<pid>-<n>" in the log folder, the first whose ".args" is not
// taken; empty without a log folder. Chosen once, before this run writes any.
const std::wstring& log_stem() {
  static const std::wstring stem = [] {
    const std::wstring folder = environment_value(L"FAKE_PING_LOG");
    if (folder.empty()) return std::wstring();
    const std::wstring pid = folder + L"\\" + std::to_wstring(::GetCurrentProcessId());
    std::wstring free = pid;
    for (int n = 1; ::GetFileAttributesW((free + L".args").c_str()) != INVALID_FILE_ATTRIBUTES;
         ++n) {
      free = pid + L"-" + std::to_wstring(n);
    }
    return free;
  }();
  return stem;
}

// The log file of this run with `extension`, or nothing without a log folder.
std::wstring log_file(const wchar_t* extension) {
  return log_stem().empty() ? std::wstring() : log_stem() + extension;
}

[[noreturn]] void refuse(const std::string& why) {
  std::cerr << "fake ping: " << why << '\n';
  const std::wstring file = log_file(L".error");
  if (!file.empty()) std::ofstream(file.c_str()) << why << '\n';
  ::ExitProcess(99);
}

Plan plan_for(const std::string& address) {
  const std::wstring file = environment_value(L"FAKE_PING_PLAN");
  if (file.empty()) return {};
  std::ifstream in(file.c_str());
  if (!in) refuse("cannot read the plan");
  try {
    return read_plan(in, address, windows_fake_keys);
  } catch (const std::invalid_argument& fault) {
    refuse(fault.what());
  }
}

void wait_at_gate(const std::string& name) {
  const std::wstring folder = environment_value(L"FAKE_PING_GATES");
  if (folder.empty()) refuse("gate " + name + " without FAKE_PING_GATES");
  const std::wstring open = folder + L"\\" + std::wstring(name.begin(), name.end());
  while (::GetFileAttributesW(open.c_str()) == INVALID_FILE_ATTRIBUTES) ::Sleep(2);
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

void start_grandchild() {
  std::wstring program(32768, L'\0');
  program.resize(::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
  std::wstring command_line = L"ping --sleep";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started)) {
    refuse("cannot start a child");
  }
  const std::wstring file = log_file(L".grandchild");
  if (!file.empty()) std::ofstream(file.c_str()) << started.dwProcessId << '\n';
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
}

// Writes all of `text` or ends this fake with 97: output lost on the way
// would let a test pass for the wrong reason.
void write_all(DWORD stream, std::string_view text) {
  HANDLE out = ::GetStdHandle(stream);
  while (!text.empty()) {
    DWORD written = 0;
    if (!::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0) {
      ::ExitProcess(97);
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

// No shell32 (CommandLineToArgvW): under Wine it brings in user32 and the
// display driver, which made each start cost several times more, and fifty
// starts at once on two cores outlasted a probe's second.
int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wstring_view(argv[1]) == L"--sleep") ::Sleep(INFINITE);
  write_log(argc, argv);
  const Plan plan = plan_for(argc > 0 ? narrow(argv[argc - 1]) : std::string());
  if (plan.forbidden_handle && holds_pipe(*plan.forbidden_handle)) return 3;
  if (plan.start_grandchild) start_grandchild();
  if (!plan.gate.empty()) wait_at_gate(plan.gate);
  flood(STD_OUTPUT_HANDLE, plan.flood_bytes);
  flood(STD_ERROR_HANDLE, plan.flood_bytes);
  write_all(STD_OUTPUT_HANDLE, plan.output);
  ::ExitProcess(static_cast<UINT>(plan.exit_status));
}
