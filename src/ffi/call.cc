// ffi_call: calls a native function on the JavaScript thread.
#include <ffi.h>

#include "ffi/arguments.h"
#include "ffi/ffi.h"
#include "ffi/native_exceptions.h"
#include "ffi/pointer_bridge.h"

namespace FFI {

// Nothing happens around the native call: errno and the Windows last-error
// value are left exactly as the function leaves them.
void FFI::FFICall(const Napi::CallbackInfo& info) {
  RequireBufferArgs(info, 4, "ffi_call() requires 4 Buffer arguments!");

  InstanceData& data = InstanceData::Require(info.Env());
  auto* cif = reinterpret_cast<ffi_cif*>(GetBufferDataImpl(data, info[0]));
  char* fn = GetBufferDataImpl(data, info[1]);
  char* rvalue = GetBufferDataImpl(data, info[2]);
  auto* avalue = reinterpret_cast<void**>(GetBufferDataImpl(data, info[3]));

  RunNativeCall(info.Env(), [&] { ffi_call(cif, FFI_FN(fn), rvalue, avalue); });
}

}  // namespace FFI
