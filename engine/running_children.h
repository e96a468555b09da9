// The children that probes have started and not yet collected, so that all of
// them can be ended at once, as before the program replaces itself with a
// fresh run. Knows nothing of processes: each child-process file gives, for
// each child, the action that kills it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

class RunningChildren final {
 public:
  // How long a killed child may take to end before the probe gives up
  // collecting it: far longer than a kill takes on the busiest machine. Only
  // a process held up in the kernel takes longer, and it is left behind
  // rather than holding the program up.
  static constexpr std::chrono::seconds collect_limit{5};

  // A probe's place for its one child: taken before the child starts, given
  // back by the destructor once the child has been collected.
  class Slot final {
   public:
    explicit Slot(RunningChildren& children);
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot();

    // False once end_all has run, until reopen: the probe must start no child.
    bool admitted() const { return id != 0; }
    // Called once the child runs: `kill` ends it and all it started, and must
    // not wait. Runs at once when end_all has begun meanwhile.
    void hold(std::function<void()> kill);
    // From here on `kill` never runs: the child is about to be collected, and
    // its process id may then belong to another process.
    void let_go();

   private:
    RunningChildren& children;
    std::uint64_t id = 0;
  };

  // Kills every child held and returns once each has been collected, or once
  // collect_limit has passed beyond the kills. Admits no new child until
  // reopen.
  void end_all();
  // The same, as the program ends: admits no new child ever after.
  void end_all_for_good();
  void reopen();

 private:
  std::mutex mutex;
  std::condition_variable slot_given_back;
  bool ended = false;
  bool ended_for_good = false;
  std::uint64_t last_id = 0;
  // The kill action of each slot taken; empty before its child runs and after
  // it has been let go.
  std::map<std::uint64_t, std::function<void()>> kills;
};

// The program's one set: every probe's child is in it. Never destroyed, so
// that it serves the ends of the program that come from a signal or exit()
// at any moment, however late.
RunningChildren& running_children();
