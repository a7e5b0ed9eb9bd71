#include "memory.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "bytes.h"
#include "instance.h"

namespace pelmor {

namespace {

Instance& InstanceOf(Napi::Env env) { return *env.GetInstanceData<Instance>(); }

// The memory of a Buffer argument: any view that napi_is_buffer accepts,
// as vantrel's bindings take them.
Bytes BytesArg(const Napi::CallbackInfo& info, size_t index, const char* what) {
  Bytes bytes;
  if (!info[index].IsBuffer() || !BytesOf(info.Env(), info[index], &bytes)) {
    throw Napi::TypeError::New(
        info.Env(), std::string(what) +
                        " must be a Buffer, another typed array or a DataView");
  }
  return bytes;
}

// A length or offset: a non-negative integer Number no larger than 2^53 - 1.
size_t SizeArg(const Napi::CallbackInfo& info, size_t index, const char* what,
               size_t fallback) {
  Napi::Value value = info[index];
  if (value.IsUndefined()) return fallback;
  if (!value.IsNumber()) {
    throw Napi::TypeError::New(info.Env(),
                               std::string(what) + " must be a number");
  }
  double number = value.As<Napi::Number>().DoubleValue();
  if (!(number >= 0) || number > 9007199254740991.0 ||
      std::trunc(number) != number) {
    throw Napi::RangeError::New(
        info.Env(), std::string(what) + " must be a non-negative integer");
  }
  return static_cast<size_t>(number);
}

// An address: a BigInt in [0, 2^64) or a non-negative safe integer Number.
char* AddressArg(const Napi::CallbackInfo& info, size_t index) {
  Napi::Value value = info[index];
  if (value.IsBigInt()) {
    bool lossless = false;
    uint64_t address = value.As<Napi::BigInt>().Uint64Value(&lossless);
    if (!lossless) {
      throw Napi::RangeError::New(info.Env(),
                                  "address must fit in 64 unsigned bits");
    }
    return reinterpret_cast<char*>(static_cast<uintptr_t>(address));
  }
  if (value.IsNumber()) {
    return reinterpret_cast<char*>(
        static_cast<uintptr_t>(SizeArg(info, index, "address", 0)));
  }
  throw Napi::TypeError::New(info.Env(), "address must be a BigInt or number");
}

// Checks that `width` bytes at `offset` lie inside `bytes`.
void CheckRange(Napi::Env env, const Bytes& bytes, size_t offset,
                size_t width) {
  if (offset > bytes.length || bytes.length - offset < width) {
    throw Napi::RangeError::New(env, "offset is outside the Buffer");
  }
}

// Node refuses a Buffer longer than its largest (buffer.constants.MAX_LENGTH)
// with a plain Error coded ERR_BUFFER_TOO_LARGE; to the caller that is a
// length out of range.
Napi::Error TooLargeAsRangeError(Napi::Env env, const Napi::Error& error) {
  Napi::Value code = error.Value().Get("code");
  if (!code.IsString() ||
      code.As<Napi::String>().Utf8Value() != "ERR_BUFFER_TOO_LARGE") {
    return error;
  }
  Napi::Error range = Napi::RangeError::New(env, error.Message());
  range.Set("code", code);
  return range;
}

Napi::Value Wrap(Napi::Env env, char* ptr, size_t length) {
  napi_value result = InstanceOf(env).WrapPointer(ptr, length);
  if (result == nullptr) throw TooLargeAsRangeError(env, Napi::Error::New(env));
  return Napi::Value(env, result);
}

Napi::Value Address(const Napi::CallbackInfo& info) {
  Bytes bytes = BytesArg(info, 0, "argument");
  return Napi::BigInt::New(
      info.Env(),
      static_cast<uint64_t>(reinterpret_cast<uintptr_t>(bytes.data)));
}

Napi::Value View(const Napi::CallbackInfo& info) {
  char* address = AddressArg(info, 0);
  size_t length = SizeArg(info, 1, "length", 0);
  return Wrap(info.Env(), address, length);
}

Napi::Value ReadPointer(const Napi::CallbackInfo& info) {
  Bytes buffer = BytesArg(info, 0, "argument");
  size_t offset = SizeArg(info, 1, "offset", 0);
  size_t length = SizeArg(info, 2, "length", 0);
  CheckRange(info.Env(), buffer, offset, sizeof(char*));
  char* pointer;
  std::memcpy(&pointer, buffer.data + offset, sizeof pointer);
  return Wrap(info.Env(), pointer, length);
}

void WritePointer(const Napi::CallbackInfo& info) {
  Bytes buffer = BytesArg(info, 0, "argument");
  size_t offset = SizeArg(info, 1, "offset", 0);
  char* pointer = nullptr;
  if (!info[2].IsNull()) pointer = BytesArg(info, 2, "pointer").data;
  CheckRange(info.Env(), buffer, offset, sizeof(char*));
  std::memcpy(buffer.data + offset, &pointer, sizeof pointer);
}

// A NUL-terminated UTF-8 string. A Buffer with a length is searched within
// that length only; a zero-length Buffer is read at its address up to the
// terminator, as C would. The null address gives null.
Napi::Value ReadCString(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Bytes buffer = BytesArg(info, 0, "argument");
  size_t offset = SizeArg(info, 1, "offset", 0);
  char* data = buffer.data;
  size_t length = buffer.length;
  if (length == 0) {
    if (offset != 0) {
      throw Napi::RangeError::New(env, "offset is outside the Buffer");
    }
    if (data == nullptr) return env.Null();
    return Napi::String::New(env, data);
  }
  CheckRange(env, buffer, offset, 0);
  const char* start = data + offset;
  const void* end = std::memchr(start, '\0', length - offset);
  if (end == nullptr) {
    throw Napi::RangeError::New(env, "no NUL terminator inside the Buffer");
  }
  return Napi::String::New(env, start, static_cast<const char*>(end) - start);
}

}  // namespace

void AddMemoryFunctions(Napi::Env env, Napi::Object target) {
  target["address"] = Napi::Function::New(env, Address);
  target["view"] = Napi::Function::New(env, View);
  target["readPointer"] = Napi::Function::New(env, ReadPointer);
  target["writePointer"] = Napi::Function::New(env, WritePointer);
  target["readCString"] = Napi::Function::New(env, ReadCString);
}

}  // namespace pelmor
