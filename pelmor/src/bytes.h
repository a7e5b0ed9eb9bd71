// The memory behind any view that napi_is_buffer accepts: a Buffer or other
// typed array, or a DataView, as vantrel's bindings take them.
#ifndef PELMOR_SRC_BYTES_H_
#define PELMOR_SRC_BYTES_H_

#include <node_api.h>

#include <cstddef>

namespace pelmor {

// A view's first byte and its length in bytes. A detached view has none:
// null and 0.
struct Bytes {
  char* data = nullptr;
  size_t length = 0;
};

// False when `value` is no typed array or DataView (nothing is thrown).
bool BytesOf(napi_env env, napi_value value, Bytes* bytes);

// The first byte alone, for the pointer instance's hot path: one Node-API
// call for a Buffer. Null for a value that is no view.
char* DataOf(napi_env env, napi_value value);

}  // namespace pelmor

#endif  // PELMOR_SRC_BYTES_H_
