#include "brimholt.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <future>
#include <vector>

#include "child_process.h"
#include "running_children.h"

namespace {

// glibc gives a thread that meets a busy allocator an arena of its own, up to
// eight per core, and each arena reserves 64 MB of address space: with fifty
// workers that is gigabytes for a few kilobytes per probe. Probes allocate
// little, so a few arenas shared by all serve them as fast.
constexpr int malloc_arenas = 4;

}  // namespace

Brimholt::Brimholt() {
#ifdef __GLIBC__
  // Before the pool's first worker, while the arena count has not been fixed.
  mallopt(M_ARENA_MAX, malloc_arenas);
#endif
}

std::uint64_t Brimholt::set_network_segment(const std::string& segment) {
  std::lock_guard lock(segment_mutex);
  is_running = false;
  network_segment = segment;
  ++sweep;
  unclaimed_sweeps.push_back(sweep);
  result_queue.reset(sweep);
  current_ip_queue.reset(sweep);
  running_children().reopen();
  return sweep;
}

void Brimholt::scan_range(int start_ip, int end_ip) {
  std::uint64_t claimed;
  {
    std::lock_guard lock(segment_mutex);
    claimed = sweep;
    if (!unclaimed_sweeps.empty()) {
      claimed = unclaimed_sweeps.front();
      unclaimed_sweeps.pop_front();
    }
  }
  serve(start_ip, end_ip, claimed);
}

void Brimholt::scan_range(int start_ip, int end_ip, std::uint64_t this_sweep) {
  {
    // Served by number: no call without one may serve it again.
    std::lock_guard lock(segment_mutex);
    std::erase(unclaimed_sweeps, this_sweep);
  }
  serve(start_ip, end_ip, this_sweep);
}

void Brimholt::serve(int start_ip, int end_ip, std::uint64_t this_sweep) {
  const int total = end_ip - start_ip + 1;
  std::vector<std::future<void>> handles;
  // Every handle is waited for, after a failure too: the sweep is over only
  // when none of its tasks runs any more.
  const auto wait_for_all = [&handles] {
    std::exception_ptr earliest;
    for (std::future<void>& handle : handles) {
      try {
        handle.get();
      } catch (...) {
        if (!earliest) earliest = std::current_exception();
      }
    }
    return earliest;
  };
  try {
    for (int i = start_ip; i <= end_ip; ++i) {
      if (!is_running || !is_current(this_sweep)) break;
      handles.push_back(thread_pool.submit(
          [this, i, start_ip, total, this_sweep] { scan_ip(i, start_ip, total, this_sweep); }));
    }
  } catch (...) {
    end_early(this_sweep);
    wait_for_all();
    throw;
  }
  if (const std::exception_ptr failure = wait_for_all()) std::rethrow_exception(failure);
}

void Brimholt::scan_ip(int i, int first, int total, std::uint64_t task_sweep) {
  if (!is_running) return;
  std::string ip;
  {
    std::lock_guard lock(segment_mutex);
    // A task of a stopped sweep that begins after a new Start has nothing to do.
    if (task_sweep != sweep) return;
    ip = network_segment + "." + std::to_string(i);
  }
  current_ip_queue.post(task_sweep, {ip, static_cast<double>(i - first) / total * 100});
  bool answered = false;
  try {
    answered = ping(ip);
  } catch (...) {
    end_early(task_sweep);
    throw;
  }
  if (answered) result_queue.post(task_sweep, ip);
}

void Brimholt::end_early(std::uint64_t failed_sweep) {
  // Under the lock, so that a newer sweep, once begun, is never stopped here.
  std::lock_guard lock(segment_mutex);
  if (failed_sweep == sweep) is_running = false;
}

void Brimholt::end_probes() {
  is_running = false;
  running_children().end_all();
}

void Brimholt::end_probes_for_good() { running_children().end_all_for_good(); }

bool Brimholt::is_current(std::uint64_t candidate) const {
  std::lock_guard lock(segment_mutex);
  return candidate == sweep;
}

namespace {

bool is_windows(const std::string& system_name) {
  std::string lower = system_name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "windows";
}

}  // namespace

std::string Brimholt::count_option(const std::string& system_name) {
  return is_windows(system_name) ? "-n" : "-c";
}

std::string Brimholt::echo_reply_marker(const std::string& system_name) {
  return is_windows(system_name) ? "TTL=" : "";
}

void Brimholt::set_probe_limit(std::chrono::milliseconds limit) { probe_limit = limit; }

bool Brimholt::ping(const std::string& ip) const {
  // ping would read a leading dash as one of its options, not as the host.
  if (ip.starts_with('-')) return false;
  static const std::string option = count_option(operating_system_name());
  static const std::string reply_marker = echo_reply_marker(operating_system_name());
  return run_succeeds_within({"ping", option, "1", ip}, probe_limit, reply_marker);
}
