// The storage layout and the target's C ABI, as JavaScript objects.
#include "fast_call/layouts.h"

#include <ffi.h>

#include <climits>
#include <cwchar>

#include "fast_call/binding_arguments.h"
#include "ffi/storage_layout.h"

namespace FFI {

namespace {

// JavaScript numbers are doubles, which hold every integer exactly up to 2^53.
Napi::Number Count(Napi::Env env, size_t value) {
  return Napi::Number::New(env, static_cast<double>(value));
}

}  // namespace

Napi::Value StorageLayoutOf(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  StorageLayout layout =
      LayOutStorage(*ReadCifArgument(info, 0, "storageLayout"));
  // With no argument offsets this stays an array of length 0, so a reader can loop over it without
  // a special case.
  Napi::Array arguments = Napi::Array::New(env, layout.argument_offsets.size());
  for (uint32_t i = 0; i < layout.argument_offsets.size(); ++i) {
    arguments.Set(i, Count(env, layout.argument_offsets[i]));
  }
  Napi::Object object = Napi::Object::New(env);
  object.Set("size", Count(env, layout.size));
  object.Set("result", Count(env, 0));
  object.Set("resultSize", Count(env, layout.result_slot));
  object.Set("arguments", arguments);
  return object;
}

Napi::Object MakeAbiRecord(Napi::Env env) {
  Napi::Object abi = Napi::Object::New(env);
  // The compiler works these widths out for the target: long is 4 * 8 = 32 bits on 64-bit Windows
  // but 8 * 8 = 64 on 64-bit Linux.
  abi.Set("longBits", Count(env, sizeof(long) * CHAR_BIT));
  abi.Set("pointerBits", Count(env, sizeof(void*) * CHAR_BIT));
  abi.Set("wcharBits", Count(env, sizeof(wchar_t) * CHAR_BIT));
  abi.Set("ffiArgBits", Count(env, sizeof(ffi_arg) * CHAR_BIT));
  // Freezing comes last because a frozen object takes no new properties; it is shallow, which is
  // enough as the values are all numbers.
  abi.Freeze();
  return abi;
}

}  // namespace FFI
