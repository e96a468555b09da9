#include "thread_pool.h"

#include <system_error>

// Room for every worker at once, so that a worker once started is always kept.
ThreadPool::ThreadPool(std::size_t size) : size(size) { workers.reserve(size); }

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex);
    shutting_down = true;
  }
  task_waiting.notify_all();
  for (pthread_t worker : workers) pthread_join(worker, nullptr);
}

std::future<void> ThreadPool::submit(std::function<void()> task) {
  std::packaged_task<void()> packaged(std::move(task));
  std::future<void> handle = packaged.get_future();
  {
    std::lock_guard lock(mutex);
    tasks.push_back(std::move(packaged));
    // Tasks already waiting will take the idle workers first.
    if (idle_workers < tasks.size() && workers.size() < size) start_worker();
  }
  task_waiting.notify_one();
  return handle;
}

std::size_t ThreadPool::worker_count() const {
  std::lock_guard lock(mutex);
  return workers.size();
}

// Under the mutex.
void ThreadPool::start_worker() {
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error == 0) {
    error = pthread_attr_setstacksize(&attributes, worker_stack_size);
    pthread_t worker;
    if (error == 0) {
      error = pthread_create(
          &worker, &attributes,
          [](void* pool) -> void* {
            static_cast<ThreadPool*>(pool)->work();
            return nullptr;
          },
          this);
    }
    if (error == 0) workers.push_back(worker);
    pthread_attr_destroy(&attributes);
  }
  if (error != 0) throw std::system_error(error, std::generic_category(), "cannot start a worker");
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
