// A fixed-size pool of worker threads with an unbounded FIFO of waiting tasks.
// Workers are started as tasks arrive, up to the size, and reused after that.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

class ThreadPool {
 public:
  explicit ThreadPool(std::size_t size);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Runs every task still waiting, then joins every worker.
  ~ThreadPool();

  // The future carries the task's completion or its exception.
  std::future<void> submit(std::function<void()> task);

  std::size_t worker_count() const;

 private:
  void work();

  const std::size_t size;
  mutable std::mutex mutex;
  std::condition_variable task_waiting;
  std::deque<std::packaged_task<void()>> tasks;
  std::vector<std::thread> workers;
  std::size_t idle_workers = 0;
  bool shutting_down = false;
};
