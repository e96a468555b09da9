// The host probe and a sweep on Windows, with the fake ping.exe beside this
// program (bin\ping.exe) or in System32, or the system's own ping.exe on
// loopback.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "brimholt.h"
#include "child_process.h"
#include "plan.h"
#include "wait_until.h"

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

const fs::path fake_ping = program_folder() / "bin" / "ping.exe";

// Gives each test a scratch folder and the fake ping first on PATH with a plan
// and a log folder; all is put back after.
class FakePing : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh folder: process ids repeat soon under Wine, and a folder of an
    // earlier run may still be there.
    static int count = 0;
    do {
      scratch = fs::temp_directory_path() / ("brimholt-" + std::to_string(::GetCurrentProcessId()) +
                                             "-" + std::to_string(++count));
    } while (!fs::create_directory(scratch));
    fs::create_directory(scratch / "log");
    fs::create_directory(scratch / "gates");
    set_environment(L"PATH", fake_ping.parent_path().wstring() + L";" + saved_path.value_or(L""));
    set_environment(L"FAKE_PING_PLAN", (scratch / "plan").wstring());
    set_environment(L"FAKE_PING_GATES", (scratch / "gates").wstring());
    set_environment(L"FAKE_PING_LOG", (scratch / "log").wstring());
  }

  void TearDown() override {
    set_environment(L"PATH", saved_path);
    set_environment(L"FAKE_PING_PLAN", std::nullopt);
    set_environment(L"FAKE_PING_GATES", std::nullopt);
    set_environment(L"FAKE_PING_LOG", std::nullopt);
    fs::remove_all(scratch);
  }

  // Throws std::invalid_argument for a plan the fake would refuse.
  void plan(const std::string& lines) {
    std::istringstream check(lines);
    read_plan(check, "", windows_fake_keys);
    std::ofstream(scratch / "plan") << lines << '\n';
  }

  // Lets every run waiting at the gate `name` go on, and every later one pass.
  void release(const std::string& name) { std::ofstream(scratch / "gates" / name); }

  // What each fake ping run so far logged. Wine reuses process ids: two runs
  // may have the same.
  struct Run {
    DWORD pid;
    Args args;
    // The process id of the child it started, or 0.
    DWORD grandchild;
  };
  std::vector<Run> runs() const {
    std::vector<Run> result;
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch / "log")) {
      if (entry.path().extension() != ".args") continue;
      Run run{static_cast<DWORD>(std::stoul(entry.path().stem().string())), {}, 0};
      std::ifstream in(entry.path(), std::ios::binary);
      for (std::string arg; std::getline(in, arg, '\0');) run.args.push_back(arg);
      fs::path grandchild = entry.path();
      std::ifstream(grandchild.replace_extension(".grandchild")) >> run.grandchild;
      result.push_back(run);
    }
    return result;
  }

  fs::path scratch;
  const std::optional<std::wstring> saved_path = environment(L"PATH");
};

TEST(WindowsSystem, CountOptionIsDashNAndAnEchoReplyShowsTtl) {
  EXPECT_EQ(operating_system_name(), "Windows");
  EXPECT_EQ(Brimholt::count_option(operating_system_name()), "-n");
  EXPECT_EQ(Brimholt::echo_reply_marker(operating_system_name()), "TTL=");
}

class Arguments : public FakePing, public ::testing::WithParamInterface<std::string> {};

TEST_P(Arguments, ReachPingUnchanged) {
  plan("* say=reply exit=0");
  ASSERT_TRUE(Brimholt::ping(GetParam()));
  const std::vector<Run> logged = runs();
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
  plan("* " + GetParam().plan);
  EXPECT_EQ(Brimholt::ping("127.0.0.1"), GetParam().answered);
}

// 259 is STILL_ACTIVE, the code GetExitCodeProcess gives for a running process.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, Answer,
    ::testing::Values(Outcome{"say=reply exit=0", true}, Outcome{"say=reply exit=1", false},
                      Outcome{"say=reply exit=2", false}, Outcome{"say=reply exit=259", false},
                      Outcome{"say=reply exit=0xC0000005", false},
                      Outcome{"say=unreachable exit=0", false},
                      Outcome{"say=ttl_expired exit=0", false}, Outcome{"exit=0", false}));

// The probe as Brimholt::ping runs it, but with time enough for megabytes to
// pass through Wine's pipes on a busy machine. A child stalled on a full pipe
// would still reach the limit.
bool probe_unhurried(const std::string& ip) {
  return run_succeeds_within({"ping", "-n", "1", ip}, std::chrono::seconds(60),
                             Brimholt::echo_reply_marker(operating_system_name()));
}

class Flood : public FakePing, public ::testing::WithParamInterface<Outcome> {};

// A megabyte on each stream neither stops the child nor hides what follows it.
TEST_P(Flood, NeitherStallsTheChildNorHidesTheReply) {
  plan("* flood=1000000 " + GetParam().plan);
  EXPECT_EQ(probe_unhurried("127.0.0.1"), GetParam().answered);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, Flood,
                         ::testing::Values(Outcome{"say=reply exit=0", true},
                                           Outcome{"say=unreachable exit=0", false},
                                           Outcome{"say=reply exit=1", false}));

// A child still running at the deadline, silent or with its reply still to
// come: the gate never opens, so only the kill at the deadline ends it.
class Deadline : public FakePing, public ::testing::WithParamInterface<std::string> {};

