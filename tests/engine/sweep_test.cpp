// Sweeps over the fake ping: what the two queues carry, how Stop and a new
// Start cut a sweep short, and what a failed start of ping does to a sweep.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "brimholt.h"
#include "child_process.h"
#include "fake_ping_fixture.h"

using namespace std::chrono_literals;

namespace {

// What a window would see, taken the way its poll takes it: progress first,
// then found addresses, again and again while the sweep runs.
struct Seen {
  std::vector<ProgressReport> progress;
  std::vector<std::string> found;
  bool found_before_its_progress = false;
  std::exception_ptr failure;  // what left scan_range, if anything did

  void take_from(Brimholt& engine) {
    take_progress(engine);
    while (auto ip = engine.result_queue.take()) {
      // Its pair may have been posted after progress was taken above.
      if (!has_pair(*ip)) take_progress(engine);
      if (!has_pair(*ip)) found_before_its_progress = true;
      found.push_back(*ip);
    }
  }

  void take_progress(Brimholt& engine) {
    while (auto pair = engine.current_ip_queue.take()) progress.push_back(*pair);
  }

  bool has_pair(const std::string& ip) const {
    return std::any_of(progress.begin(), progress.end(),
                       [&](const ProgressReport& p) { return p.ip == ip; });
  }
};

// Start as the window does it; gives the sweep's number.
std::uint64_t start(Brimholt& engine, const std::string& segment) {
  const std::uint64_t sweep = engine.set_network_segment(segment);
  engine.is_running = true;
  return sweep;
}

// Runs scan_range on a thread of its own, as the window does, while taking
// reports; `during` is called on every round until it returns false.
template <typename During>
Seen sweep(Brimholt& engine, int first, int last, During during) {
  Seen seen;
  std::thread scan([&] {
    try {
      engine.scan_range(first, last);
    } catch (...) {
      seen.failure = std::current_exception();
    }
  });
  bool calling = true;
  while (calling) {
    seen.take_from(engine);
    calling = during(seen);
    std::this_thread::sleep_for(5ms);
  }
  scan.join();
  seen.take_from(engine);
  return seen;
}

Seen sweep(Brimholt& engine, int first, int last) {
  return sweep(engine, first, last, [](const Seen&) { return false; });
}

std::multiset<std::string> addresses(const std::vector<ProgressReport>& progress) {
  std::multiset<std::string> ips;
  for (const ProgressReport& pair : progress) ips.insert(pair.ip);
  return ips;
}

}  // namespace

using SweepTest = FakePingTest;

TEST_F(SweepTest, FullSweepReportsEveryHostOnceAndEachAnswer) {
  fake_ping.plan("10.0.0.3 exit=0\n10.0.0.128 exit=0\n10.0.0.254 exit=0\n* exit=1");
  start(engine, "10.0.0");
  const Seen seen = sweep(engine, 1, 254);

  EXPECT_FALSE(seen.failure);
  ASSERT_EQ(seen.progress.size(), 254u);
  // As the window's bar shows them, in hundredths of a percent.
  std::map<std::string, long> shown;
  for (const ProgressReport& pair : seen.progress) shown[pair.ip] = std::lround(pair.percent * 100);
  ASSERT_EQ(shown.size(), 254u);
  EXPECT_EQ(shown["10.0.0.1"], 0);
  EXPECT_EQ(shown["10.0.0.2"], 39);
  EXPECT_EQ(shown["10.0.0.128"], 5000);
  EXPECT_EQ(shown["10.0.0.254"], 9961);

  EXPECT_EQ(std::multiset<std::string>(seen.found.begin(), seen.found.end()),
            (std::multiset<std::string>{"10.0.0.3", "10.0.0.128", "10.0.0.254"}));
  EXPECT_FALSE(seen.found_before_its_progress);
  EXPECT_EQ(fake_ping.runs().size(), 254u);
}

TEST_F(SweepTest, AnswersArriveInTheOrderHostsAnswerNotInAddressOrder) {
  fake_ping.plan("10.0.0.1 gate=second exit=0\n10.0.0.2 exit=0");
  start(engine, "10.0.0");
  const Seen seen = sweep(engine, 1, 2, [&](const Seen& so_far) {
    if (so_far.found.empty()) return true;
    fake_ping.release("second");
    return false;
  });
  EXPECT_EQ(seen.found, (std::vector<std::string>{"10.0.0.2", "10.0.0.1"}));
}

