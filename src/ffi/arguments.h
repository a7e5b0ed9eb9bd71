// Reading the arguments of the call and closure functions.
#ifndef VANTREL_SRC_FFI_ARGUMENTS_H_
#define VANTREL_SRC_FFI_ARGUMENTS_H_

#include <napi.h>

#include <cstddef>
#include <cstdint>

namespace FFI {

// napi_is_buffer on the argument; a missing position reads as undefined.
inline bool IsBufferArg(const Napi::CallbackInfo& info, size_t index) {
  return info[index].IsBuffer();
}

// ToNumber, then ToUint32. May run the value's valueOf and throw.
inline uint32_t ToUint32Arg(const Napi::CallbackInfo& info, size_t index) {
  return info[index].ToNumber().Uint32Value();
}

// ToNumber, then ToInt32. May run the value's valueOf and throw.
inline int32_t ToInt32Arg(const Napi::CallbackInfo& info, size_t index) {
  return info[index].ToNumber().Int32Value();
}

// Throws `message` as a TypeError unless each of the first `count`
// arguments is a Buffer.
inline void RequireBufferArgs(const Napi::CallbackInfo& info, size_t count,
                              const char* message) {
  for (size_t index = 0; index < count; ++index) {
    if (!IsBufferArg(info, index))
      throw Napi::TypeError::New(info.Env(), message);
  }
}

}  // namespace FFI

#endif  // VANTREL_SRC_FFI_ARGUMENTS_H_
