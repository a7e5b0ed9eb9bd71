// Baselines for calls: each native function called straight from a Node-API
// function (the floor of any Node-API FFI), and through libffi's ffi_call
// with a cif prepared once (the floor of any design calling through libffi).
// Arguments arrive as JavaScript numbers (BigInts for int64 and pointer),
// just as the vantrel front end in run.js writes them.
#include <ffi.h>

#include "baseline.h"
#include "bench_functions.h"

namespace bench {

namespace {

// Prepared once at load; read-only afterwards. Loop thread only.
struct PreparedCifs {
  ffi_type* add_args[2] = {&ffi_type_sint32, &ffi_type_sint32};
  ffi_type* six_args[6] = {&ffi_type_sint32,  &ffi_type_double,
                           &ffi_type_sint64,  &ffi_type_float,
                           &ffi_type_pointer, &ffi_type_uint8};
  ffi_type* pair_members[3] = {&ffi_type_sint32, &ffi_type_double, nullptr};
  ffi_type pair_type{0, 0, FFI_TYPE_STRUCT, pair_members};
  ffi_type* pair_args[2] = {&ffi_type_sint32, &ffi_type_double};
  ffi_cif add, six, pair;

  bool Prepare() {
    return ffi_prep_cif(&add, FFI_DEFAULT_ABI, 2, &ffi_type_sint32, add_args) ==
               FFI_OK &&
           ffi_prep_cif(&six, FFI_DEFAULT_ABI, 6, &ffi_type_double, six_args) ==
               FFI_OK &&
           ffi_prep_cif(&pair, FFI_DEFAULT_ABI, 2, &pair_type, pair_args) ==
               FFI_OK;
  }
};
PreparedCifs cifs;

// The struct baselines store their result here; JavaScript reads it through
// one Buffer made at load, as the vantrel path reads its return slot.
bench_pair pair_result;

struct SixArgs {
  int32_t a;
  double b;
  int64_t c;
  double d_wide;
  float d;
  uint64_t p;
  uint32_t e;
};

bool ReadSix(napi_env env, napi_callback_info info, SixArgs* out) {
  size_t argc = 6;
  napi_value argv[6];
  bool lossless;
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok ||
      napi_get_value_int32(env, argv[0], &out->a) != napi_ok ||
      napi_get_value_double(env, argv[1], &out->b) != napi_ok ||
      napi_get_value_bigint_int64(env, argv[2], &out->c, &lossless) !=
          napi_ok ||
      napi_get_value_double(env, argv[3], &out->d_wide) != napi_ok ||
      napi_get_value_bigint_uint64(env, argv[4], &out->p, &lossless) !=
          napi_ok ||
      napi_get_value_uint32(env, argv[5], &out->e) != napi_ok) {
    return false;
  }
  out->d = static_cast<float>(out->d_wide);
  return true;
}

napi_value AddDirect(napi_env env, napi_callback_info info) {
  int32_t a, b;
  if (!ReadInt32Pair(env, info, &a, &b)) return nullptr;
  return Int32(env, bench_add(a, b));
}

napi_value AddFfi(napi_env env, napi_callback_info info) {
  int32_t a, b;
  if (!ReadInt32Pair(env, info, &a, &b)) return nullptr;
  void* avalue[2] = {&a, &b};
  ffi_arg result;
  ffi_call(&cifs.add, FFI_FN(bench_add), &result, avalue);
  return Int32(env, static_cast<int32_t>(result));
}

napi_value SixDirect(napi_env env, napi_callback_info info) {
  SixArgs x;
  if (!ReadSix(env, info, &x)) return nullptr;
  double result = bench_six(x.a, x.b, x.c, x.d, reinterpret_cast<void*>(x.p),
                            static_cast<uint8_t>(x.e));
  return Double(env, result);
}

napi_value SixFfi(napi_env env, napi_callback_info info) {
  SixArgs x;
  if (!ReadSix(env, info, &x)) return nullptr;
  void* p = reinterpret_cast<void*>(x.p);
  uint8_t e = static_cast<uint8_t>(x.e);
  void* avalue[6] = {&x.a, &x.b, &x.c, &x.d, &p, &e};
  double result;
  ffi_call(&cifs.six, FFI_FN(bench_six), &result, avalue);
  return Double(env, result);
}

napi_value PairDirect(napi_env env, napi_callback_info info) {
  int32_t i;
  double d;
  if (!ReadInt32Double(env, info, &i, &d)) return nullptr;
  pair_result = bench_make_pair(i, d);
  return nullptr;
}

napi_value PairFfi(napi_env env, napi_callback_info info) {
  int32_t i;
  double d;
  if (!ReadInt32Double(env, info, &i, &d)) return nullptr;
  void* avalue[2] = {&i, &d};
  ffi_call(&cifs.pair, FFI_FN(bench_make_pair), &pair_result, avalue);
  return nullptr;
}

}  // namespace

bool AddCallBaselines(napi_env env, napi_value exports) {
  napi_value pair_view;
  return cifs.Prepare() &&
         napi_create_external_buffer(env, sizeof pair_result, &pair_result,
                                     nullptr, nullptr, &pair_view) == napi_ok &&
         napi_set_named_property(env, exports, "pairResult", pair_view) ==
             napi_ok &&
         SetFunction(env, exports, "addDirect", AddDirect) &&
         SetFunction(env, exports, "addFfi", AddFfi) &&
         SetFunction(env, exports, "sixDirect", SixDirect) &&
         SetFunction(env, exports, "sixFfi", SixFfi) &&
         SetFunction(env, exports, "pairDirect", PairDirect) &&
         SetFunction(env, exports, "pairFfi", PairFfi);
}

}  // namespace bench
