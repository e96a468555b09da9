// The scan engine: probes the hosts of one segment with the system's `ping`
// on a pool of 50 workers and reports through two queues that the window
// empties.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "sweep_queue.h"
#include "thread_pool.h"

// Posted as each probe task begins: the address it probes and how many of the
// sweep's hosts come before it, in percent.
struct ProgressReport {
  std::string ip;
  double percent;

  bool operator==(const ProgressReport&) const = default;
};

class Brimholt final {
 public:
  static constexpr std::size_t pool_size = 50;
  static constexpr std::chrono::milliseconds default_probe_limit{1000};

  Brimholt();

  // Begins a new sweep of `segment` and gives its number: clears the flag and
  // empties both queues. Tasks of earlier sweeps that have not begun yet will
  // not probe, and what they or earlier probes still running report is
  // dropped. Probes may start children again after end_probes.
  std::uint64_t set_network_segment(const std::string& segment);

  // Probes host numbers start_ip to end_ip of the segment for `sweep` and
  // returns when every task it submitted has finished. A task that fails
  // ends the sweep as Stop does: no task begins a probe after it, and once
  // the probes under way have finished, the error of the earliest-submitted
  // task that failed leaves scan_range. Submits nothing once a newer sweep
  // has begun, however late it is called.
  void scan_range(int start_ip, int end_ip, std::uint64_t sweep);
  // The same for the oldest sweep that no call has served yet, or for the
  // current one when every sweep has been served: so, with one call for each
  // set_network_segment, each sweep is served once, however late its scan
  // thread begins.
  void scan_range(int start_ip, int end_ip);

  // Ends the sweep and every probe at once, as before the program replaces
  // itself: clears the flag, so that waiting tasks skip, kills the ping of
  // every running probe of this program with all it started, and returns
  // once each is collected, or once a ping stuck in the kernel has had
  // RunningChildren::collect_limit to end. No probe starts a ping after it
  // until the next set_network_segment.
  void end_probes();
  // The same for every probe of the program, as the program ends: kills each
  // running ping and returns once each is collected, or once a ping stuck in
  // the kernel has had RunningChildren::collect_limit to end. No probe of the
  // program starts a ping ever after. Needs no engine: the ends of the
  // program that come from a signal or exit() call it at any moment.
  static void end_probes_for_good();

  // How long each probe from now on gives its ping to answer.
  void set_probe_limit(std::chrono::milliseconds limit);

  // True when the host answered one echo request within the probe limit.
  bool ping(const std::string& ip) const;

  // The count option of the system's ping for the named operating system.
  static std::string count_option(const std::string& system_name);

  // What the system's ping prints, in every language, for an echo reply, where
  // its exit status alone does not tell one: Windows' ping exits with 0 on any
  // reply, "Destination host unreachable" and "TTL expired in transit"
  // included. Empty where the exit status is enough.
  static std::string echo_reply_marker(const std::string& system_name);

  // Set by the window at Start, cleared at Stop.
  std::atomic<bool> is_running{false};
  SweepQueue<std::string> result_queue;
  SweepQueue<ProgressReport> current_ip_queue;

 private:
  // Submits the range's tasks for `sweep` and waits for them.
  void serve(int start_ip, int end_ip, std::uint64_t sweep);
  // Probes host number i of the sweep that runs from `first`, `total` hosts.
  void scan_ip(int i, int first, int total, std::uint64_t sweep);
  // Clears the flag, as Stop does, if `sweep` is still the current one.
  void end_early(std::uint64_t sweep);
  bool is_current(std::uint64_t sweep) const;

  std::atomic<std::chrono::milliseconds> probe_limit{default_probe_limit};
  // Guards network_segment, sweep and unclaimed_sweeps against a reset
  // racing with workers and scan threads.
  mutable std::mutex segment_mutex;
  std::string network_segment{"192.168.2"};
  std::uint64_t sweep = 0;
  // Sweeps begun whose number no scan_range call has taken yet, oldest first.
  std::deque<std::uint64_t> unclaimed_sweeps;
  // Last, so that it is destroyed first: its workers use the fields above.
  ThreadPool thread_pool{pool_size};
};
