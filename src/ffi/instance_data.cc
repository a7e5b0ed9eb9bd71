#include "ffi/instance_data.h"

#include "callback_info/callback_info.h"
#include "ffi/check.h"
#include "threaded_callback_invokation/threaded_callback_invokation.h"

namespace FFI {

class InstanceData::LoopThreadLock {
 public:
  explicit LoopThreadLock(InstanceData& data)
      : mutex_(data.draining ? nullptr : &data.mutex) {
    if (mutex_ != nullptr) uv_mutex_lock(mutex_);
  }
  ~LoopThreadLock() {
    if (mutex_ != nullptr) uv_mutex_unlock(mutex_);
  }
  LoopThreadLock(const LoopThreadLock&) = delete;
  LoopThreadLock& operator=(const LoopThreadLock&) = delete;

 private:
  uv_mutex_t* mutex_;
};

InstanceData* InstanceData::Get(Napi::Env env) {
  void* data = nullptr;
  napi_status status = napi_get_instance_data(env, &data);
  FFI_CHECK(status == napi_ok);
  return static_cast<InstanceData*>(data);
}

InstanceData& InstanceData::Require(Napi::Env env) {
  InstanceData* data = Get(env);
  if (data == nullptr) {
    throw Napi::Error::New(env,
                           "vantrel has no state in this environment "
                           "(attaching it failed at load)");
  }
  return *data;
}

void InstanceData::SetUpCrossThread() {
  if (is_live()) return;
  main_thread = current_thread_id();
  uv_loop_t* loop = nullptr;
  napi_get_uv_event_loop(env, &loop);
  uv_async_init(loop, &watcher, CallbackInfo::WatcherCallback);
  watcher.data = this;
  uv_mutex_init(&mutex);
  uv_unref(reinterpret_cast<uv_handle_t*>(&watcher));
  // Without the hook, the instance-data finalizer closes the watcher.
  napi_add_async_cleanup_hook(env, OnEnvironmentCleanup, this, &cleanup_hook);
}

bool InstanceData::Enqueue(ThreadedCallbackInvokation* invocation) {
  uv_mutex_lock(&mutex);
  bool accepted = !closing;
  if (accepted) {
    ++outstanding;
    pending.push_back(invocation);
    uv_async_send(&watcher);
  }
  uv_mutex_unlock(&mutex);
  return accepted;
}

void InstanceData::Leave() {
  std::vector<callback_info*> released;
  uv_mutex_lock(&mutex);
  --outstanding;
  bool last_out = outstanding == 0;
  if (last_out) {
    released.swap(deferred_closures);
    // Let the loop thread see the count back at zero and drop its hold.
    if (!closing) uv_async_send(&watcher);
  }
  for (callback_info* closure : released) FreeClosureMemory(closure);
  UnlockAndMaybeDestroy();
}

void InstanceData::Drain() {
  uv_mutex_lock(&mutex);
  draining = true;
  while (!pending.empty()) {
    ThreadedCallbackInvokation* invocation = pending.front();
    pending.pop_front();
    CallbackInfo::DispatchToV8(invocation->closure_record,
                               invocation->return_slot,
                               invocation->argument_pointers, true);
    invocation->SignalDoneExecuting();
  }
  UpdateWatcherHold();
  draining = false;
  uv_mutex_unlock(&mutex);
}

// uv_ref and uv_unref belong to the loop thread, and a handle's reference
// is a flag, not a count: the loop thread sets it from `outstanding` each
// time it wakes, and a foreign thread that brings the count to zero wakes it
// once more for that.
void InstanceData::UpdateWatcherHold() {
  auto* handle = reinterpret_cast<uv_handle_t*>(&watcher);
  if (outstanding > 0 && !watcher_referenced) {
    uv_ref(handle);
    watcher_referenced = true;
  } else if (outstanding == 0 && watcher_referenced) {
    uv_unref(handle);
    watcher_referenced = false;
  }
}

// Without the cross-thread set-up there is no mutex and no cleanup hook to
// hold back, so such a request is not counted. (The bindings object, and
// with it ffi_call_async, only exists once the set-up has run.)
bool InstanceData::AsyncCallStarted() {
  if (!is_live()) return false;
  LoopThreadLock lock(*this);
  ++async_calls;
  return true;
}

bool InstanceData::AsyncCallFinished() {
  // A completion never runs inside Drain: libuv callbacks do not nest.
  uv_mutex_lock(&mutex);
  --async_calls;
  bool deliver = !closing;
  napi_async_cleanup_hook_handle hook = TakeFinishedCleanupHook();
  // Frees the record only when there is no hook (its environment has
  // already been disposed); with a hook, disposal waits for its removal.
  UnlockAndMaybeDestroy();
  if (hook != nullptr) napi_remove_async_cleanup_hook(hook);
  return deliver;
}

napi_async_cleanup_hook_handle InstanceData::TakeFinishedCleanupHook() {
  if (!closed || async_calls > 0) return nullptr;
  napi_async_cleanup_hook_handle hook = cleanup_hook;
  cleanup_hook = nullptr;
  return hook;
}

void InstanceData::ReleaseClosureMemory(callback_info* closure) {
  if (is_live()) {
    LoopThreadLock lock(*this);
    if (outstanding > 0) {
      deferred_closures.push_back(closure);
      return;
    }
  }
  FreeClosureMemory(closure);
}

void InstanceData::Dispose() {
  if (!is_live()) {
    delete this;
    return;
  }
  BeginClose();
  if (!draining) uv_mutex_lock(&mutex);
  disposed = true;
  if (draining) return;  // Drain unlocks; the close callback frees
  UnlockAndMaybeDestroy();
}

void InstanceData::OnEnvironmentCleanup(napi_async_cleanup_hook_handle handle,
                                        void* data) {
  static_cast<InstanceData*>(data)->BeginClose();
}

void InstanceData::BeginClose() {
  if (close_started) return;
  close_started = true;
  {
    LoopThreadLock lock(*this);
    closing = true;
    // Nothing runs JavaScript for these any more: release their threads.
    for (ThreadedCallbackInvokation* invocation : pending) invocation->Cancel();
    pending.clear();
  }
  uv_close(reinterpret_cast<uv_handle_t*>(&watcher), OnWatcherClosed);
}

void InstanceData::OnWatcherClosed(uv_handle_t* handle) {
  auto* data = static_cast<InstanceData*>(handle->data);
  uv_mutex_lock(&data->mutex);
  data->closed = true;
  napi_async_cleanup_hook_handle hook = data->TakeFinishedCleanupHook();
  data->UnlockAndMaybeDestroy();
  // Tells the environment's cleanup that the watcher is gone (and no
  // request is in flight; else the last completion does it).
  if (hook != nullptr) napi_remove_async_cleanup_hook(hook);
}

void InstanceData::UnlockAndMaybeDestroy() {
  bool unused = disposed && closed && outstanding == 0 && async_calls == 0;
  uv_mutex_unlock(&mutex);
  if (unused) Destroy();
}

void InstanceData::Destroy() {
  for (callback_info* closure : deferred_closures) FreeClosureMemory(closure);
  uv_mutex_destroy(&mutex);
  delete this;
}

}  // namespace FFI
