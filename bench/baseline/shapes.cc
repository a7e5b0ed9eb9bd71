// Node-API floors of the shape rows: each native function called straight
// from a Node-API function, its arguments read as a hand-written addon reads
// them (ints with napi_get_value_int32, a string with
// napi_get_value_string_utf8 into memory kept and grown, memory with
// napi_get_typedarray_info), and callbacks called from a native loop with
// napi_call_function, each call in its own handle scope. Structs passed by
// value are read from plain objects with napi_get_named_property, results
// made with napi_create_* as the front end makes them.
#include <cstdint>
#include <cstring>
#include <vector>

#include "baseline.h"
#include "bench_functions.h"

namespace bench {

namespace {

// N is deduced from the caller's array, so the number of arguments asked for and the number of
// slots written cannot disagree. Node-API fills argv entries the call did not supply with
// undefined, which the integer read below rejects, so too few arguments give false; surplus ones
// are ignored. On false, out may be partly written, and the callers return without using it.
template <size_t N>
bool ReadInts(napi_env env, napi_callback_info info, int32_t (&out)[N]) {
  size_t argc = N;
  napi_value argv[N];
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok) {
    return false;
  }
  for (size_t i = 0; i < N; ++i) {
    // No coercion from other types happens here: the string "3" fails, while the number 3.9 is
    // accepted and read as 3.
    if (napi_get_value_int32(env, argv[i], &out[i]) != napi_ok) return false;
  }
  return true;
}

// Takes no arguments, so it skips napi_get_cb_info altogether; what remains is the entry from
// JavaScript, the native call and the making of the result.
napi_value Int0(napi_env env, napi_callback_info) {
  return Int32(env, bench_int0());
}

// A null return reaches JavaScript as undefined, so an argument of the wrong type gives undefined
// rather than a thrown error. With the arguments 1 to 8 the result is 36.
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

// Works in two passes over the same string: the first finds its length so the kept buffer can be
// grown, the second copies it as UTF-8. Once the buffer is large enough, later calls allocate
// nothing for the text.
napi_value Strlen(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1];
  size_t length = 0;
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok) {
    return nullptr;
  }
  // A string of n UTF-16 units takes at most 3n bytes of UTF-8.
  size_t units = 0;
  // With a null buffer nothing is copied; only the length in UTF-16 units comes back, without a
  // terminator. A value that is not a string fails here, before the buffer is touched.
  if (napi_get_value_string_utf16(env, argv[0], nullptr, 0, &units) !=
      napi_ok) {
    return nullptr;
  }
  // The extra byte holds the terminator Node-API writes. A string of 100 units asks for 301 bytes,
  // so the initial 256 are resized to 301; one of 80 units asks for 241 and leaves the buffer
  // alone. With too little room Node-API would cut the string short and still return napi_ok.
  if (text.size() < units * 3 + 1) text.resize(units * 3 + 1);
  if (napi_get_value_string_utf8(env, argv[0], text.data(), text.size(),
                                 &length) != napi_ok) {
    return nullptr;
  }
  // Scanning the copy gives a count of UTF-8 bytes, not of UTF-16 units, and it ends at the first
  // NUL character if the string contains one.
  return Double(env, static_cast<double>(std::strlen(text.data())));
}

