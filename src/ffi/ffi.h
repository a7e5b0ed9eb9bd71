// The natives behind the bindings object.
#ifndef VANTREL_SRC_FFI_FFI_H_
#define VANTREL_SRC_FFI_FFI_H_

#include <napi.h>
#include <uv.h>

namespace FFI {

// initializeBindings(pelmorExternal): stores the pointer instance and
// returns a new bindings object. Loop thread.
Napi::Value InitializeBindings(const Napi::CallbackInfo& info);

// The loop on which work for `env` is queued.
uv_loop_t* get_uv_event_loop(napi_env env);

// The calling thread's errno, published for JavaScript to call through
// libffi. Never throws.
int __ffi_errno();

// Static natives only; never instantiated. All run on the loop thread except
// AsyncFFICall, which runs on a libuv pool thread.
class FFI {
 public:
  FFI() = delete;

  // Sets version, the call functions, the constants and FFI_TYPES.
  static void InitializeBindings(Napi::Env env, Napi::Object target);
  // The addresses of the dynamic-loading functions and of __ffi_errno.
  static Napi::Object InitializeStaticFunctions(Napi::Env env);

  static Napi::Value FFIPrepCif(const Napi::CallbackInfo& info);
  static Napi::Value FFIPrepCifVar(const Napi::CallbackInfo& info);
  static void FFICall(const Napi::CallbackInfo& info);
  static void FFICallAsync(const Napi::CallbackInfo& info);
  static void AsyncFFICall(uv_work_t* work);
  static void FinishAsyncFFICall(uv_work_t* work, int status);
};

}  // namespace FFI

#endif  // VANTREL_SRC_FFI_FFI_H_