TEST_F(SweepTest, SegmentTextIsUsedExactlyAsGiven) {
  fake_ping.plan("* exit=0");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"10.0.0", "10.0.0.1"}, {"10.0.0.", "10.0.0..1"}, {"a b;c", "a b;c.1"}};
  for (const auto& [segment, address] : cases) {
    start(engine, segment);
    const Seen seen = sweep(engine, 1, 1);
    EXPECT_EQ(seen.progress, (std::vector<ProgressReport>{{address, 0.0}}));
    EXPECT_EQ(seen.found, std::vector<std::string>{address});
  }
}

TEST_F(SweepTest, NothingIsProbedForAnEmptyRangeOrAClearedFlag) {
  fake_ping.plan("* exit=0");
  start(engine, "10.0.0");
  EXPECT_TRUE(sweep(engine, 5, 4).progress.empty());

  engine.set_network_segment("10.0.0");  // flag left cleared
  const Seen seen = sweep(engine, 1, 254);
  EXPECT_TRUE(seen.progress.empty());
  EXPECT_TRUE(seen.found.empty());
  EXPECT_TRUE(fake_ping.runs().empty());
}

TEST_F(SweepTest, FiftyProbesRunAtOnceAndThePoolServesTheNextSweepToo) {
  for (int round = 0; round < 2; ++round) {
    // The first fifty wait at the gate: a fifty-first could begin only once
    // one of them has ended.
    const std::string gate = "round" + std::to_string(round);
    const std::string segment = "10.0." + std::to_string(round);
    fake_ping.plan("* gate=" + gate + " exit=0");
    const int runs_before = fake_ping.run_count();
    start(engine, segment);
    const Seen seen = sweep(engine, 1, 120, [&](const Seen&) {
      if (fake_ping.run_count() - runs_before < 50) return true;
      fake_ping.release(gate);
      return false;
    });
    EXPECT_EQ(seen.found.size(), 120u);
    int most_at_once = 0;
    for (const FakePingRun& run : fake_ping.runs()) {
      if (run.args.back().starts_with(segment + ".")) {
        most_at_once = std::max(most_at_once, run.alive_at_start);
      }
    }
    EXPECT_EQ(most_at_once, 50) << segment;
  }
}

TEST_F(SweepTest, StopSkipsWaitingTasksButKeepsAnswersOfRunningProbes) {
  fake_ping.plan("* gate=stopped exit=0");
  start(engine, "10.0.0");
  const Seen seen = sweep(engine, 1, 254, [&](const Seen& so_far) {
    if (so_far.progress.empty()) return true;
    engine.is_running = false;
    fake_ping.release("stopped");
    return false;
  });
  EXPECT_GE(seen.progress.size(), 1u);
  EXPECT_LT(seen.progress.size(), 254u);
  // Each task that had begun still finished its probe and reported its answer.
  EXPECT_EQ(addresses(seen.progress),
            std::multiset<std::string>(seen.found.begin(), seen.found.end()));
  EXPECT_EQ(fake_ping.runs().size(), seen.progress.size());
  EXPECT_FALSE(seen.found_before_its_progress);
}

TEST_F(SweepTest, ResetEmptiesBothQueuesAndClearsTheFlag) {
  fake_ping.plan("* exit=0");
  start(engine, "10.0.0");
  engine.scan_range(1, 3);
  ASSERT_FALSE(engine.current_ip_queue.empty());
  ASSERT_FALSE(engine.result_queue.empty());
  engine.set_network_segment("10.0.1");
  EXPECT_TRUE(engine.current_ip_queue.empty());
  EXPECT_TRUE(engine.result_queue.empty());
  EXPECT_FALSE(engine.is_running);
}

TEST_F(SweepTest, NewSweepRightAfterStopShowsNothingOfTheStoppedOne) {
  fake_ping.plan(plan_for_segment("10.1.1", "gate=old exit=0") + "* exit=0");
  start(engine, "10.1.1");
  std::jthread stopped([&] { engine.scan_range(1, 254); });
  ASSERT_TRUE(wait_until([&] { return !engine.current_ip_queue.empty(); }));
  engine.is_running = false;

  start(engine, "10.2.2");
  // The stopped sweep's probes answer now, after the new Start.
  fake_ping.release("old");
  const Seen seen = sweep(engine, 1, 254);
  stopped.join();

  std::multiset<std::string> expected;
  for (int i = 1; i <= 254; ++i) expected.insert("10.2.2." + std::to_string(i));
  EXPECT_EQ(addresses(seen.progress), expected);
  EXPECT_EQ(std::multiset<std::string>(seen.found.begin(), seen.found.end()), expected);

  // The stopped sweep's waiting tasks probed neither segment.
  size_t old_probes = 0;
  for (const FakePingRun& run : fake_ping.runs())
    old_probes += run.args.back().starts_with("10.1.1.");
  EXPECT_LE(old_probes, Brimholt::pool_size);
  EXPECT_EQ(fake_ping.runs().size(), old_probes + 254);
}

