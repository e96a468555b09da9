// The host probe against the fake ping: what reaches the command, how its
// end is judged, and that nothing of it outlives the call.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <system_error>
#include <vector>

#include "brimholt.h"
#include "child_process.h"
#include "fake_ping_fixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

int open_descriptor_count() {
  return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

}  // namespace

TEST(PingOptions, WindowsAloneGetsDashNAndNeedsAnEchoReplyLine) {
  struct Case {
    std::string system, option, marker;
  };
  const std::vector<Case> cases = {{"Windows", "-n", "TTL="}, {"WINDOWS", "-n", "TTL="},
                                   {"windows", "-n", "TTL="}, {"Linux", "-c", ""},
                                   {"Darwin", "-c", ""},      {"FreeBSD", "-c", ""},
                                   {"Windows NT", "-c", ""},  {"", "-c", ""}};
  for (const auto& [system, option, marker] : cases) {
    EXPECT_EQ(Brimholt::count_option(system), option) << system;
    EXPECT_EQ(Brimholt::echo_reply_marker(system), marker) << system;
  }
}

using ProbeTest = FakePingTest;

TEST_F(ProbeTest, AddressReachesPingAsOneUnchangedArgumentWithoutAShell) {
  const std::string marker = fake_ping.folder + "/shell-ran";
  const std::vector<std::string> addresses = {"127.0.0.1",
                                              "a b\tc",
                                              "x; touch " + marker,
                                              "$(touch " + marker + ")",
                                              "`touch " + marker + "`",
                                              "'quoted' \"double\"",
                                              "* ? [a]",
                                              "10.0.0..1",
                                              ""};
  for (const std::string& address : addresses) {
    fs::remove_all(fake_ping.folder + "/log");
    fs::create_directory(fake_ping.folder + "/log");
    Brimholt::ping(address);
    const std::vector<FakePingRun> logged = fake_ping.runs();
    ASSERT_EQ(logged.size(), 1u) << address;
    EXPECT_EQ(logged[0].args, (std::vector<std::string>{"ping", "-c", "1", address}));
  }
  EXPECT_FALSE(fs::exists(marker));
}

// Here the output is not judged: iputils' ping exits with 0 only after an echo reply.
TEST_F(ProbeTest, OnlyExitStatusZeroMeansTheHostAnswered) {
  const std::vector<std::pair<std::string, bool>> cases = {{"exit=0", true},
                                                           {"exit=1", false},
                                                           {"exit=2", false},
                                                           {"exit=255", false},
                                                           {"signal=9", false},
                                                           {"signal=15 exit=0", false},
                                                           {"exit=0 delay=300", true},
                                                           {"exit=0 flood=1000000", true},
                                                           {"say=reply exit=1", false},
                                                           {"say=unreachable exit=0", true}};
  for (const auto& [behaviour, answered] : cases) {
    fake_ping.plan("* " + behaviour);
    EXPECT_EQ(Brimholt::ping("10.0.0.1"), answered) << behaviour;
  }
}

// As the Windows probe asks it: exit status 0 within the limit and the text on
// standard output, found even after a megabyte of other output.
TEST_F(ProbeTest, RequiredOutputMustComeOnStandardOutputBeforeTheLimit) {
  const std::vector<std::pair<std::string, bool>> cases = {{"say=reply exit=0", true},
                                                           {"say=unreachable exit=0", false},
                                                           {"say=ttl_expired exit=0", false},
                                                           {"say=reply exit=1", false},
                                                           {"exit=0", false},
                                                           {"flood=1000000 say=reply exit=0", true},
                                                           {"flood=1000000 exit=0", false},
                                                           {"delay=10000 say=reply exit=0", false}};
  for (const auto& [behaviour, answered] : cases) {
    fake_ping.plan("* " + behaviour);
    EXPECT_EQ(run_succeeds_within({"ping", "-n", "1", "10.0.0.1"}, 1s, "TTL="), answered)
        << behaviour;
  }
}

TEST_F(ProbeTest, ChildStillRunningAtOneSecondIsKilledAndCollected) {
  fake_ping.plan("* exit=0 delay=10000 ignore_term");
  const int descriptors_before = open_descriptor_count();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Brimholt::ping("10.0.0.1"));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 5s);  // killed, not waited out

  const std::vector<FakePingRun> logged = fake_ping.runs();
  ASSERT_EQ(logged.size(), 1u);
  // Reaped: not even a zombie is left with that process id.
  EXPECT_EQ(kill(logged[0].pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(open_descriptor_count(), descriptors_before);
}

TEST_F(ProbeTest, ConcurrentChildrenHoldOnlyTheirOwnStandardStreams) {
  fake_ping.plan("* exit=0 delay=300");
  std::vector<std::future<bool>> probes;
  for (int i = 1; i <= 50; ++i) {
    probes.push_back(std::async(std::launch::async,
                                [i] { return Brimholt::ping("10.0.0." + std::to_string(i)); }));
  }
  for (auto& probe : probes) EXPECT_TRUE(probe.get());
  const std::vector<FakePingRun> logged = fake_ping.runs();
  ASSERT_EQ(logged.size(), 50u);
  for (const FakePingRun& run : logged) {
    EXPECT_EQ(run.open_fds, (std::vector<int>{0, 1, 2})) << run.args.back();
  }
}

TEST_F(ProbeTest, NothingThePingWritesReachesTheProgramsOwnStreams) {
  fake_ping.plan("* exit=0 flood=200000");
  const std::string captured = fake_ping.folder + "/captured";
  FILE* sink = fopen(captured.c_str(), "w");
  ASSERT_NE(sink, nullptr);
  const int saved_out = dup(1);
  const int saved_err = dup(2);
  dup2(fileno(sink), 1);
  dup2(fileno(sink), 2);
  const bool answered = Brimholt::ping("10.0.0.1");
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  fclose(sink);
  EXPECT_TRUE(answered);
  EXPECT_EQ(fs::file_size(captured), 0u);
}

TEST_F(ProbeTest, PingThatCannotStartIsAnErrorNotAnAnswer) {
  fake_ping.hide();
  const std::string hidden = fake_ping.folder + "/empty";
  const std::vector<std::pair<std::string, std::errc>> cases = {
      {"none", std::errc::no_such_file_or_directory},
      {"not executable", std::errc::permission_denied}};
  for (const auto& [ping_on_path, error] : cases) {
    if (ping_on_path == "not executable") std::ofstream(hidden + "/ping") << "#!/bin/sh\nexit 0\n";
    try {
      Brimholt::ping("10.0.0.1");
      ADD_FAILURE() << ping_on_path << ": expected the failed start to leave the probe";
    } catch (const std::system_error& failure) {
      EXPECT_EQ(failure.code(), error) << ping_on_path;
    }
  }
}

TEST_F(ProbeTest, AddressThatPingWouldReadAsAnOptionIsNeverProbed) {
  fake_ping.plan("* exit=0");
  for (const std::string address : {"-c", "--help", "-i 0.001 127.0.0.1"}) {
    EXPECT_FALSE(Brimholt::ping(address)) << address;
  }
  EXPECT_TRUE(fake_ping.runs().empty());
}
