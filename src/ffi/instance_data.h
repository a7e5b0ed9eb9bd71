// Per-environment state of the addon.
#ifndef VANTREL_SRC_FFI_INSTANCE_DATA_H_
#define VANTREL_SRC_FFI_INSTANCE_DATA_H_

#include <napi.h>
#include <pelmor/pelmor_instance.h>
#include <uv.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "ffi/loop_thread.h"

namespace FFI {

class ThreadedCallbackInvokation;
struct callback_info;

// One record per JavaScript environment, owned by the environment's
// instance-data slot.
//
// Threads: the loop thread sets up and reads every field. Foreign threads
// (any thread calling one of this environment's closures) touch only the
// fields marked "guarded by mutex", with `mutex` held, and the `watcher`
// through uv_async_send, also with `mutex` held so that it cannot race the
// watcher's close.
//
// Lifetime: `mutex` and `watcher` exist once the cross-thread set-up has run
// (`watcher.type == UV_ASYNC`). The watcher is closed from an async cleanup
// hook of the environment, which Node waits for before it unloads the addon
// (a close callback that ran later would run unmapped code in a worker).
// The record is freed when three things have happened, by whichever comes
// last: the instance-data finalizer has run (`disposed`; closure finalizers
// run before it and still use the record), the watcher's close callback has
// run (`closed`), no foreign thread is inside one of the environment's
// closures (`outstanding == 0`), and no ffi_call_async request is in flight
// (`async_calls == 0`). So a foreign thread released at teardown never
// touches freed memory.
//
// The cleanup hook also waits for in-flight ffi_call_async requests: Node
// cannot close a worker's loop while a work request is active, and the
// environment must outlive their completions, which then skip JavaScript.
struct InstanceData {
  napi_env env;
  PelmorInstance* pelmor_instance = nullptr;
  loop_thread_id main_thread{};
  uv_mutex_t mutex;
  // Invocations handed over by foreign threads, oldest first; not owned.
  // Guarded by mutex.
  std::deque<ThreadedCallbackInvokation*> pending;
  // Zero-filled until set up, so its type field reads no handle type.
  uv_async_t watcher{};

  // Foreign invocations between queueing and their thread leaving the
  // closure. Guarded by mutex.
  uint32_t outstanding = 0;
  // The environment is ending: new foreign calls are turned away. Guarded by
  // mutex.
  bool closing = false;
  // The watcher's close callback has run. Guarded by mutex.
  bool closed = false;
  // The instance-data finalizer has run. Guarded by mutex.
  bool disposed = false;
  // ffi_call_async requests queued and not yet completed. Guarded by mutex
  // (changed on the loop thread only; read by whoever may free the record).
  uint32_t async_calls = 0;
  // Closures released while foreign invocations were outstanding; their
  // memory is returned to libffi when the last one leaves. Guarded by mutex.
  std::vector<callback_info*> deferred_closures;
  // Whether the watcher currently keeps the loop alive. Loop thread only.
  bool watcher_referenced = false;
  // uv_close has been called on the watcher. Loop thread only.
  bool close_started = false;
  // Set while the environment's cleanup waits for the watcher to close.
  napi_async_cleanup_hook_handle cleanup_hook = nullptr;
  // Drain holds `mutex` while JavaScript runs; loop-thread code reached from
  // that JavaScript (teardown, finalizers) must not lock it again. Loop
  // thread only.
  bool draining = false;

  explicit InstanceData(napi_env environment) : env(environment) {}

  // The record of `env`, or null if none is attached. Loop thread only.
  static InstanceData* Get(Napi::Env env);
  // Like Get, but throws an Error when the environment has no record.
  static InstanceData& Require(Napi::Env env);

  bool is_live() const { return watcher.type == UV_ASYNC; }

  // Sets up main_thread, watcher and mutex, once. Loop thread only.
  void SetUpCrossThread();

  // Foreign thread: queues `invocation` and wakes the loop. Returns false,
  // queueing nothing, once the environment is ending.
  bool Enqueue(ThreadedCallbackInvokation* invocation);
  // Foreign thread: the invocation queued by Enqueue is finished with. May
  // free the record; the caller must not touch it afterwards.
  void Leave();
  // Loop thread: runs every queued invocation, in arrival order.
  void Drain();
  // Loop thread: an ffi_call_async request has been queued. Returns whether
  // it is counted; only a counted request reports AsyncCallFinished.
  bool AsyncCallStarted();
  // Loop thread: an ffi_call_async request has completed. Returns false when
  // the environment is ending and its JavaScript callback must not run.
  bool AsyncCallFinished();
  // Loop thread: frees `closure` now, or defers it while foreign
  // invocations are outstanding.
  void ReleaseClosureMemory(callback_info* closure);

  // Environment teardown (instance-data finalizer).
  void Dispose();

 private:
  // Loop thread: takes `mutex` unless Drain already holds it on this thread.
  class LoopThreadLock;

  static void OnEnvironmentCleanup(napi_async_cleanup_hook_handle handle,
                                   void* data);
  static void OnWatcherClosed(uv_handle_t* handle);
  void BeginClose();
  void UpdateWatcherHold();
  // Lets the environment's cleanup go on once the watcher is closed and no
  // request is in flight. Loop thread, `mutex` held.
  napi_async_cleanup_hook_handle TakeFinishedCleanupHook();
  // Frees the record if nothing uses it any more; `mutex` is held on entry
  // and released.
  void UnlockAndMaybeDestroy();
  void Destroy();
};

}  // namespace FFI

#endif  // VANTREL_SRC_FFI_INSTANCE_DATA_H_
