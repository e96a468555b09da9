// The host probe and a sweep on Windows, with the fake ping.exe first on
// PATH (tests/fake_ping) or in System32, or the system's own ping.exe on
// loopback.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "brimholt.h"
#include "child_process.h"
#include "fake_ping_fixture.h"

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

std::optional<std::wstring> environment(const wchar_t* name) {
  DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

void set_environment(const wchar_t* name, const std::optional<std::wstring>& value) {
  ASSERT_TRUE(::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr));
}

fs::path program_folder() {
  std::wstring file(32768, L'\0');
  file.resize(::GetModuleFileNameW(nullptr, file.data(), static_cast<DWORD>(file.size())));
  return fs::path(file).parent_path();
}

const fs::path fake_ping_exe = fs::path(fake_ping_folder()) / "ping.exe";

// The fake ping started straight, without the probe's job and handle list:
// the cases that show what those prevent.
PROCESS_INFORMATION start_fake_ping(std::wstring command_line, BOOL inherit_handles,
                                    DWORD flags = CREATE_NO_WINDOW) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(fake_ping_exe.c_str(), command_line.data(), nullptr, nullptr,
                        inherit_handles, flags, nullptr, nullptr, &startup, &started)) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            "CreateProcessW of the fake ping");
  }
  return started;
}

// The shared fixture, with the process id of a run's child as Windows names it.
class FakePing : public FakePingTest {
 protected:
  fs::path scratch() const { return fake_ping.folder; }
  // The process id of the child the one run so far started, or 0.
  DWORD only_grandchild() const {
    const std::vector<FakePingRun> logged = fake_ping.runs();
    EXPECT_EQ(logged.size(), 1u);
    if (logged.size() != 1 || !logged[0].grandchild) return 0;
    return static_cast<DWORD>(*logged[0].grandchild);
  }
};

TEST(WindowsSystem, CountOptionIsDashNAndAnEchoReplyShowsTtl) {
  EXPECT_EQ(operating_system_name(), "Windows");
  EXPECT_EQ(Brimholt::count_option(operating_system_name()), "-n");
  EXPECT_EQ(Brimholt::echo_reply_marker(operating_system_name()), "TTL=");
}

class Arguments : public FakePing, public ::testing::WithParamInterface<std::string> {};

TEST_P(Arguments, ReachPingUnchanged) {
  fake_ping.plan("* say=reply exit=0");
  ASSERT_TRUE(engine.ping(GetParam()));
  const std::vector<FakePingRun> logged = fake_ping.runs();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].args, (Args{"ping", "-n", "1", GetParam()}));
}

INSTANTIATE_TEST_SUITE_P(Quoting, Arguments,
                         ::testing::Values("127.0.0.1", "", "with blank", "tab\there", "say \"hi\"",
                                           "\"", "\"\"", "back\\slash", "trailing\\",
                                           "two trailing\\\\", "\\\\server\\share\\",
                                           "blank and trailing \\",
                                           "backslashes before quote\\\\\"x",
                                           "a;b&c|d^e%PATH%<f>(g)", "caf\xc3\xa9 \xe4\xb8\xad"));

struct Outcome {
  std::string plan;
  bool answered;
};

void PrintTo(const Outcome& outcome, std::ostream* out) { *out << outcome.plan; }

class Answer : public FakePing, public ::testing::WithParamInterface<Outcome> {};

// Windows' ping exits with 0 after any reply, also one from a router that
// tells the host cannot be reached: only exit status 0 with an echo reply
// line in the output counts.
TEST_P(Answer, NeedsExitStatusZeroAndAnEchoReply) {
  fake_ping.plan("* " + GetParam().plan);
  EXPECT_EQ(engine.ping("127.0.0.1"), GetParam().answered);
}

