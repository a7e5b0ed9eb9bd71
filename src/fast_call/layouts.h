// What the fast object publishes of this target's C ABI and of libffi's
// layouts, for the front end to read rather than know.
//
//   storageLayout(cif) -> { size, result: 0, resultSize, arguments: [offsets] }
//   abi                -> { longBits, pointerBits, wcharBits, ffiArgBits }
//
// storageLayout: the call storage for `cif` (ffi/storage_layout.h), as an
// argument frame, a fast closure's storage and a bound request lay it out:
// the result slot at 0, `resultSize` bytes (a multiple of 16, at least a
// whole ffi_arg and all libffi writes there), then the argument slots;
// `size` is a multiple of 16.
#ifndef VANTREL_SRC_FAST_CALL_LAYOUTS_H_
#define VANTREL_SRC_FAST_CALL_LAYOUTS_H_

#include <napi.h>

namespace FFI {

Napi::Value StorageLayoutOf(const Napi::CallbackInfo& info);

// The abi record, made once per fast object.
Napi::Object MakeAbiRecord(Napi::Env env);

}  // namespace FFI

#endif  // VANTREL_SRC_FAST_CALL_LAYOUTS_H_
