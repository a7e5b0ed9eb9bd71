// Module entry: one InstanceData per environment and the only export,
// initializeBindings.
#include <napi.h>

#include "callback_info/callback_info.h"
#include "fast_call/fast_call.h"
#include "ffi/check.h"
#include "ffi/ffi.h"
#include "ffi/instance_data.h"

namespace FFI {

namespace {

// Calls Dispose instead of deleting, because foreign threads, pool requests or the watcher's close
// may still need the record; whichever finishes last frees it.
void DisposeInstanceData(napi_env env, void* data, void* hint) {
  static_cast<InstanceData*>(data)->Dispose();
}

Napi::Object BindingHook(Napi::Env env, Napi::Object exports) {
  auto* data = new InstanceData(env);
  // When this fails no finalizer is attached, so the record must be freed here.
  if (napi_set_instance_data(env, data, DisposeInstanceData, nullptr) !=
      napi_ok) {
    // Loading goes on without per-environment state; operations that need
    // it throw.
    delete data;
  }
  exports.Set("initializeBindings",
              Napi::Function::New(env, InitializeBindings));
  return exports;
}

}  // namespace

Napi::Value InitializeBindings(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::Value external = info[0];
  // A call without arguments gives undefined here and ends in this TypeError, before the record is
  // touched.
  if (external.Type() != napi_external) {
    throw Napi::TypeError::New(
        env, "initializeBindings() requires the pointer instance External");
  }
  InstanceData& data = InstanceData::Require(env);
  void* instance = nullptr;
  NAPI_THROW_IF_FAILED(env, napi_get_value_external(env, external, &instance),
                       Napi::Value());
  // Until this is stored, the FFI_CHECK in WrapPointerImpl and GetBufferDataImpl sees null. A
  // second call replaces the pointer for the whole environment.
  data.pelmor_instance = static_cast<PelmorInstance*>(instance);

  Napi::Object bindings = Napi::Object::New(env);
  FFI::InitializeBindings(env, bindings);
  bindings.Set("StaticFunctions", FFI::InitializeStaticFunctions(env));
  bindings.Set("Callback", CallbackInfo::Initialize(env));
  // The fast paths sit under a symbol, beside the named properties.
  bindings.Set(Napi::Symbol::For(env, kFastObjectSymbol), MakeFastObject(env));
  return bindings;
}

uv_loop_t* get_uv_event_loop(napi_env env) {
  uint32_t version = 0;
  napi_status status = napi_get_version(env, &version);
  FFI_CHECK(status == napi_ok);
  // napi_get_uv_event_loop arrived with Node-API version 2; below that, libuv's default loop is
  // used, whichever environment asks.
  if (version < 2) return uv_default_loop();
  uv_loop_t* loop = nullptr;
  status = napi_get_uv_event_loop(env, &loop);
  FFI_CHECK(status == napi_ok);
  return loop;
}

}  // namespace FFI

using FFI::BindingHook;
NODE_API_MODULE(vantrel, BindingHook)