// 259 is STILL_ACTIVE, the code GetExitCodeProcess gives for a running process.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, Answer,
    ::testing::Values(Outcome{"say=reply exit=0", true}, Outcome{"say=reply exit=1", false},
                      Outcome{"say=reply exit=2", false}, Outcome{"say=reply exit=259", false},
                      Outcome{"say=reply exit=0xC0000005", false},
                      Outcome{"say=unreachable exit=0", false},
                      Outcome{"say=ttl_expired exit=0", false}, Outcome{"exit=0", false}));

class Flood : public FakePing, public ::testing::WithParamInterface<Outcome> {};

// A megabyte on each stream neither stops the child nor hides what follows
// it: a child stalled on a full pipe would reach the limit, however long.
TEST_P(Flood, NeitherStallsTheChildNorHidesTheReply) {
  fake_ping.plan("* flood=1000000 " + GetParam().plan);
  EXPECT_EQ(engine.ping("127.0.0.1"), GetParam().answered);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, Flood,
                         ::testing::Values(Outcome{"say=reply exit=0", true},
                                           Outcome{"say=unreachable exit=0", false},
                                           Outcome{"say=reply exit=1", false}));

// A child still running at the deadline, silent or with its reply still to
// come: the gate never opens, so only the kill at the deadline ends it.
class Deadline : public FakePing, public ::testing::WithParamInterface<std::string> {};

TEST_P(Deadline, TerminatesTheChild) {
  fake_ping.plan("* gate=never " + GetParam());
  const Brimholt timed;  // with the default second
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(timed.ping("127.0.0.1"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));

  const std::vector<FakePingRun> logged = fake_ping.runs();
  ASSERT_EQ(logged.size(), 1u);
  HANDLE child = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                               static_cast<DWORD>(logged[0].pid));
  if (child != nullptr) {  // still known to the system, but it must have ended
    EXPECT_EQ(::WaitForSingleObject(child, 0), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(::GetExitCodeProcess(child, &code));
    EXPECT_NE(code, 0u) << "the child ran to its planned end";
    ::CloseHandle(child);
  }
}

INSTANTIATE_TEST_SUITE_P(StillRunning, Deadline, ::testing::Values("exit=0", "say=reply exit=0"));

// The fake starts a process of its own that sleeps without end and holds the
// fake's standard streams.
class SpawningPing : public FakePing {
 protected:
  void plan_spawning(const std::string& behaviour) { fake_ping.plan("* grandchild " + behaviour); }

  // The process that the one fake run started, opened for waiting and
  // terminating.
  HANDLE open_grandchild() const {
    const DWORD grandchild = only_grandchild();
    EXPECT_NE(grandchild, 0u) << "the fake started nothing";
    if (grandchild == 0) return nullptr;
    return ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, grandchild);
  }
};

class PingsOwnChild : public SpawningPing, public ::testing::WithParamInterface<Outcome> {};

// Whether the ping ended in time or was terminated, what it started ends too.
TEST_P(PingsOwnChild, EndsWithTheProbe) {
  plan_spawning(GetParam().plan);
  Brimholt timed;  // the default second, where the plan holds the ping
  if (GetParam().answered) timed.set_probe_limit(unreached_limit);
  EXPECT_EQ(timed.ping("127.0.0.1"), GetParam().answered);
  HANDLE grandchild = open_grandchild();
  if (grandchild == nullptr) return;  // gone already
  // Ending takes a moment; without the kill it would never come.
  EXPECT_EQ(::WaitForSingleObject(grandchild, 60000), WAIT_OBJECT_0);
  ::TerminateProcess(grandchild, 1);
  ::CloseHandle(grandchild);
}

INSTANTIATE_TEST_SUITE_P(Ends, PingsOwnChild,
                         ::testing::Values(Outcome{"say=reply exit=0", true},
                                           Outcome{"gate=never say=reply exit=0", false}));

