// Probes and sweeps with the system's own ping: single probes on loopback,
// where every 127.0.0.x answers, and inside the namespace lab (tests/lab/lab),
// where only a known set of 198.18.0.x answers. run_in_lab starts the Lab cases
// there and passes the live host numbers in BRIMHOLT_LAB_LIVE.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "brimholt.h"

using namespace std::chrono_literals;

namespace {

bool system_ping_works() {
  static const bool works = std::system("ping -c 1 -W 1 127.0.0.1 >/dev/null 2>&1") == 0;
  return works;
}

// What a window would see of one sweep of hosts 1..254, taken while it runs.
struct Sweep {
  std::vector<std::string> progress;  // the addresses of the progress pairs
  std::vector<std::string> found;
  std::vector<std::string> found_before_its_progress;
};

// Ample for an answer on a busy machine, where a silent host costs its
// probe that long: five waves of fifty.
constexpr std::chrono::seconds unhurried_limit{5};

Sweep sweep(const std::string& segment) {
  Brimholt engine;
  engine.set_probe_limit(unhurried_limit);
  engine.set_network_segment(segment);
  engine.is_running = true;
  Sweep seen;
  std::set<std::string> announced;
  auto take_progress = [&] {
    while (auto pair = engine.current_ip_queue.take()) {
      seen.progress.push_back(pair->ip);
      announced.insert(pair->ip);
    }
  };
  auto take = [&] {
    take_progress();
    while (auto ip = engine.result_queue.take()) {
      // The pair was posted before the address, so it is queued by now even if
      // it was posted after the progress queue was last emptied.
      if (!announced.contains(*ip)) take_progress();
      if (!announced.contains(*ip)) seen.found_before_its_progress.push_back(*ip);
      seen.found.push_back(*ip);
    }
  };
  std::future<void> scan = std::async(std::launch::async, [&] { engine.scan_range(1, 254); });
  while (scan.wait_for(10ms) != std::future_status::ready) take();
  scan.get();
  take();
  return seen;
}

std::vector<std::string> addresses(const std::string& segment, const std::set<int>& hosts) {
  std::vector<std::string> ips;
  for (int host : hosts) ips.push_back(segment + "." + std::to_string(host));
  std::sort(ips.begin(), ips.end());
  return ips;
}

std::set<int> every_host() {
  std::set<int> hosts;
  for (int host = 1; host <= 254; ++host) hosts.insert(host);
  return hosts;
}

// What `actual` holds beyond `expected`, both sorted; a second copy counts.
std::vector<std::string> beyond(const std::vector<std::string>& actual,
                                const std::vector<std::string>& expected) {
  std::vector<std::string> extra;
  std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(),
                      std::back_inserter(extra));
  return extra;
}

std::string joined(const std::vector<std::string>& ips) {
  std::string text;
  for (const std::string& ip : ips) text += " " + ip;
  return text;
}

// One sweep of `segment` finds exactly the `live` hosts, each once and after its
// progress pair, and posts one progress pair for every host.
void expect_sweep_finds(const std::string& segment, const std::set<int>& live) {
  Sweep seen = sweep(segment);
  std::sort(seen.progress.begin(), seen.progress.end());
  EXPECT_EQ(seen.progress, addresses(segment, every_host()));
  std::sort(seen.found.begin(), seen.found.end());
  const std::vector<std::string> expected = addresses(segment, live);
  EXPECT_EQ(joined(beyond(expected, seen.found)), "") << "live but not found";
  EXPECT_EQ(joined(beyond(seen.found, expected)), "") << "found but not live, or found twice";
  EXPECT_EQ(joined(seen.found_before_its_progress), "") << "found before their progress pair";
}

class RealPing : public testing::Test {
 protected:
  void SetUp() override {
    if (!system_ping_works()) {
      GTEST_SKIP() << "the system's ping is missing or lacks permission here: "
                      "'ping -c 1 127.0.0.1' fails";
    }
  }
};

using Loopback = RealPing;

TEST_F(Loopback, EveryLoopbackAddressAnswers) {
  Brimholt engine;
  engine.set_probe_limit(unhurried_limit);
  for (const char* ip : {"127.0.0.1", "127.0.0.2", "127.0.0.99", "127.0.0.254", "127.1.2.3"}) {
    EXPECT_TRUE(engine.ping(ip)) << ip;
  }
}

// Runs only inside the lab's scanner namespace: a sweep of 198.18.0 anywhere
// else could leave the machine.
class Lab : public RealPing {
 protected:
  void SetUp() override {
    RealPing::SetUp();
    if (IsSkipped()) return;
    const char* live_text = std::getenv("BRIMHOLT_LAB_LIVE");
    if (live_text == nullptr) {
      GTEST_SKIP() << "not inside a lab: run these through tests/real_ping/run_in_lab";
    }
    ASSERT_TRUE(is_closed_lab())
        << "this network namespace is not the lab's scanner side; refusing to probe 198.18.0";
    std::istringstream numbers(live_text);
    for (int host; numbers >> host;) live.insert(host);
    ASSERT_TRUE(numbers.eof()) << "BRIMHOLT_LAB_LIVE is no list of host numbers: " << live_text;
    ASSERT_FALSE(live.empty());
  }

  // The lab's scanner side holds only loopback and the veth end "scan0", and
  // no default route. /proc/net shows the caller's own network namespace.
  static bool is_closed_lab() {
    std::ifstream devices("/proc/net/dev");
    std::string line;
    std::set<std::string> names;
    while (std::getline(devices, line)) {
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;  // column names
      std::string name;
      std::istringstream(line.substr(0, colon)) >> name;
      names.insert(name);
    }
    if (names != std::set<std::string>{"lo", "scan0"}) return false;

    std::ifstream routes("/proc/net/route");
    std::getline(routes, line);  // column names
    while (std::getline(routes, line)) {
      std::istringstream fields(line);
      std::string device, destination, gateway, flags, refs, use, metric, mask;
      fields >> device >> destination >> gateway >> flags >> refs >> use >> metric >> mask;
      if (destination == "00000000" && mask == "00000000") return false;
    }
    return true;
  }

  int silent_host() const {
    int host = 1;
    while (live.contains(host)) ++host;
    return host;
  }

  std::set<int> live;
};

TEST_F(Lab, LiveHostAnswersAndSilentHostDoesNot) {
  Brimholt unhurried;
  unhurried.set_probe_limit(unhurried_limit);
  EXPECT_TRUE(unhurried.ping("198.18.0." + std::to_string(*live.begin())));

  const Brimholt timed;  // the default second
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(timed.ping("198.18.0." + std::to_string(silent_host())));
  const auto took = std::chrono::steady_clock::now() - began;
  // A silent host never answers ARP: the probe waits out its second rather than
  // meeting an early "unreachable".
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 3s);
}

TEST_F(Lab, SweepFindsExactlyTheLiveHosts) { expect_sweep_finds("198.18.0", live); }

// In the lab rather than beside it: there ping gets ICMP datagram sockets, and
// every answer reaches the ping that asked even with 50 pings at once.
TEST_F(Lab, LoopbackSweepFindsEveryHost) { expect_sweep_finds("127.0.0", every_host()); }

}  // namespace