// Start, Stop, Start, and only then the two scan threads begin, in either
// order: each serves one sweep, named or taken in the order of the Starts.
TEST_F(SweepTest, ScanThreadsThatBeginLateReportEachHostOnce) {
  fake_ping.plan("* exit=0");
  for (const bool numbered : {true, false}) {
    const std::string old_segment = numbered ? "10.1.1" : "10.3.3";
    const std::string segment = numbered ? "10.2.2" : "10.4.4";
    const int runs_before = fake_ping.run_count();
    const std::uint64_t stopped = start(engine, old_segment);
    engine.is_running = false;
    const std::uint64_t current = start(engine, segment);
    std::thread late(
        [&] { numbered ? engine.scan_range(1, 254, stopped) : engine.scan_range(1, 254); });
    Seen seen;
    std::thread scan(
        [&] { numbered ? engine.scan_range(1, 254, current) : engine.scan_range(1, 254); });
    late.join();
    scan.join();
    seen.take_from(engine);

    std::multiset<std::string> expected;
    for (int i = 1; i <= 254; ++i) expected.insert(segment + "." + std::to_string(i));
    EXPECT_EQ(addresses(seen.progress), expected) << segment;
    EXPECT_EQ(std::multiset<std::string>(seen.found.begin(), seen.found.end()), expected)
        << segment;
    EXPECT_EQ(fake_ping.run_count() - runs_before, 254) << segment;
  }
}

// Held until the test lets go: only a kill ends these pings, also those that
// ignore every signal they can and move out of the group they were started in.
TEST_F(SweepTest, EndProbesEndsTheSweepAndEveryPingAtOnce) {
  for (const std::string behaviour : {"", "leave_group ignore_signals"}) {
    const std::string segment = behaviour.empty() ? "10.0.0" : "10.0.1";
    const std::string gate = behaviour.empty() ? "held" : "held_again";
    fake_ping.plan("* gate=" + gate + " exit=0 " + behaviour);
    const std::size_t runs_before = fake_ping.runs().size();
    start(engine, segment);
    std::jthread scan([&] { engine.scan_range(1, 254); });
    // Beside the sweep, a probe whose own limit no test reaches.
    auto lasting = std::async(std::launch::async, [] {
      return run_succeeds_within({"ping", "-c", "1", "10.9.9.9"}, unreached_limit);
    });
    const bool running = wait_until([&] {
      const std::vector<FakePingRun> logged = fake_ping.runs();
      return logged.size() >= runs_before + Brimholt::pool_size + 1 &&
             std::any_of(logged.begin(), logged.end(),
                         [](const FakePingRun& run) { return run.args.back() == "10.9.9.9"; });
    });
    auto ending = std::async(std::launch::async, [&] { engine.end_probes(); });
    const bool ended = wait_until([&] { return ending.wait_for(0s) == std::future_status::ready; });
    const std::vector<int> left = children_of_this_process();
    const int runs_at_end = fake_ping.run_count();
    if (!ended) {
      for (const FakePingRun& run : fake_ping.runs()) kill(run.pid, SIGKILL);  // to go on
    }
    fake_ping.release(gate);  // a ping that was missed would answer now
    ASSERT_TRUE(running) << behaviour;
    EXPECT_TRUE(ended) << behaviour << ": end_probes waited for a ping it did not end";
    EXPECT_EQ(left, std::vector<int>{}) << behaviour << ": children left, or not collected";
    EXPECT_FALSE(lasting.get()) << behaviour;
    scan.join();
    EXPECT_TRUE(engine.result_queue.empty()) << behaviour;
    // The waiting tasks skipped, and nothing starts a ping until a new sweep.
    engine.is_running = true;
    EXPECT_FALSE(engine.ping(segment + ".1")) << behaviour;
    EXPECT_EQ(fake_ping.run_count(), runs_at_end) << behaviour;
    fake_ping.plan("* exit=0");
    start(engine, segment);
    EXPECT_EQ(sweep(engine, 1, 1).found, std::vector<std::string>{segment + ".1"}) << behaviour;
  }
}

