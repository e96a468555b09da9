// Anonymous pipes on Windows cannot be read with a deadline, so the child
// writes into named pipes whose reading ends we open for overlapped reads, as
// libuv does: one wait then covers both reads, the child's end and the time
// limit. Each child runs in a job object of its own, so that whatever it
// starts ends with it (see Child below for where it cannot).
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "child_process.h"
#include "environment_windows.h"
#include "handle_windows.h"
#include "running_children.h"
#include "stream_search.h"

namespace {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) throw_last_error("cannot convert an argument");
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// Quotes one argument so that the C runtime that splits ping.exe's command
// line, and CommandLineToArgvW, give it back unchanged.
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

// Looks "<name>.exe" up in the absolute directories of PATH only: never in the
// current directory, not even through a relative entry such as ".", nor in
// the program's own directory, where a planted ping.exe could wait.
std::wstring find_on_path(const std::wstring& name) {
  const std::wstring path = environment_value(L"PATH");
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

// Opens a device or the child's end of a pipe as an inheritable handle: only
// while holding the lock below.
Handle open_inheritable(const std::wstring& name, DWORD access, DWORD sharing) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE handle = ::CreateFileW(name.c_str(), access, sharing, &inherit, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw_last_error("cannot open the child's standard streams");
  return Handle(handle);
}

// A pipe that the child writes into. Our end reads with one overlapped read
// at a time, whose event says when data or the end has come.
class OutputPipe final {
 public:
  OutputPipe() : name(unique_name()) {
    HANDLE server = ::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
        buffer.size(), 0, nullptr);
    if (server == INVALID_HANDLE_VALUE) throw_last_error("cannot create a pipe");
    pipe.reset(server);
    done.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done) throw_last_error("cannot create a pipe");
  }
  OutputPipe(const OutputPipe&) = delete;
  OutputPipe& operator=(const OutputPipe&) = delete;
  // A read still pending writes into this object: cancel it and wait for it.
  ~OutputPipe() {
    if (!reading) return;
    DWORD ignored = 0;
    ::CancelIoEx(pipe.get(), &overlapped);
    ::GetOverlappedResult(pipe.get(), &overlapped, &ignored, TRUE);
  }

  // The child's end: a pipe has one instance, so only this end connects to ours.
  Handle open_writing_end() const {
    return open_inheritable(name, GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0);
  }

  bool has_ended() const { return ended; }
  HANDLE read_done() const { return done.get(); }

  // Takes the read if it has finished, shows what it brought to `search` if
  // there is one, and starts the next. One read at a time, so that a child
  // that writes without pause cannot hold the caller past its deadline.
  void drain(StreamSearch* search = nullptr) {
    if (ended) return;
    if (reading) {
      if (::WaitForSingleObject(done.get(), 0) != WAIT_OBJECT_0) return;
      DWORD count = 0;
      reading = false;
      if (!::GetOverlappedResult(pipe.get(), &overlapped, &count, FALSE)) {
        ended = true;  // the end of output, or an error that ends it all the same
        return;
      }
      if (search) search->feed({buffer.data(), count});
    }
    overlapped = OVERLAPPED{};
    overlapped.hEvent = done.get();
    if (!::ReadFile(pipe.get(), buffer.data(), buffer.size(), nullptr, &overlapped) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      ended = true;
      return;
    }
    reading = true;
  }

 private:
  static std::wstring unique_name() {
    static std::atomic<unsigned long> count{0};
    return L"\\\\.\\pipe\\brimholt-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::to_wstring(++count);
  }

  std::wstring name;
  Handle pipe;
  Handle done;
  OVERLAPPED overlapped{};
  std::array<char, 4096> buffer;
  bool reading = false;
  bool ended = false;
};

DWORD milliseconds(std::chrono::milliseconds span) { return static_cast<DWORD>(span.count()); }

