// Per-environment state of the addon.
#ifndef VANTREL_SRC_FFI_INSTANCE_DATA_H_
#define VANTREL_SRC_FFI_INSTANCE_DATA_H_

#include <napi.h>
#include <pelmor/pelmor_instance.h>
#include <uv.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>

#include "ffi/loop_thread.h"

namespace FFI {

class NativeCallFrame;
class ThreadedCallbackInvokation;
struct callback_info;
struct ForeignFastCall;

// One record per JavaScript environment, owned by the environment's
// instance-data slot.
//
// Threads: the loop thread sets up and reads every field. Foreign threads
// (any thread calling one of this environment's closures) touch only the
// fields marked "guarded by mutex", with `mutex` held, and the `watcher`
// through uv_async_send, also with `mutex` held so that it cannot race the
// watcher's close. No JavaScript runs with `mutex` held.
//
// Lock order: `mutex`, then an invocation's wake_mutex. The loop thread
// takes the latter while it holds `mutex` (to signal or cancel it); a
// foreign thread never takes `mutex` while it holds its wake_mutex.
//
// Ending: the environment stops serving foreign calls (`closing`) as soon as
// its exit begins, from a listener for the 'exit' event of its `process`
// (and for its 'uncaughtExceptionMonitor' event, when no handler takes the
// exception: not every runtime emits 'exit' before it runs more callbacks).
// That event comes before anything joins libuv's pool on every exit path:
// process.exit(), an uncaught exception and the end of the program emit it
// first, while Node's exit path (which never runs the environment's cleanup
// hooks on the main thread) joins the pool only afterwards. A worker that is
// terminated emits no 'exit'; its async cleanup hook stops the service, and
// closes the watcher, which Node waits for before it unloads the addon (a
// close callback that ran later would run unmapped code in a worker).
//
// Lifetime: `mutex` and `watcher` exist once the cross-thread set-up has run
// (`watcher.type == UV_ASYNC`). The record is freed by whichever of these
// comes last: the instance-data finalizer has run (`disposed`; closure
// finalizers run before it and still use the record), the watcher's close
// callback has run (`closed`), no foreign thread is inside one of the
// environment's closures (`outstanding == 0`), no ffi_call_async request is
// in flight (`async_calls == 0`), Drain is not running, and no closure's
// memory points at the record (`closures == 0`). So a foreign thread
// released at teardown never touches freed memory.
//
// After the end: a closure whose finalizer runs once the environment is
// ending (`closing`) was never released by the program, and native code may
// go on calling it. (Every end sets `closing` before the teardown finalizes
// the environment's live Buffers: the 'exit' listener comes first, and the
// cleanup hook, added after the module's own Node-API teardown hook, runs
// before it.) It is kept, and so is this record, for the life of the
// process. A thread can then be anywhere in Invoke (reading the record,
// before `mutex`, inside Enqueue, waiting) and only ever touches the kept
// closure, `mutex`, `closing` and the counts; with `closing` set, Enqueue
// turns it away with its zeroed result and nothing touches the watcher or
// the environment. `ended` (set by Dispose) keeps a thread that happens to
// get the dead loop thread's id from taking the direct path. What stays
// allocated per ended environment with such closures: this record (with
// its empty queue), and per closure its libffi closure, record and cif
// copy (one allocation); no JavaScript memory. The process-wide list of
// kept_records.h owns the record from then on.
//
// The cleanup hook also waits for in-flight ffi_call_async requests: Node
// cannot close a worker's loop while a work request is active, and the
// environment must outlive their completions, which then skip JavaScript.
// A runtime that finalizes the environment without running its cleanup
// hooks (Deno, when an uncaught exception ends the program) frees the
// memory those requests read and write: Dispose then waits until no native
// call of theirs is queued or running on the pool (the closures they call
// are no longer served, so each returns), and only then lets the teardown
// go on.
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
  // Of those, the ones whose native call has not yet ended on the pool
  // (queued, or running). Guarded by mutex; `pool_idle` is signalled when
  // it comes back to zero.
  uint32_t in_pool = 0;
  uv_cond_t pool_idle;
  // The invocation whose JavaScript function Drain is running, until it is
  // signalled (by Drain, or by the exit when it begins inside the function).
  // Guarded by mutex.
  ThreadedCallbackInvokation* running = nullptr;
  // Drain is running; the record is not freed meanwhile. Guarded by mutex.
  bool draining = false;
  // The watcher has been woken and Drain has not yet begun. Guarded by
  // mutex.
  bool wake_requested = false;
  // Published closures whose memory has not been freed (kept ones never
  // are). Guarded by mutex.
  uint32_t closures = 0;
  // A closure of this environment has been kept for the life of the
  // process, and with it this record (so `closures` stays above zero).
  // Loop thread only.
  bool kept = false;
  // Dispose has run: no loop thread serves this record any more. Written on
  // the loop thread, read by any thread calling a closure.
  std::atomic<bool> ended{false};
  // Whether the watcher currently keeps the loop alive. Loop thread only.
  bool watcher_referenced = false;
  // uv_close has been called on the watcher. Loop thread only.
  bool close_started = false;
  // Set while the environment's cleanup waits for the watcher to close.
  napi_async_cleanup_hook_handle cleanup_hook = nullptr;
  // The innermost synchronous call whose native code is running, while no
  // JavaScript runs under it; else null (call_frame.h). Loop thread only.
  NativeCallFrame* call_frame = nullptr;
  // Shared handle scopes opened so far, each frame's numbered by this
  // count (NativeCallFrame::generation). Loop thread only.
  uint64_t scope_generations = 0;
  // The function through which a fast closure's foreign call runs, made
  // with the cross-thread set-up, and the call it is to run next while
  // napi_make_callback calls it (dispatch.cc). Loop thread only.
  napi_ref foreign_runner = nullptr;
  ForeignFastCall* foreign_call = nullptr;

