#include "threaded_callback_invokation/threaded_callback_invokation.h"

namespace FFI {

ThreadedCallbackInvokation::ThreadedCallbackInvokation(callback_info* closure,
                                                       void* return_value,
                                                       void** arguments)
    : return_slot(return_value),
      argument_pointers(arguments),
      closure_record(closure) {
  uv_mutex_init(&done_mutex);
  uv_mutex_lock(&done_mutex);
  uv_cond_init(&done_condition);
}

ThreadedCallbackInvokation::~ThreadedCallbackInvokation() {
  uv_mutex_unlock(&done_mutex);
  uv_cond_destroy(&done_condition);
  uv_mutex_destroy(&done_mutex);
}

void ThreadedCallbackInvokation::WaitForExecution() {
  while (!done_) uv_cond_wait(&done_condition, &done_mutex);
}

void ThreadedCallbackInvokation::SignalDoneExecuting() {
  uv_mutex_lock(&done_mutex);
  done_ = true;
  uv_cond_signal(&done_condition);
  uv_mutex_unlock(&done_mutex);
}

}  // namespace FFI
