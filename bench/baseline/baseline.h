// The hand-written Node-API baselines, in plain Node-API (no wrapper layer),
// so that they measure the floor the vantrel paths are compared with.
// Every function runs on the loop thread unless its comment says otherwise.
#ifndef VANTREL_BENCH_BASELINE_H_
#define VANTREL_BENCH_BASELINE_H_

#include <node_api.h>

#include <cstdint>

namespace bench {

inline bool SetFunction(napi_env env, napi_value target, const char* name,
                        napi_callback callback) {
  napi_value function;
  return napi_create_function(env, name, NAPI_AUTO_LENGTH, callback, nullptr,
                              &function) == napi_ok &&
         napi_set_named_property(env, target, name, function) == napi_ok;
}

inline napi_value Int32(napi_env env, int32_t value) {
  napi_value result = nullptr;
  napi_create_int32(env, value, &result);
  return result;
}

inline napi_value Double(napi_env env, double value) {
  napi_value result = nullptr;
  napi_create_double(env, value, &result);
  return result;
}

inline bool ReadInt32Pair(napi_env env, napi_callback_info info, int32_t* a,
                          int32_t* b) {
  size_t argc = 2;
  napi_value argv[2];
  return napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) ==
             napi_ok &&
         napi_get_value_int32(env, argv[0], a) == napi_ok &&
         napi_get_value_int32(env, argv[1], b) == napi_ok;
}

inline bool ReadInt32Double(napi_env env, napi_callback_info info, int32_t* a,
                            double* b) {
  size_t argc = 2;
  napi_value argv[2];
  return napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) ==
             napi_ok &&
         napi_get_value_int32(env, argv[0], a) == napi_ok &&
         napi_get_value_double(env, argv[1], b) == napi_ok;
}

// Each adds its functions to `exports`; false when a Node-API step failed.
bool AddCallBaselines(napi_env env, napi_value exports);
bool AddAsyncBaselines(napi_env env, napi_value exports);
bool AddCallbackBaselines(napi_env env, napi_value exports);
bool AddShapeBaselines(napi_env env, napi_value exports);

}  // namespace bench

#endif  // VANTREL_BENCH_BASELINE_H_