// Started without the probe, the fake's own process goes on after the fake
// has ended: the check above is able to fail.
TEST_F(SpawningPing, ChildOutlivesAPingStartedWithoutAJob) {
  plan_spawning("exit=0");
  const PROCESS_INFORMATION started = start_fake_ping(L"ping -n 1 127.0.0.1", FALSE);
  ::WaitForSingleObject(started.hProcess, INFINITE);
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  HANDLE grandchild = open_grandchild();
  ASSERT_NE(grandchild, nullptr);
  EXPECT_EQ(::WaitForSingleObject(grandchild, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ::TerminateProcess(grandchild, 1);
  ::WaitForSingleObject(grandchild, INFINITE);
  ::CloseHandle(grandchild);
}

// Before the program restarts itself: end_probes ends every running probe's
// ping with all it started, and no probe starts one until the next sweep.
TEST_F(SpawningPing, EndProbesEndsEveryPingAtOnce) {
  // Held until the test lets go: only a kill ends these pings.
  plan_spawning("gate=held say=reply exit=0");
  std::vector<std::future<bool>> probes;
  for (int i = 1; i <= 4; ++i) {
    probes.push_back(std::async(std::launch::async, [i] {
      return run_succeeds_within({"ping", "-n", "1", "127.0.0." + std::to_string(i)},
                                 std::chrono::hours(1), "TTL=");
    }));
  }
  const bool running = wait_until([&] {
    const std::vector<FakePingRun> logged = fake_ping.runs();
    return logged.size() == 4 &&
           std::all_of(logged.begin(), logged.end(),
                       [](const FakePingRun& run) { return run.grandchild.has_value(); });
  });
  engine.end_probes();
  fake_ping.release("held");  // a ping that was missed would answer now
  ASSERT_TRUE(running);
  for (std::future<bool>& probe : probes) EXPECT_FALSE(probe.get());
  for (const FakePingRun& run : fake_ping.runs()) {
    for (const int process : {run.pid, run.grandchild.value_or(0)}) {
      HANDLE handle =
          ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(process));
      if (handle == nullptr) continue;  // gone already
      // Ending takes a moment; without the kill it would never come.
      EXPECT_EQ(::WaitForSingleObject(handle, 60000), WAIT_OBJECT_0) << run.args.back();
      ::TerminateProcess(handle, 1);
      ::CloseHandle(handle);
    }
  }
  EXPECT_FALSE(engine.ping("127.0.0.1"));
  EXPECT_EQ(fake_ping.runs().size(), 4u) << "a ping started after end_probes";
  engine.set_network_segment("127.0.0");
  EXPECT_TRUE(engine.ping("127.0.0.1"));
}

TEST_F(FakePing, ChildOutputReachesNeitherOurStreamsNorBlocksTheChild) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));
  const HANDLE saved_out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE saved_err = ::GetStdHandle(STD_ERROR_HANDLE);
  ::SetStdHandle(STD_OUTPUT_HANDLE, write_end);
  ::SetStdHandle(STD_ERROR_HANDLE, write_end);

  fake_ping.plan("* exit=0 flood=1000000 say=reply");
  const bool answered = engine.ping("127.0.0.1");

  ::SetStdHandle(STD_OUTPUT_HANDLE, saved_out);
  ::SetStdHandle(STD_ERROR_HANDLE, saved_err);
  ::CloseHandle(write_end);
  DWORD waiting = 0;
  const bool peeked = ::PeekNamedPipe(read_end, nullptr, 0, nullptr, &waiting, nullptr);
  ::CloseHandle(read_end);

  EXPECT_TRUE(answered) << "a megabyte of output stopped the child";
  EXPECT_TRUE(peeked || ::GetLastError() == ERROR_BROKEN_PIPE);
  EXPECT_EQ(waiting, 0u);
}

// An inheritable pipe of this program stands for the pipe of another probe
// running at the same moment: no child of the probe may hold it.
class HandleList : public FakePing {
 protected:
  void SetUp() override {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));
    fake_ping.plan("* say=reply exit=0 forbid=" +
                   std::to_string(reinterpret_cast<std::uintptr_t>(write_end)));
  }
  void TearDown() override {
    ::CloseHandle(read_end);
    ::CloseHandle(write_end);
  }

  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
};

