// Reading the arguments of bind, bindAsync and callsThroughRegisters.
#ifndef VANTREL_SRC_FAST_CALL_BINDING_ARGUMENTS_H_
#define VANTREL_SRC_FAST_CALL_BINDING_ARGUMENTS_H_

#include <ffi.h>
#include <napi.h>

#include <memory>
#include <string>

#include "fast_call/bound_call.h"

namespace FFI {

// A TypeError "<function>: parameter <n> (<name>): expected <what>, got
// <kind of value>".
Napi::TypeError ParameterTypeError(Napi::Env env, const std::string& function,
                                   int position, const char* name,
                                   const char* expected, Napi::Value got);

// Argument `index` as a prepared call interface, checked as bind checks
// its cif (the parameter is named "cif").
ffi_cif* ReadCifArgument(const Napi::CallbackInfo& info, size_t index,
                         const std::string& function);

// Argument `index` as a Buffer of at least `needed` bytes: its address.
char* ReadBufferArgument(const Napi::CallbackInfo& info, size_t index,
                         const char* name, size_t needed,
                         const std::string& function);

// Reads (cif, fn, rvalue, avalue, options?) into a new binding, checking
// every Buffer and its length before any address is taken. `function`
// names the caller in error messages; a `synchronous` binding (bind's) may
// take strings (options.text). Loop thread.
std::shared_ptr<BoundCall> ReadBinding(const Napi::CallbackInfo& info,
                                       const char* function, bool synchronous);

// Reads (cif, options?) and tells whether a binding of it would call
// through registers.
bool ReadCallsThroughRegisters(const Napi::CallbackInfo& info,
                               const char* function);

}  // namespace FFI

#endif  // VANTREL_SRC_FAST_CALL_BINDING_ARGUMENTS_H_
