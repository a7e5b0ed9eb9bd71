// Addresses to Buffers and back, through the environment's pointer instance.
#ifndef VANTREL_SRC_FFI_POINTER_BRIDGE_H_
#define VANTREL_SRC_FFI_POINTER_BRIDGE_H_

#include <napi.h>

#include <cstddef>

#include "ffi/check.h"
#include "ffi/instance_data.h"

namespace FFI {

// A Buffer of `length` bytes over `ptr`, as a typed array. Loop thread.
Napi::TypedArray WrapPointerImpl(Napi::Env env, char* ptr, size_t length);
// The same for a caller that has fetched the record already (a closure
// invocation wraps two views per call).
Napi::TypedArray WrapPointerImpl(InstanceData& data, char* ptr, size_t length);

// The data address of a Buffer (the caller has checked it is one).
char* GetBufferDataImpl(Napi::Value value);

// The same for a caller that has fetched the record already: the call
// functions convert several Buffers per call.
inline char* GetBufferDataImpl(InstanceData& data, napi_value value) {
  FFI_CHECK(data.pelmor_instance != nullptr);
  return data.pelmor_instance->GetBufferData(value);
}

}  // namespace FFI

#endif  // VANTREL_SRC_FFI_POINTER_BRIDGE_H_
