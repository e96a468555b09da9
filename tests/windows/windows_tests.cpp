// The host probe and a sweep on Windows, with the fake ping.exe beside this
// program (bin\ping.exe) or in System32.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "brimholt.h"
#include "child_process.h"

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
    set_environment(L"PATH", fake_ping.parent_path().wstring() + L";" + saved_path.value_or(L""));
    set_environment(L"FAKE_PING_PLAN", (scratch / "plan").wstring());
    set_environment(L"FAKE_PING_LOG", (scratch / "log").wstring());
  }

  void TearDown() override {
    set_environment(L"PATH", saved_path);
    set_environment(L"FAKE_PING_PLAN", std::nullopt);
    set_environment(L"FAKE_PING_LOG", std::nullopt);
    fs::remove_all(scratch);
  }

  void plan(const std::string& lines) { std::ofstream(scratch / "plan") << lines << '\n'; }

  // The argument vector of each fake ping run so far, by process id.
  std::map<DWORD, Args> runs() const {
    std::map<DWORD, Args> result;
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch / "log")) {
      std::ifstream in(entry.path(), std::ios::binary);
      Args args;
      for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
      result[static_cast<DWORD>(std::stoul(entry.path().stem().string()))] = args;
    }
    return result;
  }

  fs::path scratch;
  const std::optional<std::wstring> saved_path = environment(L"PATH");
};

TEST(WindowsSystem, CountOptionIsDashN) {
  EXPECT_EQ(operating_system_name(), "Windows");
  EXPECT_EQ(Brimholt::count_option(operating_system_name()), "-n");
}

class Arguments : public FakePing, public ::testing::WithParamInterface<std::string> {};

TEST_P(Arguments, ReachPingUnchanged) {
  plan("* exit=0");
  ASSERT_TRUE(Brimholt::ping(GetParam()));
  const std::map<DWORD, Args> logged = runs();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged.begin()->second, (Args{"ping", "-n", "1", GetParam()}));
}

INSTANTIATE_TEST_SUITE_P(Quoting, Arguments,
                         ::testing::Values("127.0.0.1", "", "with blank", "tab\there", "say \"hi\"",
                                           "\"", "\"\"", "back\\slash", "trailing\\",
                                           "two trailing\\\\", "\\\\server\\share\\",
                                           "blank and trailing \\",
                                           "backslashes before quote\\\\\"x",
                                           "a;b&c|d^e%PATH%<f>(g)", "caf\xc3\xa9 \xe4\xb8\xad"));

struct ExitCase {
  unsigned long code;
  bool answered;
};

class ExitCode : public FakePing, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitCode, AloneDecides) {
  plan("* exit=" + std::to_string(GetParam().code));
  EXPECT_EQ(Brimholt::ping("127.0.0.1"), GetParam().answered);
}

// 259 is STILL_ACTIVE, the code GetExitCodeProcess gives for a running process.
INSTANTIATE_TEST_SUITE_P(Codes, ExitCode,
                         ::testing::Values(ExitCase{0, true}, ExitCase{1, false},
                                           ExitCase{2, false}, ExitCase{259, false},
                                           ExitCase{0xC0000005, false}));

TEST_F(FakePing, DeadlineTerminatesAChildThatSleeps) {
  plan("* delay=10000 exit=0");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Brimholt::ping("127.0.0.1"));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(900));
  EXPECT_LT(elapsed, std::chrono::seconds(5)) << "the probe waited for the sleeping child";

  const std::map<DWORD, Args> logged = runs();
  ASSERT_EQ(logged.size(), 1u);
  HANDLE child =
      ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, logged.begin()->first);
  if (child != nullptr) {  // still known to the system, but it must have ended
    EXPECT_EQ(::WaitForSingleObject(child, 0), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(::GetExitCodeProcess(child, &code));
    EXPECT_NE(code, 0u) << "the child ran to its planned end";
    ::CloseHandle(child);
  }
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

  plan("* exit=0 flood=1000000");
  const bool answered = Brimholt::ping("127.0.0.1");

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
    plan("* exit=0 delay=100 forbid=" +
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

// The ping.exe in System32, found through the system's own PATH, answers for
// the loopback hosts. tests/windows/run has put the fake there in place of
// Wine's, which sends real echo requests.
TEST_F(FakePing, SweepFindsLoopbackHostsWithThePingInSystem32) {
  set_environment(L"PATH", saved_path);
  std::string lines;
  for (int i = 1; i <= 10; ++i) lines += "127.0.0." + std::to_string(i) + " exit=0\n";
  plan(lines);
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
  EXPECT_EQ(runs().size(), 10u);
}

}  // namespace
