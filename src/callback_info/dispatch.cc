// Running a closure's JavaScript function: at once on the loop thread, or
// handed over to it from any other thread.
#include <ffi.h>

#include <cstring>
#include <memory>

#include "callback_info/callback_info.h"
#include "callback_info/fast_dispatch.h"
#include "ffi/call_frame.h"
#include "ffi/instance_data.h"
#include "ffi/pointer_bridge.h"
#include "ffi/return_slot.h"
#include "ffi/threads.h"
#include "threaded_callback_invokation/threaded_callback_invokation.h"

namespace FFI {

// A fast closure's call from another thread, for the foreign runner to
// make: set on the loop thread around the napi_make_callback that calls
// the runner, which takes it (InstanceData::foreign_call).
struct ForeignFastCall {
  callback_info* record;
  void* return_value;
  void** arguments;
};

namespace {

constexpr const char* kCollected =
    "ffi fatal: callback has been garbage collected!";

// Foreign thread: queue the call for the loop thread and wait for it. The
// return slot is zeroed first: when the environment ends before the
// function has run (the invocation is cancelled, or the ending loop finds it
// can no longer call into JavaScript), the caller gets zeros rather than
// whatever libffi's slot held.
//
// The thread cannot be cancelled in here (its queue hand-over and its wait
// are cancellation points): unwinding would free an invocation the loop
// still holds and leave the closure counted as entered. A cancellation
// waits until the closure has returned.
void RunOnLoopThread(callback_info* record, const ffi_cif* cif,
                     void* return_value, void** arguments) {
  threads::CancellationHeld held;
  InstanceData* data = record->instance_data;
  std::memset(return_value, 0, ReturnSlotWidth(cif));
  auto invocation = std::make_unique<ThreadedCallbackInvokation>(
      record, return_value, arguments);
  InstanceData::Queued queued = data->Enqueue(invocation.get());
  if (queued == InstanceData::Queued::kRefused) return;
  // Only the first in the queue spins: behind other calls the wait is
  // theirs too, and many threads spinning at once would take the cores the
  // loop thread needs to serve them.
  invocation->WaitForExecution(queued == InstanceData::Queued::kFirst);
  invocation.reset();
  data->Leave(record);  // may free both records: last touch
}

// Reports a failure of a foreign-path call. There is no JavaScript caller to
// receive it, and an exception left pending here would come out of the next
// unrelated call into the addon, so it goes to the host as uncaught.
void ReportFromWatcher(Napi::Env env, const Napi::Error& error) {
  napi_fatal_exception(env, error.Value());
}

void ReportCollected(callback_info* record, bool from_watcher) {
  Napi::Env env(record->instance_data->env);
  if (!from_watcher) throw Napi::Error::New(env, kCollected);
  Napi::Object receiver = Napi::Object::New(env);
  record->error_function.MakeCallback(
      receiver, {Napi::String::New(env, kCollected)}, nullptr);
}

// Whether a function's outcome is nothing: empty (it threw) or undefined.
// One napi_typeof: napi_strict_equals costs more (it guards the comparison
// as if JavaScript could run, with a try-catch scope of its own: about
// 4 ns a callback more here), and Napi::Value::IsUndefined would be the
// same napi_typeof.
bool IsNothing(Napi::Env env, Napi::Value outcome) {
  if (outcome.IsEmpty()) return true;
  napi_valuetype type = napi_undefined;
  napi_status status = napi_typeof(env, outcome, &type);
  return status == napi_ok && type == napi_undefined;
}

// A non-undefined result is a failure: raised on the direct path, handed to
// the error function on the foreign one.
void ReportOutcome(callback_info* record, Napi::Value outcome,
                   bool from_watcher) {
  if (IsNothing(record->instance_data->env, outcome)) return;
  Napi::Env env(record->instance_data->env);
  if (!from_watcher) {
    throw Napi::Error::New(env, outcome.ToString().Utf8Value());
  }
  record->error_function.Call(env.Undefined(), {outcome});
}

// A fast closure called from another thread, now on the loop thread. Its
// function runs inside napi_make_callback, as every foreign call's does, so
// that the microtasks and ticks it queues run right after it; but its
// result must leave the closure's storage before they run: one of them may
// call the same closure again on this thread (through native code), and
// that call's result goes to the same storage. So napi_make_callback calls
// the environment's foreign runner, which makes the call as the direct path
// does (fast_dispatch.h: napi_call_function, which runs no checkpoint, then
// the result widened into this call's own return slot), and the checkpoint
// comes after, as napi_make_callback's scope closes. What the function
// returns is not looked at; a throw stays pending through the runner and is
// reported as uncaught.
void RunFastFromWatcher(callback_info* record, void* return_value,
                        void** arguments) {
  InstanceData& data = *record->instance_data;
  Napi::Env env(data.env);
  napi_value runner = nullptr;
  NAPI_THROW_IF_FAILED_VOID(
      env, napi_get_reference_value(env, data.foreign_runner, &runner));
  Napi::Object receiver = Napi::Object::New(env);
  ForeignFastCall call{record, return_value, arguments};
  ForeignFastCall* outer = data.foreign_call;
  data.foreign_call = &call;
  napi_value outcome = nullptr;
  napi_status status = napi_make_callback(env, nullptr, receiver, runner, 0,
                                          nullptr, &outcome);
  data.foreign_call = outer;
  NAPI_THROW_IF_FAILED_VOID(env, status);
}

void RunJsFunction(callback_info* record, void* return_value, void** arguments,
                   bool from_watcher) {
  Napi::Env env(record->instance_data->env);
  // The value is read once and called with napi_make_callback directly: the
  // reference's own make-callback would read it again inside a second
  // (escapable) handle scope, a large share of a direct call's cost.
  Napi::Function function = record->js_function.IsEmpty()
                                ? Napi::Function()
                                : record->js_function.Value();
  if (function.IsEmpty()) {
    ReportCollected(record, from_watcher);
    return;
  }
  if (record->argument_storage != nullptr) {
    if (from_watcher) {
      RunFastFromWatcher(record, return_value, arguments);
    } else {
      RunFastClosure(record, return_value, arguments);
    }
    return;
  }
  Napi::Object receiver = Napi::Object::New(env);
  InstanceData& data = *record->instance_data;
  napi_value result = WrapPointerValue(data, static_cast<char*>(return_value),
                                       record->result_size);
  napi_value argument_array =
      WrapPointerValue(data, reinterpret_cast<char*>(arguments),
                       static_cast<size_t>(record->arg_count) * sizeof(void*));
  Napi::Value outcome =
      function.MakeCallback(receiver, {result, argument_array}, nullptr);
  ReportOutcome(record, outcome, from_watcher);
}

}  // namespace

void CallbackInfo::Invoke(ffi_cif* cif, void* return_value, void** arguments,
                          void* user_data) {
  auto* record = static_cast<callback_info*>(user_data);
  if (record->instance_data->OnLoopThread()) {
    if (record->argument_storage != nullptr &&
        RunFastClosure(record, return_value, arguments)) {
      return;
    }
    DispatchToV8(record, return_value, arguments, false);
  } else {
    RunOnLoopThread(record, cif, return_value, arguments);
  }
}

void CallbackInfo::DispatchToV8(callback_info* record, void* return_value,
                                void** arguments, bool from_watcher) {
  Napi::Env env(record->instance_data->env);
  // Its JavaScript may call other closures: not in a call's shared scope.
  HiddenCallFrame hidden(*record->instance_data);
  // Nothing may unwind into the native caller: every failure is reported
  // through JavaScript.
  try {
    Napi::HandleScope scope(env);
    try {
      RunJsFunction(record, return_value, arguments, from_watcher);
    } catch (const Napi::Error& error) {
      if (from_watcher) {
        ReportFromWatcher(env, error);
      } else {
        error.ThrowAsJavaScriptException();
      }
    } catch (const std::exception& error) {
      Napi::Error wrapped = Napi::Error::New(env, error.what());
      if (from_watcher) {
        ReportFromWatcher(env, wrapped);
      } else {
        wrapped.ThrowAsJavaScriptException();
      }
    }
  } catch (...) {
    // The environment cannot take JavaScript values any more (it is ending).
  }
}

napi_value CallbackInfo::ForeignRunner(napi_env env, napi_callback_info info) {
  void* data = nullptr;
  if (napi_get_cb_info(env, info, nullptr, nullptr, nullptr, &data) !=
      napi_ok) {
    return nullptr;
  }
  auto* instance = static_cast<InstanceData*>(data);
  // Taken, so that the call is made once whatever calls the runner.
  ForeignFastCall* call = instance->foreign_call;
  instance->foreign_call = nullptr;
  // The function was there when the call was set up, and nothing has run
  // since that could let it go; were it gone, the return slot would keep
  // its zeros.
  if (call != nullptr) {
    RunFastClosure(call->record, call->return_value, call->arguments);
  }
  return nullptr;
}

void CallbackInfo::WatcherCallback(uv_async_t* handle) {
  static_cast<InstanceData*>(handle->data)->Drain();
}

}  // namespace FFI
