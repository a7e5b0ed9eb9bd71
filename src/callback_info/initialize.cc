#include "callback_info/callback_info.h"
#include "ffi/instance_data.h"

namespace FFI {

Napi::Function CallbackInfo::Initialize(Napi::Env env) {
  Napi::Function callback = Napi::Function::New(env, Callback);
  // A second initializeBindings in the same environment reuses the set-up.
  InstanceData::Require(env).SetUpCrossThread();
  return callback;
}

}  // namespace FFI
