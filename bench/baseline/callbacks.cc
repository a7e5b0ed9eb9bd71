// Baselines for calling JavaScript from native code: napi_call_function from
// a native loop on the loop thread, and a round trip from one native thread
// through a thread-safe function with a blocking wait for each answer.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "baseline.h"

namespace bench {

namespace {

// One call of `function` with no arguments: a plain call with receiver
// undefined, or (as_callback) a callback from native code with a new empty
// receiver and no async context, the form a closure's direct path uses.
bool CallOnce(napi_env env, napi_value function, bool as_callback,
              int32_t* value) {
  napi_value receiver, result;
  napi_status status;
  if (as_callback) {
    status = napi_create_object(env, &receiver);
    if (status == napi_ok) {
      status = napi_make_callback(env, nullptr, receiver, function, 0, nullptr,
                                  &result);
    }
  } else {
    status = napi_get_undefined(env, &receiver);
    if (status == napi_ok) {
      status = napi_call_function(env, receiver, function, 0, nullptr, &result);
    }
  }
  return status == napi_ok &&
         napi_get_value_int32(env, result, value) == napi_ok;
}

// (fn, n) -> the sum of n results of fn(), each call in its own handle scope
// as a long native loop must have.
napi_value CallN(napi_env env, napi_callback_info info, bool as_callback) {
  size_t argc = 2;
  napi_value argv[2];
  int32_t n;
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok ||
      napi_get_value_int32(env, argv[1], &n) != napi_ok) {
    return nullptr;
  }
  int64_t sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    napi_handle_scope scope;
    napi_open_handle_scope(env, &scope);
    int32_t value = 0;
    bool ok = CallOnce(env, argv[0], as_callback, &value);
    napi_close_handle_scope(env, scope);
    if (!ok) return nullptr;
    sum += value;
  }
  return Double(env, static_cast<double>(sum));
}

napi_value CallJsN(napi_env env, napi_callback_info info) {
  return CallN(env, info, false);
}

napi_value MakeCallbackN(napi_env env, napi_callback_info info) {
  return CallN(env, info, true);
}

// One round-trip run. The native thread owns `calls`..`answered` under
// `mutex` with the loop thread; `thread` and `done` are the loop thread's.
struct RoundTrip {
  napi_threadsafe_function tsfn = nullptr;
  napi_ref done = nullptr;
  std::thread thread;
  int32_t n = 0;
  std::mutex mutex;
  std::condition_variable answered_changed;
  int64_t answered = 0;  // calls answered so far
  int64_t sum = 0;
};

// The native thread: n blocking calls, each waited for, then one last call
// (null data) that reports the sum.
void CallFromThread(RoundTrip* run) {
  for (int32_t i = 0; i < run->n; ++i) {
    napi_call_threadsafe_function(run->tsfn, run, napi_tsfn_blocking);
    std::unique_lock<std::mutex> lock(run->mutex);
    run->answered_changed.wait(lock, [&] { return run->answered > i; });
  }
  napi_call_threadsafe_function(run->tsfn, nullptr, napi_tsfn_blocking);
  napi_release_threadsafe_function(run->tsfn, napi_tsfn_release);
}

// Loop thread: one call of the JavaScript function, or the final report.
void CallJs(napi_env env, napi_value js_function, void* context, void* data) {
  auto* run = static_cast<RoundTrip*>(context);
  if (env == nullptr) return;  // the environment is ending
  napi_value receiver, result;
  napi_get_undefined(env, &receiver);
  if (data == nullptr) {
    napi_value done, sum;
    napi_get_reference_value(env, run->done, &done);
    napi_create_double(env, static_cast<double>(run->sum), &sum);
    napi_call_function(env, receiver, done, 1, &sum, &result);
    return;
  }
  int32_t value = 0;
  if (napi_call_function(env, receiver, js_function, 0, nullptr, &result) ==
      napi_ok) {
    napi_get_value_int32(env, result, &value);
  }
  {
    std::lock_guard<std::mutex> lock(run->mutex);
    run->sum += value;
    ++run->answered;
  }
  run->answered_changed.notify_one();
}

void Finalize(napi_env env, void* data, void*) {
  std::unique_ptr<RoundTrip> run(static_cast<RoundTrip*>(data));
  run->thread.join();
  napi_delete_reference(env, run->done);
}

// tsfnRoundTrip(fn, n, done): done(sum) runs once the thread has made its n
// calls of fn.
napi_value TsfnRoundTrip(napi_env env, napi_callback_info info) {
  size_t argc = 3;
  napi_value argv[3], name;
  auto run = std::make_unique<RoundTrip>();
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok ||
      napi_get_value_int32(env, argv[1], &run->n) != napi_ok ||
      napi_create_string_utf8(env, "bench", NAPI_AUTO_LENGTH, &name) !=
          napi_ok ||
      napi_create_reference(env, argv[2], 1, &run->done) != napi_ok) {
    return nullptr;
  }
  if (napi_create_threadsafe_function(env, argv[0], nullptr, name, 0, 1,
                                      run.get(), Finalize, run.get(), CallJs,
                                      &run->tsfn) != napi_ok) {
    napi_delete_reference(env, run->done);
    return nullptr;
  }
  RoundTrip* owned = run.release();  // Finalize frees it
  owned->thread = std::thread(CallFromThread, owned);
  return nullptr;
}

}  // namespace

bool AddCallbackBaselines(napi_env env, napi_value exports) {
  return SetFunction(env, exports, "callJsN", CallJsN) &&
         SetFunction(env, exports, "makeCallbackN", MakeCallbackN) &&
         SetFunction(env, exports, "tsfnRoundTrip", TsfnRoundTrip);
}

}  // namespace bench
