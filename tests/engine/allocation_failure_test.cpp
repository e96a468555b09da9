// A probe whose allocation fails at any point, before its ping has started or
// after, leaves with the error and leaves no ping behind, running or, on
// Linux, uncollected.
#include <new>
#include <vector>

#include "brimholt.h"
#include "child_process.h"
#include "failing_allocation.h"
#include "fake_ping_fixture.h"

using AllocationFailureTest = FakePingTest;

TEST_F(AllocationFailureTest, LeavesNoPingBehindWhereverItComes) {
  // The reply is searched for, as on Windows: the search keeps what it has
  // read in memory of its own, taken after the ping has started.
  fake_ping.plan("* say=reply exit=0");
  const std::vector<std::string> args = {"ping", Brimholt::count_option(operating_system_name()),
                                         "1", "127.0.0.1"};
  int failures_after_start = 0;
  for (int n = 1;; ++n) {
    const int runs_before = fake_ping.run_count();
    bool failed = false;
    {
      const FailingAllocation fail(n);
      try {
        run_succeeds_within(args, unreached_limit, "TTL=");
      } catch (const std::bad_alloc&) {
        failed = true;
      }
    }
    EXPECT_EQ(children_of_this_process(), std::vector<int>{}) << "allocation " << n << " failed";
    if (!failed) break;
    if (fake_ping.run_count() > runs_before) ++failures_after_start;
  }
  EXPECT_GT(failures_after_start, 0) << "no allocation failed once the ping had started";
}
