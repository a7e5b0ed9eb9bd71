// Fast closures: closures of the core whose function runs without Buffers
// or a receiver per call.
#include "fast_call/fast_closure.h"

#include <string>

#include "callback_info/callback_info.h"
#include "fast_call/binding_arguments.h"
#include "ffi/instance_data.h"
#include "ffi/storage_layout.h"

namespace FFI {

namespace {

size_t StorageSize(const ffi_cif& cif) {
  return ForEachArgumentSlot(cif, [](unsigned, size_t, size_t) {});
}

Napi::Function RequireFunction(const Napi::CallbackInfo& info, size_t index,
                               const char* name, const std::string& function) {
  if (!info[index].IsFunction()) {
    throw ParameterTypeError(info.Env(), function, static_cast<int>(index) + 1,
                             name, "a function", info[index]);
  }
  return info[index].As<Napi::Function>();
}

}  // namespace

Napi::Value FastClosure(const Napi::CallbackInfo& info) {
  const std::string function("closure");
  Napi::Env env = info.Env();
  ffi_cif* cif = ReadCifArgument(info, 0, function);
  auto* storage = reinterpret_cast<unsigned char*>(
      ReadBufferArgument(info, 1, "storage", StorageSize(*cif), function));
  ClosureSettings settings;
  settings.js_function = RequireFunction(info, 2, "fn", function);
  settings.error_function = RequireFunction(info, 3, "onError", function);
  // The closure keeps its storage; libffi reads the closure's own copy of
  // the cif.
  settings.storage = info[1];
  settings.storage_data = storage;
  settings.arg_count = static_cast<int32_t>(cif->nargs);
  return MakeClosure(env, InstanceData::Require(env), cif, settings);
}

}  // namespace FFI
