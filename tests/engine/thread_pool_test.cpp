// The worker pool on its own: its size bound, FIFO start order, errors that
// travel through the handle, and a destructor that finishes queued work.
#include "thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "wait_until.h"

using namespace std::chrono_literals;

TEST(ThreadPool, NeverRunsMoreTasksAtOnceThanItsSize) {
  std::atomic<int> running = 0;
  std::atomic<int> most = 0;
  std::atomic<bool> released = false;
  std::vector<std::future<void>> handles;
  ThreadPool pool(4);
  for (int i = 0; i < 40; ++i) {
    handles.push_back(pool.submit([&] {
      const int now = ++running;
      int seen = most;
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      // The first tasks hold their workers until the test has seen them all busy.
      while (!released) std::this_thread::sleep_for(1ms);
      --running;
    }));
  }
  const bool all_busy = wait_until([&] { return running == 4; });
  released = true;
  ASSERT_TRUE(all_busy);
  for (auto& handle : handles) handle.get();
  EXPECT_EQ(most, 4);
  EXPECT_EQ(pool.worker_count(), 4u);
}

TEST(ThreadPool, StartsWaitingTasksInSubmissionOrder) {
  std::mutex mutex;
  std::vector<int> order;
  ThreadPool pool(1);
  std::vector<std::future<void>> handles;
  for (int i = 0; i < 20; ++i) {
    handles.push_back(pool.submit([&, i] {
      std::lock_guard lock(mutex);
      order.push_back(i);
    }));
  }
  for (auto& handle : handles) handle.get();
  std::vector<int> expected(20);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
}

TEST(ThreadPool, HandleCarriesTheTasksError) {
  ThreadPool pool(2);
  auto failing = pool.submit([] { throw std::runtime_error("probe failed"); });
  auto fine = pool.submit([] {});
  EXPECT_THROW(failing.get(), std::runtime_error);
  EXPECT_NO_THROW(fine.get());
}

TEST(ThreadPool, DestructorRunsEveryQueuedTaskFirst) {
  std::atomic<int> done = 0;
  {
    ThreadPool pool(2);
    for (int i = 0; i < 30; ++i) {
      pool.submit([&] {
        std::this_thread::sleep_for(2ms);
        ++done;
      });
    }
  }
  EXPECT_EQ(done, 30);
}
