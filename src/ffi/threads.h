// Thread identity, mutexes and condition variables, per platform.
//
// The records keep libuv's types (uv_thread_t, uv_mutex_t, uv_cond_t). On
// POSIX those are the system's pthread_t, pthread_mutex_t and
// pthread_cond_t, and the functions here call the threads library
// directly, so the addon asks of the host's libuv only what a runtime
// embedding Node-API must provide itself (the loop, async handles, the work
// queue). Runtimes other than Node that load Node-API addons export libuv's
// thread functions as stubs that abort the process. On Windows the host is
// Node, and libuv's own functions are used.
//
// Like libuv's, these abort the process when the threads library reports a
// failure: each failure is a broken invariant (a mutex locked twice, a
// condition variable destroyed with waiters), not a state to recover from.
#ifndef VANTREL_SRC_FFI_THREADS_H_
#define VANTREL_SRC_FFI_THREADS_H_

#include <uv.h>

#ifdef _MSC_VER
#include <intrin.h>
#endif

#ifndef _WIN32
#include <pthread.h>

#include <cstdlib>
#endif

namespace FFI {
namespace threads {

// One step of a spin-wait: tells the processor this thread is waiting, so
// that it yields to its sibling hyperthread and leaves the loop without a
// misspeculation penalty once the awaited value changes.
inline void cpu_relax() {
#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
  _mm_pause();
#elif defined(_MSC_VER) && defined(_M_ARM64)
  __yield();
#elif defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

// Whether a thread's waits should begin by spinning, learnt from its last
// ones: after kGiveUpAfter spins in a row that ended without what they
// waited for (the other thread was asleep, or every core is taken, where a
// spin only takes time from the thread that would end it), only one wait
// in kProbeEvery spins, until a spin succeeds again. One per waiting
// thread, used by that thread alone.
class SpinHistory {
 public:
  bool ShouldSpin() {
    if (misses_ < kGiveUpAfter) return true;
    return ++skipped_ % kProbeEvery == 0;
  }
  void Record(bool succeeded) {
    if (succeeded) {
      misses_ = 0;
    } else if (misses_ < kGiveUpAfter) {
      ++misses_;
    }
  }

 private:
  static constexpr unsigned kGiveUpAfter = 4;
  static constexpr unsigned kProbeEvery = 8;
  unsigned misses_ = 0;
  unsigned skipped_ = 0;
};

#ifdef _WIN32

inline uv_thread_t self() { return uv_thread_self(); }
inline bool equal(const uv_thread_t& a, const uv_thread_t& b) {
  return uv_thread_equal(&a, &b) != 0;
}
inline void mutex_init(uv_mutex_t* mutex) { uv_mutex_init(mutex); }
inline void mutex_destroy(uv_mutex_t* mutex) { uv_mutex_destroy(mutex); }
inline void mutex_lock(uv_mutex_t* mutex) { uv_mutex_lock(mutex); }
inline void mutex_unlock(uv_mutex_t* mutex) { uv_mutex_unlock(mutex); }
inline void cond_init(uv_cond_t* cond) { uv_cond_init(cond); }
inline void cond_destroy(uv_cond_t* cond) { uv_cond_destroy(cond); }
inline void cond_signal(uv_cond_t* cond) { uv_cond_signal(cond); }
inline void cond_wait(uv_cond_t* cond, uv_mutex_t* mutex) {
  uv_cond_wait(cond, mutex);
}

// No cancellation of threads here: nothing to hold off.
class CancellationHeld {
 public:
  // User-provided, so that a guard with nothing to hold is no warning.
  CancellationHeld() {}
  CancellationHeld(const CancellationHeld&) = delete;
  CancellationHeld& operator=(const CancellationHeld&) = delete;
};

#else

static_assert(sizeof(uv_thread_t) == sizeof(pthread_t),
              "uv_thread_t is pthread_t on POSIX");
static_assert(sizeof(uv_mutex_t) == sizeof(pthread_mutex_t),
              "uv_mutex_t is pthread_mutex_t on POSIX");
static_assert(sizeof(uv_cond_t) == sizeof(pthread_cond_t),
              "uv_cond_t is pthread_cond_t on POSIX");

inline void check(int status) {
  if (status != 0) std::abort();
}

inline uv_thread_t self() { return pthread_self(); }
inline bool equal(const uv_thread_t& a, const uv_thread_t& b) {
  return pthread_equal(a, b) != 0;
}
inline void mutex_init(uv_mutex_t* mutex) {
  check(pthread_mutex_init(mutex, nullptr));
}
inline void mutex_destroy(uv_mutex_t* mutex) {
  check(pthread_mutex_destroy(mutex));
}
inline void mutex_lock(uv_mutex_t* mutex) { check(pthread_mutex_lock(mutex)); }
inline void mutex_unlock(uv_mutex_t* mutex) {
  check(pthread_mutex_unlock(mutex));
}
inline void cond_init(uv_cond_t* cond) {
  check(pthread_cond_init(cond, nullptr));
}
inline void cond_destroy(uv_cond_t* cond) {
  check(pthread_cond_destroy(cond));
}
inline void cond_signal(uv_cond_t* cond) { check(pthread_cond_signal(cond)); }
inline void cond_wait(uv_cond_t* cond, uv_mutex_t* mutex) {
  check(pthread_cond_wait(cond, mutex));
}

// While one lives, a cancellation of the calling thread waits: it is acted
// on at the thread's first cancellation point after the previous state
// comes back (none, if cancellation was already disabled).
class CancellationHeld {
 public:
  CancellationHeld() {
    check(pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_));
  }
  ~CancellationHeld() { check(pthread_setcancelstate(previous_, nullptr)); }
  CancellationHeld(const CancellationHeld&) = delete;
  CancellationHeld& operator=(const CancellationHeld&) = delete;

 private:
  int previous_ = PTHREAD_CANCEL_ENABLE;
};

#endif

}  // namespace threads
}  // namespace FFI

#endif  // VANTREL_SRC_FFI_THREADS_H_
