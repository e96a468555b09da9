// Waiting for what another thread or process does, without betting on how
// long it takes.
#pragma once

#include <chrono>
#include <thread>

// Waits until `condition` holds; false only when it still does not after a
// minute, far longer than anything here takes on the slowest machine.
template <typename Condition>
bool wait_until(Condition condition) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
