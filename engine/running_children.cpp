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
  slot_given_back.wait(lock, [this] { return kills.empty(); });
}

void RunningChildren::reopen() {
  std::lock_guard lock(mutex);
  ended = false;
}

RunningChildren& running_children() {
  static RunningChildren children;
  return children;
}
