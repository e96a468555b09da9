// Puts the fake ping first on PATH, with a plan, while an object of this class
// lives, and reads back what each of its runs recorded. Used by the engine's
// and the window's tests alike.
#pragma once

#include <string>
#include <vector>

struct FakePingRun {
  int pid;
  std::vector<std::string> args;
  std::vector<int> open_fds;
};

class FakePing {
 public:
  // Lines of a plan as plan.h reads them.
  explicit FakePing(const std::string& lines = "");
  FakePing(const FakePing&) = delete;
  FakePing& operator=(const FakePing&) = delete;
  ~FakePing();

  void plan(const std::string& lines);
  // PATH holds only an empty folder, so no ping can be found.
  void hide();
  std::vector<FakePingRun> runs() const;
  int run_count() const;

  // A scratch folder of its own, removed with the object.
  const std::string folder;

 private:
  std::string saved_path;
};
