#include "instance.h"

namespace pelmor {

namespace {

napi_value BufferFrom(napi_env env) {
  napi_value global, buffer, from;
  if (napi_get_global(env, &global) != napi_ok ||
      napi_get_named_property(env, global, "Buffer", &buffer) != napi_ok ||
      napi_get_named_property(env, buffer, "from", &from) != napi_ok) {
    return nullptr;
  }
  return from;
}

}  // namespace

Instance::Instance(napi_env env) : env_(env) {
  napi_value from = BufferFrom(env);
  if (from != nullptr) napi_create_reference(env, from, 1, &buffer_from_);
}

Instance::~Instance() {
  if (buffer_from_ != nullptr) napi_delete_reference(env_, buffer_from_);
}

napi_value Instance::WrapPointer(char* ptr, size_t length) {
  napi_value result = nullptr;
  if (length == 0) return WrapAddress(ptr);
  if (ptr == nullptr) {
    napi_throw_range_error(env_, nullptr,
                           "cannot view a non-empty range at the null address");
    return nullptr;
  }
  if (napi_create_external_buffer(env_, length, ptr, nullptr, nullptr,
                                  &result) != napi_ok) {
    return nullptr;
  }
  return result;
}

napi_value Instance::WrapAddress(char* ptr) {
  napi_value result = nullptr;
  if (ptr == nullptr) {
    // An empty Buffer already reports the null address.
    if (napi_create_external_buffer(env_, 0, nullptr, nullptr, nullptr,
                                    &result) != napi_ok) {
      return nullptr;
    }
    return result;
  }
  napi_value from, carrier, args[3];
  if (buffer_from_ == nullptr ||
      napi_get_reference_value(env_, buffer_from_, &from) != napi_ok ||
      napi_create_external_arraybuffer(env_, ptr, 1, nullptr, nullptr,
                                       &carrier) != napi_ok ||
      napi_create_uint32(env_, 0, &args[1]) != napi_ok) {
    return nullptr;
  }
  args[0] = carrier;
  args[2] = args[1];
  if (napi_call_function(env_, from, from, 3, args, &result) != napi_ok) {
    return nullptr;
  }
  return result;
}

char* Instance::GetBufferData(napi_value value) {
  void* data = nullptr;
  if (napi_get_buffer_info(env_, value, &data, nullptr) != napi_ok) {
    return nullptr;
  }
  return static_cast<char*>(data);
}

}  // namespace pelmor
