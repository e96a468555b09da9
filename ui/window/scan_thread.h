// A thread whose end, and the error it ended with, the GUI thread can test
// without waiting for it.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

class ScanThread final {
 public:
  // Starts `body` at once. Throws std::system_error when the system refuses
  // a new thread.
  explicit ScanThread(std::function<void()> body)
      : thread([this, body = std::move(body)] {
          try {
            body();
          } catch (const std::system_error& error) {
            failure = error.what();
            failure_code = error.code();
          } catch (const std::exception& error) {
            failure = error.what();
          }
          done = true;
        }) {}

  bool finished() const { return done; }
  // What ended the body early, if anything; to be read once it has finished.
  const std::optional<std::string>& error() const { return failure; }
  // The system's code for it, where it came with one.
  std::error_code error_code() const { return failure_code; }

 private:
  // Written before `done` is set, so a thread that sees it set sees this.
  std::optional<std::string> failure;
  std::error_code failure_code;
  std::atomic<bool> done{false};
  // Joined when the object is destroyed, after `done` and `failure` are no
  // longer needed.
  std::jthread thread;
};
