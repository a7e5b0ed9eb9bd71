// The baseline addon's entry.
#include "baseline.h"

namespace {

// The four groups register in order and stop at the first that returns false, so an incomplete
// export set ends as a load error.
napi_value Init(napi_env env, napi_value exports) {
  if (!bench::AddCallBaselines(env, exports) ||
      !bench::AddAsyncBaselines(env, exports) ||
      !bench::AddCallbackBaselines(env, exports) ||
      !bench::AddShapeBaselines(env, exports)) {
    napi_throw_error(env, nullptr, "bench baseline: set-up failed");
    return nullptr;
  }
  return exports;
}

}  // namespace

NAPI_MODULE(NODE_GYP_MODULE_NAME, Init)
