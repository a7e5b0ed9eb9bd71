#include "ffi/instance_data.h"

#include <algorithm>
#include <chrono>

#include "callback_info/callback_info.h"
#include "ffi/check.h"
#include "ffi/kept_records.h"
#include "ffi/threads.h"
#include "threaded_callback_invokation/threaded_callback_invokation.h"

namespace FFI {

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
  // First: should either throw, nothing is set up and a later call tries
  // again.
  MakeForeignRunner();
  ListenForExit();
  main_thread = current_thread_id();
  uv_loop_t* loop = nullptr;
  napi_get_uv_event_loop(env, &loop);
  uv_async_init(loop, &watcher, CallbackInfo::WatcherCallback);
  watcher.data = this;
  threads::mutex_init(&mutex);
  threads::cond_init(&pool_idle);
  uv_unref(reinterpret_cast<uv_handle_t*>(&watcher));
  // Without the hook, the instance-data finalizer closes the watcher.
  napi_add_async_cleanup_hook(env, OnEnvironmentCleanup, this, &cleanup_hook);
}

void InstanceData::MakeForeignRunner() {
  if (foreign_runner != nullptr) return;
  napi_value runner = nullptr;
  if (napi_create_function(env, "foreignRunner", NAPI_AUTO_LENGTH,
                           CallbackInfo::ForeignRunner, this,
                           &runner) != napi_ok ||
      napi_create_reference(env, runner, 1, &foreign_runner) != napi_ok) {
    foreign_runner = nullptr;
    throw Napi::Error::New(env);
  }
}

// Put before any listener of the program's own, so that one that exits
// again (which skips the remaining listeners) cannot pass this one over.
// Without a usable `process` the cleanup hook is all there is.
//
// An exception that nothing handles begins the exit too, when the monitor
// event reports it: Node emits 'exit' right after, but Deno emits no 'exit'
// then and goes on running the loop's callbacks (timers, the watcher)
// before the process ends.
void InstanceData::ListenForExit() {
  Napi::Env environment(env);
  Napi::Value process = environment.Global().Get("process");
  if (!process.IsObject()) return;
  Napi::Value prepend = process.As<Napi::Object>().Get("prependListener");
  if (!prepend.IsFunction()) return;
  prepend.As<Napi::Function>().Call(process,
                                    {Napi::String::New(environment, "exit"),
                                     Napi::Function::New(environment, OnExit)});
  prepend.As<Napi::Function>().Call(
      process, {Napi::String::New(environment, "uncaughtExceptionMonitor"),
                Napi::Function::New(environment, OnUncaught)});
}

// Looks the record up at call time rather than binding it: the listener
// belongs to `process`, which may outlive the record in a dying worker.
Napi::Value InstanceData::OnExit(const Napi::CallbackInfo& info) {
  InstanceData* data = Get(info.Env());
  if (data != nullptr && data->is_live()) data->StopServing();
  return info.Env().Undefined();
}

// The monitor sees every uncaught exception (and every unhandled rejection
// raised as one) before its handlers: the environment ends unless an
// 'uncaughtException' listener or a capture callback takes it.
Napi::Value InstanceData::OnUncaught(const Napi::CallbackInfo& info) {
  Napi::Env environment = info.Env();
  Napi::Object process = info.This().As<Napi::Object>();
  Napi::Value count = process.Get("listenerCount");
  if (!count.IsFunction()) return environment.Undefined();
  Napi::Value handlers = count.As<Napi::Function>().Call(
      process, {Napi::String::New(environment, "uncaughtException")});
  if (!handlers.IsNumber() || handlers.As<Napi::Number>().DoubleValue() != 0) {
    return environment.Undefined();
  }
  Napi::Value has_capture = process.Get("hasUncaughtExceptionCaptureCallback");
  if (has_capture.IsFunction()) {
    Napi::Value captured = has_capture.As<Napi::Function>().Call(process, {});
    if (captured.IsBoolean() && captured.As<Napi::Boolean>().Value()) {
      return environment.Undefined();
    }
  }
  return OnExit(info);
}