// Without a handle list a child inherits the pipe and the fake ping says so:
// the check below is able to fail.
TEST_F(HandleList, FakePingSeesAnInheritedPipe) {
  const PROCESS_INFORMATION started = start_fake_ping(L"ping -n 1 127.0.0.1", TRUE);
  ::WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(started.hProcess, &code);
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  EXPECT_EQ(code, 3u);
}

TEST_F(HandleList, ConcurrentProbesHoldNoOtherHandles) {
  std::vector<std::future<bool>> probes;
  for (int i = 1; i <= 8; ++i) {
    probes.push_back(std::async(std::launch::async,
                                [this, i] { return engine.ping("127.0.0." + std::to_string(i)); }));
  }
  for (std::future<bool>& probe : probes) EXPECT_TRUE(probe.get());
  EXPECT_EQ(fake_ping.runs().size(), 8u);
}

enum class Planted { nowhere, current_directory, program_directory };

// Runs in a current directory of its own. Other tests keep the program's, as
// Wine lets a child's current directory go only some time after the child
// has ended, and the folder could not be removed.
class MissingPing : public FakePing, public ::testing::WithParamInterface<Planted> {
 protected:
  void SetUp() override {
    fs::create_directories(scratch() / "cwd");
    fs::current_path(scratch() / "cwd");
  }
  void TearDown() override { fs::current_path(saved_directory); }

  const fs::path saved_directory = fs::current_path();
};

TEST_P(MissingPing, GivesTheStartErrorAndRunsNoPlantedPing) {
  fake_ping.plan("* exit=0");
  fs::path planted;
  if (GetParam() == Planted::current_directory) planted = fs::current_path() / "ping.exe";
  if (GetParam() == Planted::program_directory) planted = program_folder() / "ping.exe";
  if (!planted.empty()) {
    fs::copy_file(fake_ping_exe, planted, fs::copy_options::overwrite_existing);
  }
  // Only a folder without ping, and a relative entry that names the current one.
  set_environment(L"PATH", (scratch() / "empty").wstring() + L";.;");

  try {
    engine.ping("127.0.0.1");
    ADD_FAILURE() << "the probe gave a result without a ping on PATH";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()));
  }
  if (!planted.empty()) fs::remove(planted);
  EXPECT_TRUE(fake_ping.runs().empty()) << "a ping.exe outside PATH ran";
}

INSTANTIATE_TEST_SUITE_P(Places, MissingPing,
                         ::testing::Values(Planted::nowhere, Planted::current_directory,
                                           Planted::program_directory));

// A job for a process of this test's, which it ends with all in it when the
// handle closes.
HANDLE make_job() {
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  EXPECT_TRUE(job && ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                               sizeof(limits)));
  return job;
}

// Starts `program` with `arguments` suspended inside `job`, lets it run and
// gives its exit status, or nothing when it did not end within ten minutes.
std::optional<DWORD> run_inside(HANDLE job, const fs::path& program, std::wstring arguments) {
  std::wstring command_line = L"\"" + program.wstring() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED, nullptr, nullptr, &startup, &started)) {
    ADD_FAILURE() << "cannot start " << program;
    return std::nullopt;
  }
  EXPECT_TRUE(::AssignProcessToJobObject(job, started.hProcess));
  ::ResumeThread(started.hThread);
  std::optional<DWORD> status;
  if (::WaitForSingleObject(started.hProcess, 600000) == WAIT_OBJECT_0) {
    DWORD code = 0;
    if (::GetExitCodeProcess(started.hProcess, &code)) status = code;
  }
  ::TerminateProcess(started.hProcess, 1);
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return status;
}

// Run where the program itself is in a job, as under some service managers
// and CI runners, the probe tests pass as well: where that job refuses a job
// inside it, each ping runs without one and is still terminated at the
// deadline by its own handle.
TEST(InsideAJob, ProbesAnswerAndEndAtTheDeadline) {
  HANDLE job = make_job();
  const std::optional<DWORD> status = run_inside(
      job, program_folder() / "brimholt_windows_tests.exe",
      L"--gtest_filter=*/Answer.*:*/Deadline.*:HandleList.Concurrent*:AllocationFailureTest.*");
  ::CloseHandle(job);
  EXPECT_EQ(status, std::optional<DWORD>(0));
}

