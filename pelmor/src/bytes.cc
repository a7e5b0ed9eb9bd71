/*
 * Turns a JavaScript view into a raw address and a byte count. Node-API is asked first for a typed
 * array and then for a DataView, and a failed status from one query simply leads to the next, so
 * no separate type check is made here.
 */
#include "bytes.h"

namespace pelmor {

namespace {

// 0 for an element type this build does not know.
size_t ElementSize(napi_typedarray_type type) {
  switch (type) {
    case napi_int8_array:
    case napi_uint8_array:
    case napi_uint8_clamped_array:
      return 1;
    case napi_int16_array:
    case napi_uint16_array:
      return 2;
    case napi_int32_array:
    case napi_uint32_array:
    case napi_float32_array:
      return 4;
    case napi_float64_array:
    case napi_bigint64_array:
    case napi_biguint64_array:
      return 8;
  }
  return 0;
}

}  // namespace

bool BytesOf(napi_env env, napi_value value, Bytes* bytes) {
  void* data = nullptr;
  napi_typedarray_type type;
  size_t count = 0;
  // A Buffer is a typed array: the common case takes one call.
  if (napi_get_typedarray_info(env, value, &type, &count, &data, nullptr,
                               nullptr) == napi_ok) {
    // `count` is in elements, not bytes: a Float64Array of 3 elements gives 3 * 8 = 24.
    size_t size = ElementSize(type);
    // Without a known element size the byte length cannot be computed, so the view is refused and
    // `*bytes` stays as it was.
    if (size == 0) return false;
    *bytes = Bytes{static_cast<char*>(data), count * size};
    return true;
  }
  size_t length = 0;
  if (napi_get_dataview_info(env, value, &length, &data, nullptr, nullptr) ==
      napi_ok) {
    *bytes = Bytes{static_cast<char*>(data), length};
    return true;
  }
  return false;
}

// Needs no element size, so it also answers for element types that BytesOf refuses.
char* DataOf(napi_env env, napi_value value) {
  void* data = nullptr;
  if (napi_get_typedarray_info(env, value, nullptr, nullptr, &data, nullptr,
                               nullptr) == napi_ok ||
      napi_get_dataview_info(env, value, nullptr, &data, nullptr, nullptr) ==
          napi_ok) {
    return static_cast<char*>(data);
  }
  return nullptr;
}

}  // namespace pelmor
