// Windows has no poll() for anonymous pipes, so the child's output goes to
// the null device: nothing of it reaches the program, and the child can never
// stop on a full pipe.
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "child_process.h"

namespace {

[[noreturn]] void throw_last_error(const char* what) {
  throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) throw_last_error("cannot convert an argument");
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// Quotes one argument so that CommandLineToArgvW gives it back unchanged.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += *it;
  }
  line += L'"';
}

std::wstring environment(const wchar_t* name) {
  DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

// Looks "<name>.exe" up in the absolute directories of PATH only: never in the
// current directory, not even through a relative entry such as ".", nor in
// the program's own directory, where a planted ping.exe could wait.
std::wstring find_on_path(const std::wstring& name) {
  const std::wstring path = environment(L"PATH");
  for (std::size_t begin = 0; begin < path.size();) {
    std::size_t end = std::min(path.find(L';', begin), path.size());
    std::wstring directory = path.substr(begin, end - begin);
    std::erase(directory, L'"');
    begin = end + 1;
    const std::filesystem::path folder(directory);
    if (!folder.is_absolute()) continue;
    const std::filesystem::path candidate = folder / (name + L".exe");
    DWORD attributes = ::GetFileAttributesW(candidate.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return candidate.wstring();
    }
  }
  throw std::system_error(ERROR_FILE_NOT_FOUND, std::system_category(), "cannot find ping on PATH");
}

Handle inheritable_null_device() {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nul =
      ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
  if (nul == INVALID_HANDLE_VALUE) throw_last_error("cannot open the null device");
  return Handle(nul);
}

// The handle list limits each child to the handle named in it. On top of that,
// a probe makes its handle inheritable only under this lock and closes it
// before letting go, so at most one probe's handle is inheritable at a time,
// and only while its own child starts.
std::mutex inheritable_handles;

}  // namespace

bool run_succeeds_within(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  std::wstring command_line;
  for (const std::string& arg : args) append_quoted(command_line, widen(arg));
  const std::wstring program = find_on_path(widen(args.at(0)));

  PROCESS_INFORMATION started{};
  {
    std::lock_guard lock(inheritable_handles);
    Handle nul = inheritable_null_device();
    HANDLE inherited[] = {nul.get()};

    SIZE_T list_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    auto list_memory = std::make_unique<char[]>(list_size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.get());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
      throw_last_error("cannot prepare a child process");
    }
    std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, decltype(&::DeleteProcThreadAttributeList)>
        list_guard(list, &::DeleteProcThreadAttributeList);
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                     sizeof(inherited), nullptr, nullptr)) {
      throw_last_error("cannot prepare a child process");
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul.get();
    startup.StartupInfo.hStdOutput = nul.get();
    startup.StartupInfo.hStdError = nul.get();
    startup.lpAttributeList = list;

    if (!::CreateProcessW(
            program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
            EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr,
            nullptr, &startup.StartupInfo, &started)) {
      throw_last_error("cannot start ping");
    }
  }
  Handle process(started.hProcess);
  Handle thread(started.hThread);

  if (::WaitForSingleObject(process.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), INFINITE);
    return false;
  }
  DWORD exit_code = 1;
  return ::GetExitCodeProcess(process.get(), &exit_code) && exit_code == 0;
}

std::string operating_system_name() { return "Windows"; }