// Node-API returns a data pointer that already includes the view's byte offset, so a view starting
// at byte 4 of its ArrayBuffer yields that byte. Nothing is copied, and the pointer is used only
// during this call, while the argument keeps the array alive.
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
  // The bound on k matches the args array of eight in the loop below; raising one without the
  // other would write past its end. With k of 0 the function is called without arguments.
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok ||
      napi_get_value_int32(env, argv[1], &n) != napi_ok ||
      napi_get_value_int32(env, argv[2], &k) != napi_ok || k < 0 || k > 8) {
    return nullptr;
  }
  napi_value receiver;
  // Made outside the loop's handle scopes, so this one handle stays valid for every iteration.
  if (napi_get_undefined(env, &receiver) != napi_ok) return nullptr;
  int64_t sum = 0;
  // For n = 2 and k = 3 the calls are fn(0, 1, 2) and fn(1, 2, 3). When n is zero or negative
  // there is no call and the result is 0.
  for (int32_t i = 0; i < n; ++i) {
    napi_handle_scope scope;
    // Without a scope per iteration, the argument and result handles would pile up until this
    // function returns to JavaScript.
    napi_open_handle_scope(env, &scope);
    napi_value args[8];
    napi_value result;
    int32_t value = 0;
    bool ok = true;
    for (int32_t j = 0; j < k && ok; ++j) {
      ok = napi_create_int32(env, i + j, &args[j]) == napi_ok;
    }
    // The result is turned into a plain int32_t before the scope closes, because its handle is not
    // valid afterwards. An exception thrown by fn makes the call fail, and a result that is not a
    // number fails the read.
    ok = ok &&
         napi_call_function(env, receiver, argv[0], static_cast<size_t>(k),
                            args, &result) == napi_ok &&
         napi_get_value_int32(env, result, &value) == napi_ok;
    // Closed before ok is tested, so the early return also leaves no scope open. An exception from
    // fn stays pending and surfaces in the JavaScript caller.
    napi_close_handle_scope(env, scope);
    if (!ok) return nullptr;
    sum += value;
  }
  return Double(env, static_cast<double>(sum));
}

napi_value AddDouble(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value argv[2];
  double a, b;
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok ||
      napi_get_value_double(env, argv[0], &a) != napi_ok ||
      napi_get_value_double(env, argv[1], &b) != napi_ok) {
    return nullptr;
  }
  return Double(env, bench_add_double(a, b));
}

napi_value AddFloat(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value argv[2];
  double a, b;
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok ||
      napi_get_value_double(env, argv[0], &a) != napi_ok ||
      napi_get_value_double(env, argv[1], &b) != napi_ok) {
    return nullptr;
  }
  // Both operands are narrowed before the addition, so the sum has float precision even though it
  // travels back as a double: 16777216 and 1 give 16777216.
  return Double(env, bench_add_float(static_cast<float>(a),
                                     static_cast<float>(b)));
}

// int64_t as BigInts in and out.
napi_value AddInt64BigInt(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value argv[2];
  int64_t a, b;
  bool lossless;
  napi_value result = nullptr;
  // The lossless flag must be supplied but is not consulted, so a BigInt outside the int64_t range
  // arrives as its low 64 bits.
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok ||
      napi_get_value_bigint_int64(env, argv[0], &a, &lossless) != napi_ok ||
      napi_get_value_bigint_int64(env, argv[1], &b, &lossless) != napi_ok) {
    return nullptr;
  }
  napi_create_bigint_int64(env, bench_add_int64(a, b), &result);
  return result;
}

// int64_t as Numbers in and out.
napi_value AddInt64Number(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value argv[2];
  int64_t a, b;
  napi_value result = nullptr;
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok ||
      napi_get_value_int64(env, argv[0], &a) != napi_ok ||
      napi_get_value_int64(env, argv[1], &b) != napi_ok) {
    return nullptr;
  }
  // The result becomes a double again, so a sum beyond 2^53 in magnitude may be rounded; the
  // BigInt variant keeps all 64 bits.
  napi_create_int64(env, bench_add_int64(a, b), &result);
  return result;
}

napi_value AddUint64BigInt(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value argv[2];
  uint64_t a, b;
  bool lossless;
  napi_value result = nullptr;
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok ||
      napi_get_value_bigint_uint64(env, argv[0], &a, &lossless) != napi_ok ||
      napi_get_value_bigint_uint64(env, argv[1], &b, &lossless) != napi_ok) {
    return nullptr;
  }
  // Unsigned addition wraps, so 2^64 - 1 plus 1 comes back as 0n.
  napi_create_bigint_uint64(env, bench_add_uint64(a, b), &result);
  return result;
}

