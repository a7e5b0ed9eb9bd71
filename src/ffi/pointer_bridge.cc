#include "ffi/pointer_bridge.h"

namespace FFI {

Napi::TypedArray WrapPointerImpl(Napi::Env env, char* ptr, size_t length) {
  return WrapPointerImpl(InstanceData::Require(env), ptr, length);
}

napi_value WrapPointerValue(InstanceData& data, char* ptr, size_t length) {
  FFI_CHECK(data.pelmor_instance != nullptr);
  napi_value value = data.pelmor_instance->WrapPointer(ptr, length);
  if (value == nullptr) {
    // The instance reports failure as null with an exception pending; take
    // it over rather than hand out a handle on nothing.
    bool pending = false;
    napi_is_exception_pending(data.env, &pending);
    if (pending) throw Napi::Error::New(data.env);
  }
  return value;
}

Napi::TypedArray WrapPointerImpl(InstanceData& data, char* ptr, size_t length) {
  return Napi::TypedArray(data.env, WrapPointerValue(data, ptr, length));
}

char* GetBufferDataImpl(Napi::Value value) {
  return GetBufferDataImpl(InstanceData::Require(value.Env()), value);
}

}  // namespace FFI