InstanceData::Queued InstanceData::Enqueue(
    ThreadedCallbackInvokation* invocation) {
  threads::mutex_lock(&mutex);
  Queued queued = Queued::kRefused;
  if (!closing) {
    queued = pending.empty() ? Queued::kFirst : Queued::kBehindOthers;
    ++outstanding;
    ++invocation->closure_record->foreign_calls;
    pending.push_back(invocation);
    Wake();
  }
  threads::mutex_unlock(&mutex);
  return queued;
}

void InstanceData::Leave(callback_info* closure) {
  threads::mutex_lock(&mutex);
  --outstanding;
  // Let the loop thread see the count back at zero and drop its hold.
  if (outstanding == 0 && !closing) Wake();
  bool free_closure = --closure->foreign_calls == 0 && closure->released;
  if (free_closure) --closures;
  UnlockAndMaybeDestroy();
  if (free_closure) FreeClosureMemory(closure);
}

// Serves the invocations queued before it began, then, for at most
// kDrainFor from its start, those that come meanwhile, waiting up to
// kNextCallWithin after each call for the next: a native thread calling a
// closure in a loop is back within a few microseconds, and is served
// without the loop thread going to sleep and being woken for each call.
// Later ones wait for the next run, which their own Enqueue asks for, so
// steady foreign calls cannot keep the loop in here. JavaScript runs
// without `mutex`: foreign threads go on queueing meanwhile, and an exit
// that begins inside the function can release its caller, which then takes
// `mutex` to leave.
// One wake-up at a time: libuv coalesces sends itself, but Deno's loop runs
// the watcher once per send, and sends made while it runs in the same turn,
// so that steady foreign calls would keep its loop from anything else.
void InstanceData::Wake() {
  if (wake_requested) return;
  wake_requested = true;
  uv_async_send(&watcher);
}

namespace {

constexpr std::chrono::microseconds kDrainFor{500};
constexpr std::chrono::microseconds kNextCallWithin{10};
// Pauses between two looks at the queue while waiting for the next call.
constexpr int kPausesPerLook = 32;

}  // namespace

// `mutex` held on entry and on return. Whether a call is queued, having
// waited for one until `deadline` (released meanwhile, and taken for each
// look, so that foreign threads can queue).
bool InstanceData::AwaitNextCall(
    std::chrono::steady_clock::time_point deadline) {
  while (pending.empty() && !closing) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    threads::mutex_unlock(&mutex);
    for (int pause = 0; pause < kPausesPerLook; ++pause) threads::cpu_relax();
    threads::mutex_lock(&mutex);
  }
  return !pending.empty();
}

void InstanceData::Drain() {
  threads::mutex_lock(&mutex);
  // Calls queued from here on ask for the next run.
  wake_requested = false;
  draining = true;
  const auto end = std::chrono::steady_clock::now() + kDrainFor;
  // The calls queued before the start are all served; the ones since, while
  // the time lasts.
  size_t queued = pending.size();
  while (true) {
    if (queued > 0) {
      --queued;
      if (pending.empty()) break;  // released by the exit meanwhile
    } else {
      auto now = std::chrono::steady_clock::now();
      if (now >= end) break;
      if (!AwaitNextCall(std::min(now + kNextCallWithin, end))) break;
    }
    ThreadedCallbackInvokation* invocation = pending.front();
    pending.pop_front();
    running = invocation;
    callback_info* closure = invocation->closure_record;
    void* return_slot = invocation->return_slot;
    void** arguments = invocation->argument_pointers;
    threads::mutex_unlock(&mutex);
    CallbackInfo::DispatchToV8(closure, return_slot, arguments, true);
    threads::mutex_lock(&mutex);
    // Null when the exit released it; its thread may have freed it since.
    if (running != nullptr) running->SignalDoneExecuting();
    running = nullptr;
  }
  UpdateWatcherHold();
  draining = false;
  UnlockAndMaybeDestroy();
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
  threads::mutex_lock(&mutex);
  ++async_calls;
  ++in_pool;
  threads::mutex_unlock(&mutex);
  return true;
}