// Reads the named properties of argv[0] as a hand-written addon reads a
// struct passed as a plain object.
template <typename T, size_t N>
bool ReadFields(napi_env env, napi_callback_info info,
                const char* const (&names)[N], T (&out)[N]) {
  // One N is deduced from both arrays, so a name list and an output array of different lengths do
  // not compile. The order of names decides the order of out, and the callers fill their structs
  // by position from it.
  size_t argc = 1;
  napi_value object;
  if (napi_get_cb_info(env, info, &argc, &object, nullptr, nullptr) !=
      napi_ok) {
    return false;
  }
  for (size_t i = 0; i < N; ++i) {
    napi_value field;
    double value;
    // A missing property reads as undefined, which is not a number, so an incomplete object is
    // rejected instead of being filled with zeros.
    if (napi_get_named_property(env, object, names[i], &field) != napi_ok ||
        napi_get_value_double(env, field, &value) != napi_ok) {
      return false;
    }
    // Every field is read as a double whatever T is; for int32_t the cast drops the fraction, so
    // the value must already lie within that range.
    out[i] = static_cast<T>(value);
  }
  return true;
}

// The object { a: 3, b: 4 } gives 7. The name table is static, so it is not rebuilt for each call.
napi_value SumIi(napi_env env, napi_callback_info info) {
  static const char* const names[] = {"a", "b"};
  int32_t f[2];
  if (!ReadFields(env, info, names, f)) return nullptr;
  return Int32(env, bench_sum_ii(bench_ii{f[0], f[1]}));
}

napi_value SumDd(napi_env env, napi_callback_info info) {
  static const char* const names[] = {"x", "y"};
  double f[2];
  if (!ReadFields(env, info, names, f)) return nullptr;
  return Double(env, bench_sum_dd(bench_dd{f[0], f[1]}));
}

napi_value SumS8(napi_env env, napi_callback_info info) {
  static const char* const names[] = {"f0", "f1", "f2", "f3",
                                      "f4", "f5", "f6", "f7"};
  int32_t f[8];
  if (!ReadFields(env, info, names, f)) return nullptr;
  return Int32(env, bench_sum_s8(bench_s8{f[0], f[1], f[2], f[3], f[4], f[5],
                                          f[6], f[7]}));
}

// (Int32Array out, x): the out-parameter's memory from the typed array.
napi_value OutInt(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value argv[2];
  void* data = nullptr;
  size_t length = 0;
  int32_t x;
  napi_value undefined = nullptr;
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok ||
      napi_get_typedarray_info(env, argv[0], nullptr, &length, &data, nullptr,
                               nullptr) != napi_ok ||
      napi_get_value_int32(env, argv[1], &x) != napi_ok) {
    return nullptr;
  }
  // Writes straight into the typed array's memory, so the caller sees the change without a copy
  // back: x = 4 leaves 5 in the first element.
  bench_out_int(static_cast<int32_t*>(data), x);
  napi_get_undefined(env, &undefined);
  return undefined;
}

napi_value Name(napi_env env, napi_callback_info) {
  napi_value result = nullptr;
  // NAPI_AUTO_LENGTH makes Node-API look for the terminator itself, and each call creates a new
  // JavaScript string from the bytes.
  napi_create_string_utf8(env, bench_name(), NAPI_AUTO_LENGTH, &result);
  return result;
}

// bench_sum_va(2, a, b): the variadic function called with two ints.
napi_value SumVa2(napi_env env, napi_callback_info info) {
  int32_t a, b;
  if (!ReadInt32Pair(env, info, &a, &b)) return nullptr;
  // The leading 2 is the count the callee uses to know how many variadic arguments to fetch, so it
  // must match the number passed after it.
  return Int32(env, bench_sum_va(2, a, b));
}

