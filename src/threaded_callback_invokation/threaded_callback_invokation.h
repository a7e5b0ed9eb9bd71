// One closure call handed from a foreign thread to the loop thread.
#ifndef VANTREL_SRC_THREADED_CALLBACK_INVOKATION_H_
#define VANTREL_SRC_THREADED_CALLBACK_INVOKATION_H_

#include <uv.h>

namespace FFI {

struct callback_info;

// Made, waited on and destroyed by the foreign thread that called the
// closure; the loop thread runs it and signals it, and after signalling
// never touches it again.
//
// Handshake: the calling thread holds `done_mutex` from construction until
// the condition wait releases it, and the loop thread takes `done_mutex` to
// signal, so the signal cannot come before the wait and is never lost.
// `done` tells a real signal from a spurious wake-up.
class ThreadedCallbackInvokation {
 public:
  ThreadedCallbackInvokation(callback_info* closure, void* return_value,
                             void** arguments);
  ~ThreadedCallbackInvokation();
  ThreadedCallbackInvokation(const ThreadedCallbackInvokation&) = delete;
  ThreadedCallbackInvokation& operator=(const ThreadedCallbackInvokation&) =
      delete;

  // Calling thread: blocks until the loop thread has signalled.
  void WaitForExecution();
  // Loop thread: the JavaScript function has run.
  void SignalDoneExecuting();
  // Loop thread at teardown: releases the caller without running anything
  // (its return slot was zeroed before the invocation was queued).
  void Cancel() { SignalDoneExecuting(); }

  void* return_slot;
  void** argument_pointers;
  callback_info* closure_record;

 private:
  uv_cond_t done_condition;
  uv_mutex_t done_mutex;
  bool done_ = false;  // guarded by done_mutex
};

}  // namespace FFI

#endif  // VANTREL_SRC_THREADED_CALLBACK_INVOKATION_H_
