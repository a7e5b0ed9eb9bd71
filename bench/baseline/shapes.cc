// Node-API floors of the shape rows: each native function called straight
// from a Node-API function, its arguments read as a hand-written addon reads
// them (ints with napi_get_value_int32, a string with
// napi_get_value_string_utf8 into memory kept and grown, memory with
// napi_get_typedarray_info), and callbacks called from a native loop with
// napi_call_function, each call in its own handle scope.
#include <cstdint>
#include <cstring>
#include <vector>

#include "baseline.h"
#include "bench_functions.h"

namespace bench {

namespace {

template <size_t N>
bool ReadInts(napi_env env, napi_callback_info info, int32_t (&out)[N]) {
  size_t argc = N;
  napi_value argv[N];
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok) {
    return false;
  }
  for (size_t i = 0; i < N; ++i) {
    if (napi_get_value_int32(env, argv[i], &out[i]) != napi_ok) return false;
  }
  return true;
}

napi_value Int0(napi_env env, napi_callback_info) {
  return Int32(env, bench_int0());
}

napi_value Int8(napi_env env, napi_callback_info info) {
  int32_t a[8];
  if (!ReadInts(env, info, a)) return nullptr;
  return Int32(env, bench_int8(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]));
}

napi_value Int12(napi_env env, napi_callback_info info) {
  int32_t a[12];
  if (!ReadInts(env, info, a)) return nullptr;
  return Int32(env, bench_int12(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
                                a[8], a[9], a[10], a[11]));
}

// Grown to the longest string seen; loop thread only.
std::vector<char> text(256);

napi_value Strlen(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1];
  size_t length = 0;
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok) {
    return nullptr;
  }
  // A string of n UTF-16 units takes at most 3n bytes of UTF-8.
  size_t units = 0;
  if (napi_get_value_string_utf16(env, argv[0], nullptr, 0, &units) !=
      napi_ok) {
    return nullptr;
  }
  if (text.size() < units * 3 + 1) text.resize(units * 3 + 1);
  if (napi_get_value_string_utf8(env, argv[0], text.data(), text.size(),
                                 &length) != napi_ok) {
    return nullptr;
  }
  return Double(env, static_cast<double>(std::strlen(text.data())));
}

napi_value FirstByte(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1];
  void* data = nullptr;
  size_t length = 0;
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok ||
      napi_get_typedarray_info(env, argv[0], nullptr, &length, &data, nullptr,
                               nullptr) != napi_ok) {
    return nullptr;
  }
  return Int32(env, bench_first_byte(data));
}

// (fn, n, k) -> the sum of n results of fn(i, i + 1, .., i + k - 1).
napi_value CallArgsN(napi_env env, napi_callback_info info) {
  size_t argc = 3;
  napi_value argv[3];
  int32_t n, k;
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok ||
      napi_get_value_int32(env, argv[1], &n) != napi_ok ||
      napi_get_value_int32(env, argv[2], &k) != napi_ok || k < 0 || k > 8) {
    return nullptr;
  }
  napi_value receiver;
  if (napi_get_undefined(env, &receiver) != napi_ok) return nullptr;
  int64_t sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    napi_handle_scope scope;
    napi_open_handle_scope(env, &scope);
    napi_value args[8];
    napi_value result;
    int32_t value = 0;
    bool ok = true;
    for (int32_t j = 0; j < k && ok; ++j) {
      ok = napi_create_int32(env, i + j, &args[j]) == napi_ok;
    }
    ok = ok &&
         napi_call_function(env, receiver, argv[0], static_cast<size_t>(k),
                            args, &result) == napi_ok &&
         napi_get_value_int32(env, result, &value) == napi_ok;
    napi_close_handle_scope(env, scope);
    if (!ok) return nullptr;
    sum += value;
  }
  return Double(env, static_cast<double>(sum));
}

}  // namespace

bool AddShapeBaselines(napi_env env, napi_value exports) {
  return SetFunction(env, exports, "int0Direct", Int0) &&
         SetFunction(env, exports, "int8Direct", Int8) &&
         SetFunction(env, exports, "int12Direct", Int12) &&
         SetFunction(env, exports, "strlenDirect", Strlen) &&
         SetFunction(env, exports, "firstByteDirect", FirstByte) &&
         SetFunction(env, exports, "callArgsN", CallArgsN);
}

}  // namespace bench