void InstanceData::PoolCallFinished() {
  threads::mutex_lock(&mutex);
  if (--in_pool == 0) threads::cond_signal(&pool_idle);
  threads::mutex_unlock(&mutex);
}

bool InstanceData::AsyncCallFinished() {
  threads::mutex_lock(&mutex);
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

// Without the cross-thread set-up no foreign thread can reach a closure,
// and none is counted.
void InstanceData::ClosurePublished() {
  if (!is_live()) return;
  threads::mutex_lock(&mutex);
  ++closures;
  threads::mutex_unlock(&mutex);
}

void InstanceData::ReleaseClosureMemory(callback_info* closure) {
  if (!is_live()) {
    FreeClosureMemory(closure);
    return;
  }
  threads::mutex_lock(&mutex);
  if (closing) {
    threads::mutex_unlock(&mutex);
    KeepForProcessLife();
    return;
  }
  bool in_use = closure->foreign_calls > 0;
  closure->released = in_use;
  if (!in_use) --closures;
  UnlockAndMaybeDestroy();
  if (!in_use) FreeClosureMemory(closure);
}

// The environment is ending, so the program never released the closure,
// and native code may still call it: it stays callable, and `closures`
// keeps counting it, so this record is never freed either.
void InstanceData::KeepForProcessLife() {
  if (kept) return;
  kept = true;
  FFI::KeepForProcessLife(this);
}

void InstanceData::StopServing() {
  threads::mutex_lock(&mutex);
  closing = true;
  // Nothing runs JavaScript for these any more: release their threads.
  for (ThreadedCallbackInvokation* invocation : pending) invocation->Cancel();
  pending.clear();
  if (running != nullptr) running->Cancel();
  running = nullptr;
  threads::mutex_unlock(&mutex);
}

void InstanceData::Dispose() {
  if (foreign_runner != nullptr) napi_delete_reference(env, foreign_runner);
  foreign_runner = nullptr;
  if (!is_live()) {
    delete this;
    return;
  }
  ended.store(true, std::memory_order_release);
  BeginClose();
  threads::mutex_lock(&mutex);
  while (in_pool > 0) threads::cond_wait(&pool_idle, &mutex);
  disposed = true;
  UnlockAndMaybeDestroy();
}

void InstanceData::OnEnvironmentCleanup(napi_async_cleanup_hook_handle handle,
                                        void* data) {
  static_cast<InstanceData*>(data)->BeginClose();
}

void InstanceData::BeginClose() {
  if (close_started) return;
  close_started = true;
  StopServing();
  uv_close(reinterpret_cast<uv_handle_t*>(&watcher), OnWatcherClosed);
}

void InstanceData::OnWatcherClosed(uv_handle_t* handle) {
  auto* data = static_cast<InstanceData*>(handle->data);
  threads::mutex_lock(&data->mutex);
  data->closed = true;
  napi_async_cleanup_hook_handle hook = data->TakeFinishedCleanupHook();
  data->UnlockAndMaybeDestroy();
  // Tells the environment's cleanup that the watcher is gone (and no
  // request is in flight; else the last completion does it).
  if (hook != nullptr) napi_remove_async_cleanup_hook(hook);
}

void InstanceData::UnlockAndMaybeDestroy() {
  bool unused = disposed && closed && outstanding == 0 && async_calls == 0 &&
                !draining && closures == 0;
  threads::mutex_unlock(&mutex);
  if (unused) Destroy();
}

void InstanceData::Destroy() {
  threads::cond_destroy(&pool_idle);
  threads::mutex_destroy(&mutex);
  delete this;
}

}  // namespace FFI