// A started child in a job object of its own, held in the probe's slot of
// the running children until it goes. Closing the job ends every process
// left in it, so the child cannot leave a process of its own behind.
//
// A child cannot leave its job, and what it starts stays in the job too, as
// the job allows no breakaway. Only where this program itself runs in a job
// that refuses a job inside it does the child run without one, as libuv
// lets its children run: then the child itself is still terminated by its
// own handle at the deadline, but what it started may outlive it. In either
// case a process that the child has others start for it, such as a service,
// is no part of the job.
class Child final {
 public:
  explicit Child(RunningChildren::Slot& slot)
      : slot(slot), job(::CreateJobObjectW(nullptr, nullptr)) {
    if (!job) throw_last_error("cannot create a job object");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                   sizeof(limits))) {
      throw_last_error("cannot create a job object");
    }
  }

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Whatever leaves the probe, an error too, the child has ended before its
  // handles close, also where it runs without a job, whose closing would
  // end it. Then the slot lets go, before the handles that its kill uses
  // close.
  ~Child() {
    if (process) end_and_wait();
    slot.let_go();
  }

  // Takes the suspended process into the job, which from then on may be
  // ended with all in it through the slot; on a failure other than the
  // refusal above it ends the process and throws.
  void take(HANDLE started) {
    process.reset(started);
    if (!::AssignProcessToJobObject(job.get(), process.get())) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_ACCESS_DENIED) {
        end_and_wait();
        throw std::system_error(static_cast<int>(error), std::system_category(),
                                "cannot start ping");
      }
      job.reset();
    }
    // The slot lets go before this object goes, so the kill never outlives it.
    slot.hold([this] { end(); });
  }

  HANDLE handle() const { return process.get(); }

  // Ends the job with all in it, and the child itself, in the job or not.
  void end() const {
    if (job) ::TerminateJobObject(job.get(), 1);
    ::TerminateProcess(process.get(), 1);
  }

  // Ends the child and waits until it has ended, collect_limit at most.
  void end_and_wait() const {
    end();
    ::WaitForSingleObject(process.get(), milliseconds(RunningChildren::collect_limit));
  }

 private:
  RunningChildren::Slot& slot;
  Handle job;
  Handle process;
};

DWORD milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}

// The handle list limits each child to the handles named in it. On top of
// that, a probe makes its handles inheritable only under this lock and closes
// them before letting go, so at most one probe's handles are inheritable at a
// time, and only while its own child starts.
std::mutex inheritable_handles;

}  // namespace

bool run_succeeds_within(const std::vector<std::string>& args, std::chrono::milliseconds limit,
                         std::string_view required_output) {
  RunningChildren::Slot slot(running_children());
  // The probes have been ended: none may start a child.
  if (!slot.admitted()) return false;
  std::wstring command_line;
  for (const std::string& arg : args) append_quoted(command_line, widen(arg));
  const std::wstring program = find_on_path(widen(args.at(0)));

  OutputPipe out;
  OutputPipe err;
  Child child(slot);
  PROCESS_INFORMATION started{};
  {
    std::lock_guard lock(inheritable_handles);
    Handle nul = open_inheritable(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    Handle out_end = out.open_writing_end();
    Handle err_end = err.open_writing_end();
    HANDLE inherited[] = {nul.get(), out_end.get(), err_end.get()};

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
    startup.StartupInfo.hStdOutput = out_end.get();
    startup.StartupInfo.hStdError = err_end.get();
    startup.lpAttributeList = list;

    // Suspended until it is in the job, so that nothing it starts escapes it.
    // Under load Wine now and then fails to bring a new process up and says
    // ERROR_INTERNAL_ERROR, where the same start a moment later succeeds: that
    // one error is tried again, twice at most, before the probe gives it up.
    for (int attempt = 1;; ++attempt) {
      if (::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                           EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED | CREATE_NO_WINDOW |
                               CREATE_UNICODE_ENVIRONMENT,
                           nullptr, nullptr, &startup.StartupInfo, &started)) {
        break;
      }
      if (::GetLastError() != ERROR_INTERNAL_ERROR || attempt == 3) {
        throw_last_error("cannot start ping");
      }
    }
  }
  Handle thread(started.hThread);
  child.take(started.hProcess);
  if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const DWORD error = ::GetLastError();
    child.end_and_wait();
    throw std::system_error(static_cast<int>(error), std::system_category(), "cannot start ping");
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;

  StreamSearch output(required_output);
  bool exited = false;
  DWORD exit_code = 1;
  for (;;) {
    out.drain(&output);
    err.drain();
    if (!exited && ::WaitForSingleObject(child.handle(), 0) == WAIT_OBJECT_0) {
      exited = true;
      if (!::GetExitCodeProcess(child.handle(), &exit_code)) exit_code = 1;
    }
    // Once the child has ended, its output may still be on the way to us.
    if (exited && (exit_code != 0 || output.found() || out.has_ended())) {
      return exit_code == 0 && output.found();
    }

    std::array<HANDLE, 3> watched;
    DWORD count = 0;
    if (!out.has_ended()) watched[count++] = out.read_done();
    if (!err.has_ended()) watched[count++] = err.read_done();
    if (!exited) watched[count++] = child.handle();
    DWORD woke =
        ::WaitForMultipleObjects(count, watched.data(), FALSE, milliseconds_until(deadline));
    if (woke == WAIT_FAILED) throw_last_error("cannot wait for ping");
    // A child that writes without pause has a read finished at every wait.
    if (woke == WAIT_TIMEOUT || std::chrono::steady_clock::now() >= deadline) {
      child.end_and_wait();
      return false;
    }
  }
}

std::string operating_system_name() { return "Windows"; }
