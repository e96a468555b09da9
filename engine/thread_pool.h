// A fixed-size pool of worker threads with an unbounded FIFO of waiting tasks.
// Workers are started as tasks arrive, up to the size, and reused after that.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

class ThreadPool final {
 public:
  // What each worker's stack may take. A task here runs one probe, which
  // needs a few tens of kilobytes even under the sanitizers; the system's
  // default of 8 MB for each of fifty workers would take 400 MB of address
  // space for nothing.
  static constexpr std::size_t worker_stack_size = 512 * 1024;

  explicit ThreadPool(std::size_t size);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Runs every task still waiting, then joins every worker.
  ~ThreadPool();

  // The future carries the task's completion or its exception. Throws
  // std::system_error when the system refuses a worker that the task needs.
  std::future<void> submit(std::function<void()> task);

  std::size_t worker_count() const;

 private:
  void start_worker();
  void work();

  const std::size_t size;
  mutable std::mutex mutex;
  std::condition_variable task_waiting;
  std::deque<std::packaged_task<void()>> tasks;
  // POSIX threads, as std::thread cannot be given a stack size.
  std::vector<pthread_t> workers;
  std::size_t idle_workers = 0;
  bool shutting_down = false;
};