// (fn, n) -> the sum of n results of fn(i + 0.5), as bench_call_n_double.
napi_value CallDoubleN(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value argv[2];
  int32_t n;
  napi_value receiver;
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok ||
      napi_get_value_int32(env, argv[1], &n) != napi_ok ||
      napi_get_undefined(env, &receiver) != napi_ok) {
    return nullptr;
  }
  double sum = 0;
  // With a function that returns its argument, n = 3 gives 0.5 + 1.5 + 2.5 = 4.5. The sum is kept
  // as a double, so fractions survive.
  for (int32_t i = 0; i < n; ++i) {
    napi_handle_scope scope;
    napi_open_handle_scope(env, &scope);
    napi_value arg;
    napi_value result;
    double value = 0;
    bool ok = napi_create_double(env, i + 0.5, &arg) == napi_ok &&
              napi_call_function(env, receiver, argv[0], 1, &arg, &result) ==
                  napi_ok &&
              napi_get_value_double(env, result, &value) == napi_ok;
    napi_close_handle_scope(env, scope);
    if (!ok) return nullptr;
    sum += value;
  }
  return Double(env, sum);
}

// bench_make_series(x) as { n, v: [4 Numbers] }.
napi_value MakeSeries(napi_env env, napi_callback_info info) {
  // For x = 3 the object is { n: 3, v: [3, 3.5, 4, 4.5] }.
  size_t argc = 1;
  napi_value arg;
  int32_t x;
  if (napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr) != napi_ok ||
      napi_get_value_int32(env, arg, &x) != napi_ok) {
    return nullptr;
  }
  bench_series s = bench_make_series(x);
  napi_value object, array;
  // Int32 and Double return null when they fail, and Node-API refuses a null value in the set call
  // around them, so those failures are caught here too.
  if (napi_create_object(env, &object) != napi_ok ||
      napi_set_named_property(env, object, "n", Int32(env, s.n)) != napi_ok ||
      napi_create_array_with_length(env, 4, &array) != napi_ok) {
    return nullptr;
  }
  for (uint32_t k = 0; k < 4; ++k) {
    if (napi_set_element(env, array, k, Double(env, s.v[k])) != napi_ok) {
      return nullptr;
    }
  }
  if (napi_set_named_property(env, object, "v", array) != napi_ok) {
    return nullptr;
  }
  return object;
}

}  // namespace

bool AddShapeBaselines(napi_env env, napi_value exports) {
  // The string names are the interface the JavaScript side sees. The chain stops at the first
  // failure and returns false, which the addon's entry turns into an exception.
  return SetFunction(env, exports, "int0Direct", Int0) &&
         SetFunction(env, exports, "int8Direct", Int8) &&
         SetFunction(env, exports, "int12Direct", Int12) &&
         SetFunction(env, exports, "strlenDirect", Strlen) &&
         SetFunction(env, exports, "firstByteDirect", FirstByte) &&
         SetFunction(env, exports, "callArgsN", CallArgsN) &&
         SetFunction(env, exports, "addDoubleDirect", AddDouble) &&
         SetFunction(env, exports, "addFloatDirect", AddFloat) &&
         SetFunction(env, exports, "addInt64BigIntDirect", AddInt64BigInt) &&
         SetFunction(env, exports, "addInt64NumberDirect", AddInt64Number) &&
         SetFunction(env, exports, "addUint64BigIntDirect", AddUint64BigInt) &&
         SetFunction(env, exports, "sumIiDirect", SumIi) &&
         SetFunction(env, exports, "sumDdDirect", SumDd) &&
         SetFunction(env, exports, "sumS8Direct", SumS8) &&
         SetFunction(env, exports, "outIntDirect", OutInt) &&
         SetFunction(env, exports, "nameDirect", Name) &&
         SetFunction(env, exports, "sumVa2Direct", SumVa2) &&
         SetFunction(env, exports, "callDoubleN", CallDoubleN) &&
         SetFunction(env, exports, "makeSeriesDirect", MakeSeries);
}

}  // namespace bench