TEST_P(Deadline, TerminatesTheChild) {
  plan("* gate=never " + GetParam());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Brimholt::ping("127.0.0.1"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));

  const std::vector<Run> logged = runs();
  ASSERT_EQ(logged.size(), 1u);
  HANDLE child =
      ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, logged[0].pid);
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
  void plan_spawning(const std::string& behaviour) { plan("* grandchild " + behaviour); }

  // The process that the one fake run started, opened for waiting and
  // terminating.
  HANDLE open_grandchild() const {
    const std::vector<Run> logged = runs();
    EXPECT_EQ(logged.size(), 1u);
    if (logged.empty()) return nullptr;
    const DWORD grandchild = logged[0].grandchild;
    EXPECT_NE(grandchild, 0u) << "the fake started nothing";
    if (grandchild == 0) return nullptr;
    return ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, grandchild);
  }
};

class PingsOwnChild : public SpawningPing, public ::testing::WithParamInterface<Outcome> {};

// Whether the ping ended in time or was terminated, what it started ends too.
TEST_P(PingsOwnChild, EndsWithTheProbe) {
  plan_spawning(GetParam().plan);
  EXPECT_EQ(Brimholt::ping("127.0.0.1"), GetParam().answered);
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
  std::wstring command_line = L"ping -n 1 127.0.0.1";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(::CreateProcessW(fake_ping.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                               CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started));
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
    const std::vector<Run> logged = runs();
    return logged.size() == 4 && std::all_of(logged.begin(), logged.end(),
                                             [](const Run& run) { return run.grandchild != 0; });
  });
  Brimholt engine;
  engine.end_probes();
  release("held");  // a ping that was missed would answer now
  ASSERT_TRUE(running);
  for (std::future<bool>& probe : probes) EXPECT_FALSE(probe.get());
  for (const Run& run : runs()) {
    for (const DWORD process : {run.pid, run.grandchild}) {
      HANDLE handle = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, process);
      if (handle == nullptr) continue;  // gone already
      // Ending takes a moment; without the kill it would never come.
      EXPECT_EQ(::WaitForSingleObject(handle, 60000), WAIT_OBJECT_0) << run.args.back();
      ::TerminateProcess(handle, 1);
      ::CloseHandle(handle);
    }
  }
  EXPECT_FALSE(Brimholt::ping("127.0.0.1"));
  EXPECT_EQ(runs().size(), 4u) << "a ping started after end_probes";
  engine.set_network_segment("127.0.0");
  EXPECT_TRUE(Brimholt::ping("127.0.0.1"));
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

  plan("* exit=0 flood=1000000 say=reply");
  const bool answered = probe_unhurried("127.0.0.1");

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
    FakePing::SetUp();
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));
    plan("* say=reply exit=0 forbid=" +
         std::to_string(reinterpret_cast<std::uintptr_t>(write_end)));
  }
  void TearDown() override {
    ::CloseHandle(read_end);
    ::CloseHandle(write_end);
    FakePing::TearDown();
  }

  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
};

// Without a handle list a child inherits the pipe and the fake ping says so:
// the check below is able to fail.
TEST_F(HandleList, FakePingSeesAnInheritedPipe) {
  std::wstring command_line = L"ping -n 1 127.0.0.1";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(::CreateProcessW(fake_ping.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                               CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started));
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
    probes.push_back(
        std::async(std::launch::async, Brimholt::ping, "127.0.0." + std::to_string(i)));
  }
  for (std::future<bool>& probe : probes) EXPECT_TRUE(probe.get());
  EXPECT_EQ(runs().size(), 8u);
}

enum class Planted { nowhere, current_directory, program_directory };

// Runs in a current directory of its own. Other tests keep the program's, as
// Wine lets a child's current directory go only some time after the child
// has ended, and the folder could not be removed.
class MissingPing : public FakePing, public ::testing::WithParamInterface<Planted> {
 protected:
  void SetUp() override {
    FakePing::SetUp();
    fs::create_directories(scratch / "cwd");
    fs::current_path(scratch / "cwd");
  }
  void TearDown() override {
    fs::current_path(saved_directory);
    FakePing::TearDown();
  }

  const fs::path saved_directory = fs::current_path();
};

TEST_P(MissingPing, GivesTheStartErrorAndRunsNoPlantedPing) {
  plan("* exit=0");
  fs::path planted;
  if (GetParam() == Planted::current_directory) planted = fs::current_path() / "ping.exe";
  if (GetParam() == Planted::program_directory) planted = program_folder() / "ping.exe";
  if (!planted.empty()) fs::copy_file(fake_ping, planted, fs::copy_options::overwrite_existing);
  // Only a folder without ping, and a relative entry that names the current one.
  fs::create_directories(scratch / "empty");
  set_environment(L"PATH", (scratch / "empty").wstring() + L";.;");

  try {
    Brimholt::ping("127.0.0.1");
    ADD_FAILURE() << "the probe gave a result without a ping on PATH";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()));
  }
  if (!planted.empty()) fs::remove(planted);
  EXPECT_TRUE(runs().empty()) << "a ping.exe outside PATH ran";
}

INSTANTIATE_TEST_SUITE_P(Places, MissingPing,
                         ::testing::Values(Planted::nowhere, Planted::current_directory,
                                           Planted::program_directory));

// A sweep of 127.0.0.1 to 127.0.0.10 probes each once, reports every step, and
// finds all.
void sweep_finds_loopback_hosts() {
  Brimholt scanner;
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
  set_environment(L"PATH", saved_path);
  std::string lines;
  for (int i = 1; i <= 10; ++i) lines += "127.0.0." + std::to_string(i) + " say=reply exit=0\n";
  plan(lines);
  sweep_finds_loopback_hosts();
  EXPECT_EQ(runs().size(), 10u);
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
TEST_F(SystemPing, FindsLoopbackHosts) { sweep_finds_loopback_hosts(); }

}  // namespace
