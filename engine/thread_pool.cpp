#include "thread_pool.h"

ThreadPool::ThreadPool(std::size_t size) : size(size) {}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex);
    shutting_down = true;
  }
  task_waiting.notify_all();
  for (std::thread& worker : workers) worker.join();
}

std::future<void> ThreadPool::submit(std::function<void()> task) {
  std::packaged_task<void()> packaged(std::move(task));
  std::future<void> handle = packaged.get_future();
  {
    std::lock_guard lock(mutex);
    tasks.push_back(std::move(packaged));
    // Tasks already waiting will take the idle workers first.
    if (idle_workers < tasks.size() && workers.size() < size) {
      workers.emplace_back(&ThreadPool::work, this);
    }
  }
  task_waiting.notify_one();
  return handle;
}

std::size_t ThreadPool::worker_count() const {
  std::lock_guard lock(mutex);
  return workers.size();
}

void ThreadPool::work() {
  std::unique_lock lock(mutex);
  for (;;) {
    ++idle_workers;
    task_waiting.wait(lock, [this] { return shutting_down || !tasks.empty(); });
    --idle_workers;
    if (tasks.empty()) return;  // shutting down with nothing left to run
    std::packaged_task<void()> task = std::move(tasks.front());
    tasks.pop_front();
    lock.unlock();
    task();  // an exception is stored in the task's future
    lock.lock();
  }
}
