// Preloaded into the program by the nested weston case: Qt's Wayland event
// threads wake late from every wait on a condition, with their mutex let go
// meanwhile, as on a machine too busy to run them at once. That opens wide
// the moment in which the toolkit's teardown hangs (an event thread that is
// told to quit just as a read was prepared for it leaves that read pending,
// and the other event thread waits for it for ever), so that the test sees
// the hang in every close that goes through that teardown, not once in a
// few hundred. Other threads are left alone.
#include <dlfcn.h>
#include <pthread.h>

#include <cstring>
#include <ctime>

namespace {

using CondWait = int (*)(pthread_cond_t*, pthread_mutex_t*);

bool in_wayland_event_thread() {
  char name[16] = "";
  pthread_getname_np(pthread_self(), name, sizeof name);
  return std::strcmp(name, "WaylandEventThr") == 0;  // "WaylandEventThread", cut to 15
}

}  // namespace

extern "C" int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
  static const auto real =
      reinterpret_cast<CondWait>(dlvsym(RTLD_NEXT, "pthread_cond_wait", "GLIBC_2.3.2"));
  const int result = real(condition, mutex);
  if (in_wayland_event_thread()) {
    // Callers check their condition again once this returns, as after any
    // wake-up, so the mutex may be let go meanwhile.
    pthread_mutex_unlock(mutex);
    const timespec late{0, 30'000'000};
    nanosleep(&late, nullptr);
    pthread_mutex_lock(mutex);
  }
  return result;
}
