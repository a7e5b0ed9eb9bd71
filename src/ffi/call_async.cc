// ffi_call_async: the same call on a libuv pool thread, then a JavaScript
// callback on the loop thread.
#include <ffi.h>

#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "ffi/arguments.h"
#include "ffi/async_call.h"
#include "ffi/ffi.h"
#include "ffi/native_exceptions.h"
#include "ffi/pointer_bridge.h"

namespace FFI {

namespace {

// The completion runs outside any JavaScript call: an exception left pending
// would break the next, unrelated call into the addon, so it goes to the
// host as an uncaught exception.
void ReportUncaught(napi_env env, const Napi::Error& error) {
  napi_fatal_exception(env, error.Value());
}

// Reports the end of a request's native call when the pool thread leaves
// it, however it leaves (a thread ended by unwinding too): the last touch of
// memory the environment owns, after which its teardown may go on.
struct PoolCallEnd {
  InstanceData* counted_by;
  ~PoolCallEnd() {
    if (counted_by != nullptr) counted_by->PoolCallFinished();
  }
  PoolCallEnd(const PoolCallEnd&) = delete;
  PoolCallEnd& operator=(const PoolCallEnd&) = delete;
};

void CallCallback(AsyncCallRecord& record) {
  Napi::Env env(record.env);
  napi_value argument =
      record.failed ? Napi::String::New(env, record.error_message) : env.Null();
  Napi::Object receiver = Napi::Object::New(env);
  record.callback.MakeCallback(receiver, {argument}, nullptr);
}

}  // namespace

void FFI::FFICallAsync(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  RequireBufferArgs(info, 4, "ffi_call_async() requires 4 Buffer arguments!");
  if (info[4].Type() != napi_function) {
    throw Napi::TypeError::New(env,
                               "ffi_call_async() requires a function argument");
  }

  auto record = std::make_unique<AsyncCallRecord>(env);
  InstanceData& data = InstanceData::Require(env);
  record->cif = reinterpret_cast<ffi_cif*>(GetBufferDataImpl(data, info[0]));
  record->fn = FFI_FN(GetBufferDataImpl(data, info[1]));
  record->rvalue = GetBufferDataImpl(data, info[2]);
  record->avalue = reinterpret_cast<void**>(GetBufferDataImpl(data, info[3]));
  record->callback = Napi::Persistent(info[4].As<Napi::Function>());
  QueueAsyncCall(env, data, std::move(record));
}

// libuv's text for a failure code. On POSIX its codes are negated errno
// values, and the system's text is taken, since runtimes other than Node
// may export uv_strerror as a stub that aborts the process.
static std::string DescribeUvError(int status) {
#ifdef _WIN32
  return uv_strerror(status);
#else
  return std::strerror(-status);
#endif
}

void QueueAsyncCall(Napi::Env env, InstanceData& data,
                    std::unique_ptr<AsyncCallRecord> record) {
  record->work.data = record.get();
  // The environment's teardown waits for the completion. Counted before the
  // request is queued: the pool thread reads counted_by when its call ends.
  if (data.AsyncCallStarted()) record->counted_by = &data;
  int status = uv_queue_work(get_uv_event_loop(env), &record->work,
                             FFI::AsyncFFICall, FFI::FinishAsyncFFICall);
  if (status != 0) {
    if (record->counted_by != nullptr) {
      data.PoolCallFinished();
      data.AsyncCallFinished();
    }
    throw Napi::Error::New(
        env, "uv_queue_work() failed: " + DescribeUvError(status));
  }
  record.release();  // the queued work owns it now
}

void FFI::AsyncFFICall(uv_work_t* work) {
  auto* record = static_cast<AsyncCallRecord*>(work->data);
  PoolCallEnd end{record->counted_by};
  try {
    record->Perform();
  }
  VANTREL_RETHROW_FORCED_UNWIND
  catch (const std::exception& error) {
    record->error_message = error.what();
    record->failed = 1;
  }
  catch (...) {
    record->error_message = kNonStandardException;
    record->failed = 1;
  }
}

void FFI::FinishAsyncFFICall(uv_work_t* work, int status) {
  std::unique_ptr<AsyncCallRecord> record(
      static_cast<AsyncCallRecord*>(work->data));
  // An ending environment runs no JavaScript; its teardown is waiting for
  // this completion only to free the request.
  if (record->counted_by != nullptr &&
      !record->counted_by->AsyncCallFinished()) {
    return;
  }
  try {
    Napi::HandleScope scope(Napi::Env(record->env));
    try {
      record->BeforeCallback();
      CallCallback(*record);
    } catch (const Napi::Error& error) {
      ReportUncaught(record->env, error);
    }
  } catch (...) {
    // Nothing may leave a libuv callback; the record is freed regardless.
  }
}

}  // namespace FFI