// Says whether this system lets a process in one job into another, which
// tells whether the test above met the refusal.
TEST(InsideAJob, NoteWhetherJobsNest) {
  HANDLE outer = make_job();
  HANDLE inner = make_job();
  const PROCESS_INFORMATION started =
      start_fake_ping(L"ping --sleep", FALSE, CREATE_SUSPENDED | CREATE_NO_WINDOW);
  ASSERT_TRUE(::AssignProcessToJobObject(outer, started.hProcess));
  const bool nested = ::AssignProcessToJobObject(inner, started.hProcess);
  const DWORD error = nested ? 0 : ::GetLastError();
  ::TerminateProcess(started.hProcess, 1);
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  ::CloseHandle(inner);
  ::CloseHandle(outer);
  RecordProperty("jobs_nest", nested ? "yes" : "no");
  if (nested) std::cout << "jobs nest here\n";
  if (!nested) std::cout << "jobs do not nest here, error " << error << '\n';
  EXPECT_TRUE(nested || error == ERROR_ACCESS_DENIED) << error;
}

// A sweep of 127.0.0.1 to 127.0.0.10 probes each once, reports every step, and
// finds all.
void sweep_finds_loopback_hosts(Brimholt& scanner) {
  scanner.set_network_segment("127.0.0");
  scanner.is_running = true;
  scanner.scan_range(1, 10);

  std::multiset<std::string> probed;
  std::set<double> percents;
  while (std::optional<ProgressReport> report = scanner.current_ip_queue.take()) {
    probed.insert(report->ip);
    percents.insert(report->percent);
  }
  std::multiset<std::string> found;
  while (std::optional<std::string> ip = scanner.result_queue.take()) found.insert(*ip);

  std::multiset<std::string> hosts;
  std::set<double> expected_percents;
  for (int i = 1; i <= 10; ++i) {
    hosts.insert("127.0.0." + std::to_string(i));
    expected_percents.insert(static_cast<double>(i - 1) / 10 * 100);
  }
  EXPECT_EQ(probed, hosts);
  EXPECT_EQ(percents, expected_percents);
  EXPECT_EQ(found, hosts);
}

// The ping.exe in System32, found through the system's own PATH, answers for
// the loopback hosts. tests/windows/run has put the fake there in place of
// Wine's, which sends real echo requests.
TEST_F(FakePing, SweepFindsLoopbackHostsWithThePingInSystem32) {
  set_environment(L"PATH", fs::path(fake_ping.original_path()).wstring());
  std::string lines;
  for (int i = 1; i <= 10; ++i) lines += "127.0.0." + std::to_string(i) + " say=reply exit=0\n";
  fake_ping.plan(lines);
  sweep_finds_loopback_hosts(engine);
  EXPECT_EQ(fake_ping.runs().size(), 10u);
}

// The system's own ping.exe, for loopback hosts only. Under Wine,
// tests/windows/run puts the fake in place of Wine's ping.exe, so that no
// other test can send a packet, and keeps Wine's own in the folder
// BRIMHOLT_SYSTEM_PING_DIR.
class SystemPing : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::optional<std::wstring> folder = environment(L"BRIMHOLT_SYSTEM_PING_DIR");
    if (folder) set_environment(L"PATH", *folder);
  }
  void TearDown() override { set_environment(L"PATH", saved_path); }

  const std::optional<std::wstring> saved_path = environment(L"PATH");
};

// Wine's ping answers for the loopback hosts with an echo reply line.
TEST_F(SystemPing, FindsLoopbackHosts) {
  Brimholt scanner;
  scanner.set_probe_limit(unreached_limit);
  sweep_finds_loopback_hosts(scanner);
}

}  // namespace
