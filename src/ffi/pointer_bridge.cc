#include "ffi/pointer_bridge.h"

namespace FFI {

Napi::TypedArray WrapPointerImpl(Napi::Env env, char* ptr, size_t length) {
  return WrapPointerImpl(InstanceData::Require(env), ptr, length);
}

Napi::TypedArray WrapPointerImpl(InstanceData& data, char* ptr, size_t length) {
  Napi::Env env(data.env);
  FFI_CHECK(data.pelmor_instance != nullptr);
  napi_value value = data.pelmor_instance->WrapPointer(ptr, length);
  if (value == nullptr) {
    // The instance reports failure as null with an exception pending; take
    // it over rather than hand out a handle on nothing.
    bool pending = false;
    napi_is_exception_pending(env, &pending);
    if (pending) throw Napi::Error::New(env);
    return Napi::TypedArray(env, nullptr);
  }
  return Napi::TypedArray(env, value);
}

char* GetBufferDataImpl(Napi::Value value) {
  return GetBufferDataImpl(InstanceData::Require(value.Env()), value);
}

}  // namespace FFI
