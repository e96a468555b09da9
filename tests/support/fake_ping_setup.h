// Puts the fake ping first on PATH, with a plan, while an object of this class
// lives, opens its gates and reads back what each of its runs recorded. Used
// by the engine's and the window's tests alike.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// Tests never wait a fixed time for a probe: a run of the fake that should
// still be running waits at a gate (see plan.h) until the test releases it,
// and a probe that needs an answer has this limit, which no test reaches.
// Only the tests of the limit itself keep the default second.
inline constexpr std::chrono::hours unreached_limit{1};

struct FakePingRun {
  int pid;
  std::vector<std::string> args;
  std::vector<int> open_fds;
  // How many runs of this fake were alive as this one started, itself included.
  int alive_at_start;
  // The sleeping child it started, if its plan said so.
  std::optional<int> grandchild;
};

class FakePing final {
 public:
  // Lines of a plan as plan.h reads them.
  explicit FakePing(const std::string& lines = "");
  FakePing(const FakePing&) = delete;
  FakePing& operator=(const FakePing&) = delete;
  ~FakePing();

  // Throws std::invalid_argument, and keeps the plan it had, when the fake
  // could not follow `lines`.
  void plan(const std::string& lines);
  // Lets every run waiting at the gate `name` go on, and every later one pass.
  void release(const std::string& name);
  // PATH holds only an empty folder, so no ping can be found.
  void hide();
  // PATH as it was before this object put the fake first on it.
  const std::string& original_path() const { return saved_path; }
  // Throws std::runtime_error when a run refused its plan or its setting.
  std::vector<FakePingRun> runs() const;
  int run_count() const;

  // A scratch folder of its own, removed with the object.
  const std::string folder;

 private:
  std::string saved_path;
};

// The folder that holds the fake, which FakePing puts first on PATH.
std::string fake_ping_folder();

// Plan lines that give each host 1 to 254 of `segment` the same `behaviour`.
std::string plan_for_segment(const std::string& segment, const std::string& behaviour);
