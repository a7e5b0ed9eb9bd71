// One closure call handed from a foreign thread to the loop thread.
#ifndef VANTREL_SRC_THREADED_CALLBACK_INVOKATION_H_
#define VANTREL_SRC_THREADED_CALLBACK_INVOKATION_H_

#include <uv.h>

#include <atomic>
#include <cstdint>

namespace FFI {

struct callback_info;

// Made, waited on and destroyed by the foreign thread that called the
// closure; the loop thread runs it and signals it, and after signalling
// never touches it again.
//
// Handshake: `state_` goes from kWaiting to kDone (the loop thread's
// signal) or to kSleeping (the caller gave up spinning and is about to
// block), whichever comes first, each by one atomic exchange, so the two
// sides agree on which of them came first:
//   - the signal came first: the caller sees kDone (spinning, or when its
//     exchange fails) and returns; the loop thread touched the invocation
//     for the last time in that exchange;
//   - the caller came first: the loop thread finds kSleeping, and wakes it
//     through `wake_mutex` and `wake_condition`, setting `woken_` with the
//     mutex held, so the wake-up cannot be lost and the caller, which
//     waits for `woken_` with the mutex held, cannot free the invocation
//     before the loop thread has let go of the mutex.
// A call answered within the spin (the loop thread awake and the function
// quick) costs the caller no sleep and the loop thread no wake-up call.
class ThreadedCallbackInvokation {
 public:
  ThreadedCallbackInvokation(callback_info* closure, void* return_value,
                             void** arguments);
  ~ThreadedCallbackInvokation();
  ThreadedCallbackInvokation(const ThreadedCallbackInvokation&) = delete;
  ThreadedCallbackInvokation& operator=(const ThreadedCallbackInvokation&) =
      delete;

  // Calling thread: returns once the loop thread has signalled; with
  // `spin`, spins for a few microseconds first (unless this thread's last
  // spins all ended in a block), then blocks.
  void WaitForExecution(bool spin);
  // Loop thread: the JavaScript function has run.
  void SignalDoneExecuting();
  // Loop thread at teardown: releases the caller without running anything
  // (its return slot was zeroed before the invocation was queued).
  void Cancel() { SignalDoneExecuting(); }

  void* return_slot;
  void** argument_pointers;
  callback_info* closure_record;

 private:
  enum State : uint32_t { kWaiting, kSleeping, kDone };

  // Whether the signal came within the spin.
  bool SpinUntilDone() const;

  std::atomic<uint32_t> state_{kWaiting};
  uv_cond_t wake_condition;
  uv_mutex_t wake_mutex;
  bool woken_ = false;  // guarded by wake_mutex
};

}  // namespace FFI

#endif  // VANTREL_SRC_THREADED_CALLBACK_INVOKATION_H_