  explicit InstanceData(napi_env environment) : env(environment) {}

  // The record of `env`, or null if none is attached. Loop thread only.
  static InstanceData* Get(Napi::Env env);
  // Like Get, but throws an Error when the environment has no record.
  static InstanceData& Require(Napi::Env env);

  bool is_live() const { return watcher.type == UV_ASYNC; }

  // Whether a closure call on this thread runs its function at once: on
  // the loop thread, while the environment is there. Any thread.
  bool OnLoopThread() const {
    return is_current_thread(main_thread) &&
           !ended.load(std::memory_order_acquire);
  }

  // Sets up main_thread, watcher and mutex and listens for the exit, once.
  // Loop thread only.
  void SetUpCrossThread();

  // What Enqueue did with an invocation.
  enum class Queued { kRefused, kFirst, kBehindOthers };
  // Foreign thread: queues `invocation` and wakes the loop. Says whether it
  // is first in the queue (no other foreign call waits to be served before
  // it), or behind others; queues nothing once the environment is ending.
  Queued Enqueue(ThreadedCallbackInvokation* invocation);
  // Foreign thread: the invocation of `closure` queued by Enqueue is
  // finished with. May free the record and a released closure; the caller
  // must touch neither afterwards.
  void Leave(callback_info* closure);
  // Loop thread: runs the invocations queued before it began, in arrival
  // order.
  void Drain();
  // Loop thread: an ffi_call_async request has been queued. Returns whether
  // it is counted; only a counted request reports AsyncCallFinished.
  bool AsyncCallStarted();
  // Loop thread: an ffi_call_async request has completed. Returns false when
  // the environment is ending and its JavaScript callback must not run.
  bool AsyncCallFinished();
  // Pool thread: the native call of a counted request has ended.
  void PoolCallFinished();
  // Loop thread: `closure` has been handed to JavaScript, with a finalizer
  // that calls ReleaseClosureMemory.
  void ClosurePublished();
  // Loop thread: frees the released `closure` now, or leaves that to the
  // last foreign thread inside it; keeps it for good once the environment
  // is ending.
  void ReleaseClosureMemory(callback_info* closure);
  // Loop thread: no more JavaScript runs for foreign calls. Releases every
  // thread waiting in a closure (with its zeroed result) and turns new ones
  // away; later ffi_call_async completions skip their callbacks.
  void StopServing();

  // Environment teardown (instance-data finalizer).
  void Dispose();

 private:
  // Makes foreign_runner unless it is there. Throws when Node-API refuses.
  void MakeForeignRunner();
  void ListenForExit();
  static Napi::Value OnExit(const Napi::CallbackInfo& info);
  static Napi::Value OnUncaught(const Napi::CallbackInfo& info);
  static void OnEnvironmentCleanup(napi_async_cleanup_hook_handle handle,
                                   void* data);
  static void OnWatcherClosed(uv_handle_t* handle);
  // Wakes the watcher unless a wake-up is already on its way. `mutex` held.
  void Wake();
  // Drain's wait for the next foreign call. Loop thread, `mutex` held.
  bool AwaitNextCall(std::chrono::steady_clock::time_point deadline);
  void BeginClose();
  void KeepForProcessLife();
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
