// The host probe against the fake ping: what reaches the command, how its
// end is judged, and that nothing of it outlives the call.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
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

// Neither ended nor gone: a process that has ended but waits to be
// collected runs no more.
bool is_alive(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(file, stat)) return false;
  const std::size_t end_of_command = stat.rfind(')');
  const char state = end_of_command + 2 < stat.size() ? stat[end_of_command + 2] : 'X';
  return state != 'Z' && state != 'X';
}

// Forgets the runs so far.
void fresh_log(const FakePing& fake_ping) {
  fs::remove_all(fake_ping.folder + "/log");
  fs::create_directory(fake_ping.folder + "/log");
}

template <typename Result>
bool is_ready(const std::future<Result>& future) {
  return future.wait_for(0s) == std::future_status::ready;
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
    fresh_log(fake_ping);
    engine.ping(address);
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
                                                           {"say=reply exit=1", false},
                                                           {"say=unreachable exit=0", true}};
  for (const auto& [behaviour, answered] : cases) {
    fake_ping.plan("* " + behaviour);
    EXPECT_EQ(engine.ping("10.0.0.1"), answered) << behaviour;
  }
}

TEST_F(ProbeTest, AnswerThatTakesAWhileStillCounts) {
  fake_ping.plan("* gate=answer exit=0");
  auto probe = std::async(std::launch::async, [] {
    return run_succeeds_within({"ping", "-c", "1", "10.0.0.1"}, unreached_limit);
  });
  const bool started = wait_until([&] { return fake_ping.run_count() == 1; });
  fake_ping.release("answer");
  ASSERT_TRUE(started);
  EXPECT_TRUE(probe.get());
}

// As the Windows probe asks it: exit status 0 and the text on standard
// output, found even after a megabyte of other output.
TEST_F(ProbeTest, RequiredOutputMustComeOnStandardOutput) {
  const std::vector<std::pair<std::string, bool>> cases = {{"say=reply exit=0", true},
                                                           {"say=unreachable exit=0", false},
                                                           {"say=ttl_expired exit=0", false},
                                                           {"say=reply exit=1", false},
                                                           {"exit=0", false},
                                                           {"flood=1000000 say=reply exit=0", true},
                                                           {"flood=1000000 exit=0", false}};
  for (const auto& [behaviour, answered] : cases) {
    fake_ping.plan("* " + behaviour);
    EXPECT_EQ(run_succeeds_within({"ping", "-n", "1", "10.0.0.1"}, unreached_limit, "TTL="),
              answered)
        << behaviour;
  }
}

// Never released: only a kill at the limit ends these runs, whether they
// ignore SIGTERM or every signal, move out of the group they were started in,
// or leave a daemon holding their streams.
TEST_F(ProbeTest, ChildStillRunningAtTheLimitIsKilledAndCollectedWhateverItDoes) {
  Brimholt timed;  // with the default limit of one second
  for (const std::string behaviour : {"ignore_term", "ignore_signals", "leave_group",
                                      "leave_group ignore_signals", "daemonize"}) {
    fresh_log(fake_ping);
    fake_ping.plan("* gate=never exit=0 " + behaviour);
    const int descriptors_before = open_descriptor_count();
    const auto start = std::chrono::steady_clock::now();
    auto probe = std::async(std::launch::async, [&] { return timed.ping("10.0.0.1"); });
    const bool returned = wait_until([&] { return is_ready(probe); });
    const std::vector<FakePingRun> logged = fake_ping.runs();
    ASSERT_EQ(logged.size(), 1u) << behaviour;
    if (!returned) {
      ADD_FAILURE() << behaviour << ": the probe did not end at its limit";
      kill(logged[0].pid, SIGKILL);  // so that the probe can end
    }
    EXPECT_FALSE(probe.get()) << behaviour;
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s) << behaviour;
    // Reaped: not even a zombie is left with that process id.
    EXPECT_EQ(kill(logged[0].pid, 0), -1) << behaviour;
    EXPECT_EQ(errno, ESRCH) << behaviour;
    EXPECT_EQ(open_descriptor_count(), descriptors_before) << behaviour;
    // A daemon left the child's session: nothing of the probe's can reach it.
    if (logged[0].grandchild) kill(*logged[0].grandchild, SIGKILL);
  }
}

