// pelmor's entry: one Instance per environment, handed out as an External.
#include <napi.h>

#include "instance.h"
#include "memory.h"
#include "text.h"

namespace pelmor {

namespace {

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  auto* instance = new Instance(env);
  // The environment owns the instance from here on and deletes it at its end.
  env.SetInstanceData<Instance>(instance);
  exports["instance"] = Napi::External<PelmorInstance>::New(env, instance);
  exports["pointerSize"] = Napi::Number::New(env, sizeof(void*));
  AddMemoryFunctions(env, exports);
  if (!AddTextFunctions(env, exports)) {
    throw Napi::Error::New(env, "pelmor: set-up failed");
  }
  return exports;
}

}  // namespace

}  // namespace pelmor

using pelmor::Init;
NODE_API_MODULE(pelmor, Init)
