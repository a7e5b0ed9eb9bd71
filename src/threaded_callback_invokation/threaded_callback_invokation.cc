#include "threaded_callback_invokation/threaded_callback_invokation.h"

#include <chrono>

#include "ffi/threads.h"

namespace FFI {

namespace {

// How long a caller spins before it blocks: long enough to cover an awake
// loop thread running a short function (the loop thread stays awake a
// little while after each foreign call for the next one: InstanceData's
// Drain), short enough that a caller whose loop thread is asleep or busy
// elsewhere soon stops taking a core from it.
constexpr std::chrono::microseconds kSpinFor{20};
// Pauses between two reads of the clock.
constexpr int kPausesPerClockRead = 32;

// Each foreign thread's own record of its spins.
thread_local threads::SpinHistory spins;

}  // namespace

ThreadedCallbackInvokation::ThreadedCallbackInvokation(callback_info* closure,
                                                       void* return_value,
                                                       void** arguments)
    : return_slot(return_value),
      argument_pointers(arguments),
      closure_record(closure) {
  threads::mutex_init(&wake_mutex);
  threads::cond_init(&wake_condition);
}

ThreadedCallbackInvokation::~ThreadedCallbackInvokation() {
  threads::cond_destroy(&wake_condition);
  threads::mutex_destroy(&wake_mutex);
}

bool ThreadedCallbackInvokation::SpinUntilDone() const {
  auto give_up = std::chrono::steady_clock::now() + kSpinFor;
  do {
    for (int pause = 0; pause < kPausesPerClockRead; ++pause) {
      if (state_.load(std::memory_order_acquire) == kDone) return true;
      threads::cpu_relax();
    }
  } while (std::chrono::steady_clock::now() < give_up);
  return false;
}

void ThreadedCallbackInvokation::WaitForExecution(bool spin) {
  if (spin && spins.ShouldSpin()) {
    bool done = SpinUntilDone();
    spins.Record(done);
    if (done) return;
  }
  threads::mutex_lock(&wake_mutex);
  if (state_.exchange(kSleeping, std::memory_order_acq_rel) == kDone) {
    threads::mutex_unlock(&wake_mutex);
    return;
  }
  while (!woken_) threads::cond_wait(&wake_condition, &wake_mutex);
  threads::mutex_unlock(&wake_mutex);
}

void ThreadedCallbackInvokation::SignalDoneExecuting() {
  if (state_.exchange(kDone, std::memory_order_acq_rel) != kSleeping) return;
  threads::mutex_lock(&wake_mutex);
  woken_ = true;
  threads::cond_signal(&wake_condition);
  threads::mutex_unlock(&wake_mutex);
}

}  // namespace FFI
