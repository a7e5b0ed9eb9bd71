#include "text.h"

#include <cmath>
#include <cstring>

#include "bytes.h"

namespace pelmor {

namespace {

napi_value Throw(napi_env env, bool range, const char* message) {
  napi_value text = nullptr;
  napi_value error = nullptr;
  if (napi_create_string_utf8(env, message, NAPI_AUTO_LENGTH, &text) ==
      napi_ok) {
    if (range) {
      napi_create_range_error(env, nullptr, text, &error);
    } else {
      napi_create_type_error(env, nullptr, text, &error);
    }
    if (error != nullptr) napi_throw(env, error);
  }
  return nullptr;
}

// readCStringAt(view, offset) -> the NUL-terminated UTF-8 text at the
// address stored at `offset` in `view` (a Buffer, another typed array or a
// DataView), or null where that address is NULL. The string is copied; the
// memory it was read from is the caller's to vouch for, as for readCString.
// Written in plain Node-API: it is what reading a `const char *` result
// costs beside the call itself.
napi_value ReadCStringAt(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value argv[2] = {nullptr, nullptr};
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok) {
    return nullptr;
  }
  Bytes bytes;
  bool is_view = false;
  // Arguments not given arrive as undefined. The views taken are those
  // napi_is_buffer accepts, as everywhere in pelmor (some runtimes' view
  // accessors also take an ArrayBuffer).
  if (napi_is_buffer(env, argv[0], &is_view) != napi_ok || !is_view ||
      !BytesOf(env, argv[0], &bytes)) {
    return Throw(env, false,
                 "readCStringAt: view must be a Buffer, another typed array "
                 "or a DataView");
  }
  double offset = 0;
  if (napi_get_value_double(env, argv[1], &offset) != napi_ok) {
    return Throw(env, false, "readCStringAt: offset must be a number");
  }
  if (!(offset >= 0) || std::trunc(offset) != offset ||
      offset + sizeof(void*) > static_cast<double>(bytes.length)) {
    return Throw(env, true,
                 "readCStringAt: offset must be an integer at which a "
                 "pointer lies inside the view");
  }
  const char* text = nullptr;
  std::memcpy(&text, bytes.data + static_cast<size_t>(offset), sizeof text);
  napi_value result = nullptr;
  if (text == nullptr) {
    napi_get_null(env, &result);
    return result;
  }
  // Its length given, not NAPI_AUTO_LENGTH: text longer than the longest
  // string then fails as a status (a RangeError here), where the engine
  // would end the process if left to measure it.
  if (napi_create_string_utf8(env, text, std::strlen(text), &result) !=
      napi_ok) {
    bool pending = false;
    if (napi_is_exception_pending(env, &pending) == napi_ok && !pending) {
      Throw(env, true,
            "readCStringAt: the text could not be made into a string "
            "(longer than the longest string, or out of memory)");
    }
    return nullptr;
  }
  return result;
}

}  // namespace

bool AddTextFunctions(napi_env env, napi_value exports) {
  napi_value function = nullptr;
  return napi_create_function(env, "readCStringAt", NAPI_AUTO_LENGTH,
                              ReadCStringAt, nullptr, &function) == napi_ok &&
         napi_set_named_property(env, exports, "readCStringAt", function) ==
             napi_ok;
}

}  // namespace pelmor
