// A thread-safe FIFO queue of one sweep's reports: many workers post, the
// window alone takes. Each post names its sweep, and the queue drops posts of
// any sweep but the current one, so a stopped sweep's late reports never
// appear among a newer sweep's.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

template <typename Report>
class SweepQueue final {
 public:
  // Empties the queue and makes `sweep` the only sweep whose posts it accepts.
  void reset(std::uint64_t sweep) {
    std::lock_guard lock(mutex);
    current_sweep = sweep;
    reports.clear();
  }

  void post(std::uint64_t sweep, Report report) {
    std::lock_guard lock(mutex);
    if (sweep == current_sweep) reports.push_back(std::move(report));
  }

  // Never waits for a post: gives nothing when the queue is empty.
  std::optional<Report> take() {
    std::lock_guard lock(mutex);
    if (reports.empty()) return std::nullopt;
    Report front = std::move(reports.front());
    reports.pop_front();
    return front;
  }

  bool empty() const {
    std::lock_guard lock(mutex);
    return reports.empty();
  }

 private:
  mutable std::mutex mutex;
  std::uint64_t current_sweep = 0;
  std::deque<Report> reports;
};