TEST_F(SweepTest, FailedStartOfPingEndsTheSweepWithThatError) {
  fake_ping.hide();
  start(engine, "10.0.0");
  const Seen seen = sweep(engine, 1, 254);
  ASSERT_TRUE(seen.failure);
  try {
    std::rethrow_exception(seen.failure);
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
  // Each worker begins one task at most before the first failure, and none
  // begins one after it.
  EXPECT_GE(seen.progress.size(), 1u);
  EXPECT_LE(seen.progress.size(), Brimholt::pool_size);
  EXPECT_TRUE(seen.found.empty());
  EXPECT_FALSE(engine.is_running);
}

// While it lives, this process can open no descriptor beyond its standard
// streams: no probe gets its pipes. The probes under way need none, and
// their waits watch three descriptors, which poll allows up to the limit.
class NoDescriptors final {
 public:
  NoDescriptors() {
    getrlimit(RLIMIT_NOFILE, &previous);
    rlimit none = previous;
    none.rlim_cur = 3;
    setrlimit(RLIMIT_NOFILE, &none);
  }
  NoDescriptors(const NoDescriptors&) = delete;
  NoDescriptors& operator=(const NoDescriptors&) = delete;
  ~NoDescriptors() { setrlimit(RLIMIT_NOFILE, &previous); }

 private:
  rlimit previous;
};

// A shortage of descriptors for a moment mid-sweep: the task that meets it
// fails, and the sweep ends there as one. No probe begins after the failure,
// even once descriptors are there again, and scan_range leaves with the
// error only when the probes under way have finished.
TEST_F(SweepTest, AProbeThatFailsMidSweepEndsTheWholeSweep) {
  fake_ping.plan(plan_for_segment("10.0.0", "gate=first exit=0"));
  std::optional<Brimholt> scanner(std::in_place);
  scanner->set_probe_limit(unreached_limit);
  start(*scanner, "10.0.0");
  std::exception_ptr failure;
  std::vector<int> left_at_return;
  std::thread scan([&] {
    try {
      scanner->scan_range(1, 254);
    } catch (...) {
      failure = std::current_exception();
    }
    left_at_return = children_of_this_process();
  });
  ASSERT_TRUE(wait_until([&] { return fake_ping.run_count() >= 50; }));
  const std::vector<FakePingRun> first_wave = fake_ping.runs();
  ASSERT_EQ(first_wave.size(), Brimholt::pool_size);
  bool failed = false;
  {
    const NoDescriptors none;
    // The probe whose ping ends takes the next host, which finds no pipe.
    ::kill(first_wave.front().pid, SIGKILL);
    failed = wait_until([&] { return !scanner->is_running; });
  }
  fake_ping.release("first");
  scan.join();
  // Every task left in the pool runs before the engine has gone.
  scanner.reset();

  EXPECT_EQ(fake_ping.run_count(), static_cast<int>(Brimholt::pool_size))
      << "pings started after the sweep had failed";
  ASSERT_TRUE(failed) << "no probe failed for want of descriptors";
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::too_many_files_open) << error.what();
  }
  EXPECT_EQ(left_at_return, std::vector<int>{}) << "scan_range left while pings still ran";
}

// The percent counts the hosts of the range before each, from its first.
TEST_F(SweepTest, PercentCountsFromTheFirstHostOfTheRange) {
  fake_ping.plan("* exit=1");
  struct Case {
    int first, last, host;
    long shown;  // as the window's bar shows it, in hundredths of a percent
  };
  const std::vector<Case> cases = {{200, 254, 200, 0},
                                   {200, 254, 211, 2000},
                                   {200, 254, 254, 9818},
                                   {7, 7, 7, 0},
                                   {1, 254, 254, 9961}};
  for (const Case& c : cases) {
    start(engine, "10.0.0");
    const Seen seen = sweep(engine, c.first, c.last);
    ASSERT_EQ(seen.progress.size(), static_cast<std::size_t>(c.last - c.first + 1));
    for (const ProgressReport& pair : seen.progress) {
      EXPECT_LT(pair.percent, 100) << pair.ip;
      if (pair.ip == "10.0.0." + std::to_string(c.host)) {
        EXPECT_EQ(std::lround(pair.percent * 100), c.shown) << c.first << "-" << c.last;
      }
    }
  }
}
