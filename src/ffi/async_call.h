// One call on libuv's pool with a JavaScript completion: the request record
// that ffi_call_async and the bound asynchronous calls share.
#ifndef VANTREL_SRC_FFI_ASYNC_CALL_H_
#define VANTREL_SRC_FFI_ASYNC_CALL_H_

#include <ffi.h>
#include <napi.h>
#include <uv.h>

#include <cstdint>
#include <memory>
#include <string>

#include "ffi/instance_data.h"

namespace FFI {

// One request. Written completely on the loop thread before it is queued;
// then the pool thread runs Perform and writes only what Perform writes
// (`failed`, `error_message`, and a subclass's own results), and the
// completion reads them after libuv has handed the request back.
//
// Owner: a unique_ptr on the loop thread until QueueAsyncCall has queued
// it, then the queued work, then the completion, which frees it on every
// path.
struct AsyncCallRecord {
  napi_env env;
  // Set when the environment's teardown waits for this request.
  InstanceData* counted_by = nullptr;
  int32_t failed = 0;
  std::string error_message;
  ffi_cif* cif = nullptr;
  void (*fn)() = nullptr;
  void* rvalue = nullptr;
  void** avalue = nullptr;
  Napi::FunctionReference callback;
  uv_work_t work{};

  explicit AsyncCallRecord(napi_env environment) : env(environment) {}
  virtual ~AsyncCallRecord() = default;
  AsyncCallRecord(const AsyncCallRecord&) = delete;
  AsyncCallRecord& operator=(const AsyncCallRecord&) = delete;

  // Pool thread: the native call. Exceptions are caught by the caller.
  virtual void Perform() { ffi_call(cif, fn, rvalue, avalue); }
  // Loop thread, in a handle scope, just before the callback runs (not
  // when the environment is ending).
  virtual void BeforeCallback() {}
};

// Queues `record` (its callback set) on the environment's loop; throws,
// freeing it, when libuv refuses. Loop thread.
void QueueAsyncCall(Napi::Env env, InstanceData& data,
                    std::unique_ptr<AsyncCallRecord> record);

}  // namespace FFI

#endif  // VANTREL_SRC_FFI_ASYNC_CALL_H_
