// Baselines for throughput on libuv's pool: Node-API async work that calls
// the short function directly, or through ffi_call with a cif prepared once,
// then calls a JavaScript callback with the result.
#include <ffi.h>

#include <memory>

#include "baseline.h"
#include "bench_functions.h"

namespace bench {

namespace {

ffi_type* short_args[1] = {&ffi_type_sint32};
ffi_cif short_cif;  // prepared once at load

// One request. Written on the loop thread before queueing; the pool thread
// writes only `result`; the completion reads it after libuv hands it back.
struct AsyncRequest {
  napi_env env;
  napi_async_work work = nullptr;
  napi_ref callback = nullptr;
  bool through_ffi;
  int32_t argument = 0;
  int32_t result = 0;
};

void Execute(napi_env, void* data) {
  auto* request = static_cast<AsyncRequest*>(data);
  if (request->through_ffi) {
    void* avalue[1] = {&request->argument};
    ffi_arg result;
    ffi_call(&short_cif, FFI_FN(bench_short), &result, avalue);
    request->result = static_cast<int32_t>(result);
  } else {
    request->result = bench_short(request->argument);
  }
}

void Complete(napi_env env, napi_status, void* data) {
  std::unique_ptr<AsyncRequest> request(static_cast<AsyncRequest*>(data));
  napi_value callback, global, argument, ignored;
  if (napi_get_reference_value(env, request->callback, &callback) == napi_ok &&
      napi_get_global(env, &global) == napi_ok &&
      napi_create_int32(env, request->result, &argument) == napi_ok) {
    napi_call_function(env, global, callback, 1, &argument, &ignored);
  }
  napi_delete_reference(env, request->callback);
  napi_delete_async_work(env, request->work);
}

napi_value Queue(napi_env env, napi_callback_info info, bool through_ffi) {
  size_t argc = 2;
  napi_value argv[2], name;
  auto request = std::make_unique<AsyncRequest>();
  request->env = env;
  request->through_ffi = through_ffi;
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok ||
      napi_get_value_int32(env, argv[0], &request->argument) != napi_ok ||
      napi_create_reference(env, argv[1], 1, &request->callback) != napi_ok ||
      napi_create_string_utf8(env, "bench", NAPI_AUTO_LENGTH, &name) !=
          napi_ok ||
      napi_create_async_work(env, nullptr, name, Execute, Complete,
                             request.get(), &request->work) != napi_ok ||
      napi_queue_async_work(env, request->work) != napi_ok) {
    if (request->work != nullptr) napi_delete_async_work(env, request->work);
    if (request->callback != nullptr) {
      napi_delete_reference(env, request->callback);
    }
    return nullptr;
  }
  request.release();  // Complete frees it
  return nullptr;
}

napi_value AsyncDirect(napi_env env, napi_callback_info info) {
  return Queue(env, info, false);
}

napi_value AsyncFfi(napi_env env, napi_callback_info info) {
  return Queue(env, info, true);
}

}  // namespace

bool AddAsyncBaselines(napi_env env, napi_value exports) {
  return ffi_prep_cif(&short_cif, FFI_DEFAULT_ABI, 1, &ffi_type_sint32,
                      short_args) == FFI_OK &&
         SetFunction(env, exports, "asyncDirect", AsyncDirect) &&
         SetFunction(env, exports, "asyncFfi", AsyncFfi);
}

}  // namespace bench
