#include "running_children.h"

RunningChildren::Slot::Slot(RunningChildren& children) : children(children) {
  std::lock_guard lock(children.mutex);
  if (children.ended) return;
  id = ++children.last_id;
  children.kills.emplace(id, nullptr);
}

RunningChildren::Slot::~Slot() {
  if (!admitted()) return;
  {
    std::lock_guard lock(children.mutex);
    children.kills.erase(id);
  }
  children.slot_given_back.notify_all();
}

void RunningChildren::Slot::hold(std::function<void()> kill) {
  std::lock_guard lock(children.mutex);
  if (children.ended) kill();
  children.kills.at(id) = std::move(kill);
}

void RunningChildren::Slot::let_go() {
  std::lock_guard lock(children.mutex);
  children.kills.at(id) = nullptr;
}

void RunningChildren::end_all() {
  std::unique_lock lock(mutex);
  ended = true;
  for (auto& [id, kill] : kills) {
    if (kill) kill();
  }
  // Each probe collects its child within collect_limit of the kill; the bound
  // is kept here too, so that nothing a child does can hold the caller.
  slot_given_back.wait_for(lock, collect_limit + std::chrono::seconds(1),
                           [this] { return kills.empty(); });
}

void RunningChildren::end_all_for_good() {
  {
    std::lock_guard lock(mutex);
    ended_for_good = true;
  }
  end_all();
}

void RunningChildren::reopen() {
  std::lock_guard lock(mutex);
  ended = ended_for_good;
}

RunningChildren& running_children() {
  static RunningChildren& children = *new RunningChildren;
  return children;
}