// A daemon that holds the ping's streams after the ping has ended neither
// holds the probe nor hides the ping's answer.
TEST_F(ProbeTest, DaemonHoldingThePingsStreamsDoesNotHoldTheProbe) {
  for (const auto& [behaviour, answered] :
       std::vector<std::pair<std::string, bool>>{{"exit=0", true}, {"exit=1", false}}) {
    fresh_log(fake_ping);
    fake_ping.plan("* daemonize " + behaviour);
    auto probe = std::async(std::launch::async, [&] { return engine.ping("10.0.0.1"); });
    const bool returned = wait_until([&] { return is_ready(probe); });
    const std::vector<FakePingRun> logged = fake_ping.runs();
    ASSERT_EQ(logged.size(), 1u) << behaviour;
    ASSERT_TRUE(logged[0].grandchild) << behaviour;
    const int daemon = *logged[0].grandchild;
    EXPECT_TRUE(is_alive(daemon)) << behaviour << ": the fake started no lasting daemon";
    kill(daemon, SIGKILL);  // which ends the probe too, if it was held
    EXPECT_TRUE(returned) << behaviour << ": the probe waited for the daemon";
    EXPECT_EQ(probe.get(), answered) << behaviour;
  }
}

TEST_F(ProbeTest, WhatThePingStartedEndsWithTheProbe) {
  struct Case {
    std::string behaviour;
    std::chrono::milliseconds limit;
    bool answered;
  };
  for (const auto& [behaviour, limit, answered] :
       {Case{"grandchild exit=0", unreached_limit, true},
        Case{"grandchild gate=never exit=0", Brimholt::default_probe_limit, false}}) {
    fresh_log(fake_ping);
    fake_ping.plan("* " + behaviour);
    EXPECT_EQ(run_succeeds_within({"ping", "-c", "1", "10.0.0.1"}, limit), answered) << behaviour;
    const std::vector<FakePingRun> logged = fake_ping.runs();
    ASSERT_EQ(logged.size(), 1u) << behaviour;
    ASSERT_TRUE(logged[0].grandchild) << behaviour;
    const int grandchild = *logged[0].grandchild;
    // Killed before the probe returned; the kernel ends it a moment later.
    EXPECT_TRUE(wait_until([&] { return !is_alive(grandchild); })) << behaviour;
    kill(grandchild, SIGKILL);  // nothing is left behind when the check failed
  }
}

TEST_F(ProbeTest, ConcurrentChildrenHoldOnlyTheirOwnStandardStreams) {
  // All fifty wait until every one has started, so that each starts while
  // the pipes of many others are open in this program.
  fake_ping.plan("* gate=all_started exit=0");
  std::vector<std::future<bool>> probes;
  for (int i = 1; i <= 50; ++i) {
    probes.push_back(std::async(std::launch::async, [i] {
      return run_succeeds_within({"ping", "-c", "1", "10.0.0." + std::to_string(i)},
                                 unreached_limit);
    }));
  }
  const bool all_started = wait_until([&] { return fake_ping.run_count() == 50; });
  fake_ping.release("all_started");
  ASSERT_TRUE(all_started);
  for (auto& probe : probes) EXPECT_TRUE(probe.get());
  for (const FakePingRun& run : fake_ping.runs()) {
    EXPECT_EQ(run.open_fds, (std::vector<int>{0, 1, 2})) << run.args.back();
  }
}

TEST_F(ProbeTest, ChildsOwnStreamsBlockLikeAnyPipe) {
  // More than a pipe holds, in one write: one that would not block takes
  // only part of it, and the fake exits with 97.
  fake_ping.plan("* exit=0 flood=1000000");
  EXPECT_TRUE(engine.ping("10.0.0.1"));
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
  const bool answered = engine.ping("10.0.0.1");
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
      engine.ping("10.0.0.1");
      ADD_FAILURE() << ping_on_path << ": expected the failed start to leave the probe";
    } catch (const std::system_error& failure) {
      EXPECT_EQ(failure.code(), error) << ping_on_path;
    }
  }
}

TEST_F(ProbeTest, AddressThatPingWouldReadAsAnOptionIsNeverProbed) {
  fake_ping.plan("* exit=0");
  for (const std::string address : {"-c", "--help", "-i 0.001 127.0.0.1"}) {
    EXPECT_FALSE(engine.ping(address)) << address;
  }
  EXPECT_TRUE(fake_ping.runs().empty());
}

// A plan with a typo must never pass for a silent host: the setup refuses it,
// and a fake that meets one anyway says so in its log.
TEST_F(ProbeTest, FakePingRefusesAPlanItCannotFollow) {
  fake_ping.plan("* exit=0");
  for (const std::string word :
       {"exti=0", "exit=", "exit=0x", "exit=1a", "exit=-1", "gate=", "gate=a/b", "ignore_term=1",
        "signal=0", "forbid=3", "say", "say=", "say=pong", "leave_group=1", "ignore_signals=yes",
        "daemonize=1"}) {
    EXPECT_THROW(fake_ping.plan("10.0.0.9 exit=0\n* " + word), std::invalid_argument) << word;
  }
  EXPECT_TRUE(engine.ping("10.0.0.1")) << "a refused plan replaced the last good one";

  std::ofstream(fake_ping.folder + "/plan") << "* exti=0\n";
  EXPECT_FALSE(engine.ping("10.0.0.1"));
  EXPECT_THROW(fake_ping.runs(), std::runtime_error);
}
