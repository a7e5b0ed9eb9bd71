#include "threaded_callback_invokation/threaded_callback_invokation.h"

#include "ffi/threads.h"

namespace FFI {

ThreadedCallbackInvokation::ThreadedCallbackInvokation(callback_info* closure,
                                                       void* return_value,
                                                       void** arguments)
    : return_slot(return_value),
      argument_pointers(arguments),
      closure_record(closure) {
  threads::mutex_init(&done_mutex);
  threads::mutex_lock(&done_mutex);
  threads::cond_init(&done_condition);
}

ThreadedCallbackInvokation::~ThreadedCallbackInvokation() {
  threads::mutex_unlock(&done_mutex);
  threads::cond_destroy(&done_condition);
  threads::mutex_destroy(&done_mutex);
}

void ThreadedCallbackInvokation::WaitForExecution() {
  while (!done_) threads::cond_wait(&done_condition, &done_mutex);
}

void ThreadedCallbackInvokation::SignalDoneExecuting() {
  threads::mutex_lock(&done_mutex);
  done_ = true;
  threads::cond_signal(&done_condition);
  threads::mutex_unlock(&done_mutex);
}

}  // namespace FFI
