// A thread whose end the GUI thread can test without waiting for it.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <utility>

class ScanThread {
 public:
  // Starts `body` at once. Throws std::system_error when the system refuses
  // a new thread.
  explicit ScanThread(std::function<void()> body)
      : thread([this, body = std::move(body)] {
          body();
          done = true;
        }) {}

  bool finished() const { return done; }

 private:
  std::atomic<bool> done{false};
  // Joined when the object is destroyed, after `done` is no longer needed.
  std::jthread thread;
};
