// The fast paths: an object of the bindings reached through the symbol
// Symbol.for('vantrel.fast'), so the named properties stay as they are.
//
//   bind(cif, fn, rvalue, avalue, options?)       -> function ()
//   bindAsync(cif, fn, rvalue, avalue, options?)  -> function (callback)
//   callsThroughRegisters(cif, options?)          -> boolean
//   closure(cif, storage, fn, onError)            -> closure Buffer
//   storageLayout(cif)                            -> storage offsets
//   structType, unionType, typeLayout, cif        -> libffi's records
//   abi                                           -> this target's C ABI
//   ownClosureEntry(closure)                      -> boolean (for tests)
//
// options: { name, errno, open, variadic, registers, keep } (README).
// fast_closure.h, layouts.h and type_records.h tell the rest.
#ifndef VANTREL_SRC_FAST_CALL_FAST_CALL_H_
#define VANTREL_SRC_FAST_CALL_FAST_CALL_H_

#include <napi.h>

namespace FFI {

// The key under which the bindings object carries the fast object.
constexpr const char* kFastObjectSymbol = "vantrel.fast";

// Makes the fast object. Loop thread.
Napi::Object MakeFastObject(Napi::Env env);

}  // namespace FFI

#endif  // VANTREL_SRC_FAST_CALL_FAST_CALL_H_
