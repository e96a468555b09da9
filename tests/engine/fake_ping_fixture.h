// Puts the fake ping first on PATH for one test and reads back what each of
// its runs recorded.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct FakePingRun {
  int pid;
  std::vector<std::string> args;
  std::vector<int> open_fds;
};

class FakePingTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Lines of "<address|*> exit=N delay=MS flood=BYTES ignore_term signal=N".
  void plan(const std::string& lines);
  std::vector<FakePingRun> runs() const;
  // PATH holds only an empty folder, so no ping can be found.
  void hide_ping();

  std::string folder;

 private:
  std::string saved_path;
};
