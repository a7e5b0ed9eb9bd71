// The direct path of a fast closure: raw Node-API calls, no wrappers.
#include "callback_info/fast_dispatch.h"

#include <ffi.h>
#include <node_api.h>

#include <cstring>
#include <memory>
#include <new>

#include "callback_info/callback_info.h"
#include "ffi/call_frame.h"
#include "ffi/instance_data.h"
#include "ffi/return_slot.h"
#include "ffi/storage_layout.h"

namespace FFI {

namespace {

// The function's call failed: the caller gets zeros, not what an earlier
// call left in the slot, and the failure stays pending as an exception. A
// throw from the function is pending already; any other refusal becomes an
// Error of Node-API's own message (read at once, before another call
// replaces it). An environment that cannot take even that is ending; the
// native caller still gets its zeros.
__attribute__((noinline, cold)) void Fail(napi_env env, const ffi_cif& cif,
                                          void* return_value,
                                          napi_status status) noexcept {
  std::memset(return_value, 0, ReturnSlotWidth(&cif));
  if (status == napi_pending_exception) return;
  try {
    Napi::Error::New(env).ThrowAsJavaScriptException();
  } catch (...) {
    // Ending: nothing can be thrown into it any more.
  }
}

// One call of a closure's function on the loop thread. A call made while
// another of the same closure runs (its function, or a getter of the
// result it returned, made native code call the closure again) shares its
// storage: its result would go over what the outer call has written of its
// own result so far. So such an inner call keeps the result slot as it found
// it and puts it back once its own result has gone to its caller. (The
// outer call has read its arguments before its function ran.)
class LoopCall {
 public:
  LoopCall(callback_info* record, const ffi_cif& cif) noexcept
      : record_(record) {
    if (record_->loop_calls++ != 0) Keep(cif);
  }
  ~LoopCall() {
    if (kept_ != nullptr) {
      std::memcpy(record_->argument_storage, kept_.get(), kept_bytes_);
    }
    --record_->loop_calls;
  }

  LoopCall(const LoopCall&) = delete;
  LoopCall& operator=(const LoopCall&) = delete;

 private:
  __attribute__((noinline, cold)) void Keep(const ffi_cif& cif) noexcept {
    kept_bytes_ = ResultSlot(cif);
    // Without the memory the inner call goes on as before it was kept.
    kept_.reset(new (std::nothrow) unsigned char[kept_bytes_]);
    if (kept_ != nullptr) {
      std::memcpy(kept_.get(), record_->argument_storage, kept_bytes_);
    }
  }

  callback_info* record_;
  std::unique_ptr<unsigned char[]> kept_;
  size_t kept_bytes_ = 0;
};

// Lets `copy` fill the storage, calls `function` with `undefined` as its
// receiver (the frame hidden: its JavaScript may call other closures) and
// stores its result.
template <typename Copy>
inline void CallFunction(InstanceData& data, callback_info* record,
                         napi_value function, napi_value undefined,
                         void* return_value, Copy& copy) noexcept {
  napi_env env = data.env;
  const ffi_cif& cif = *record->closure.cif;
  unsigned char* storage = record->argument_storage;
  LoopCall call(record, cif);
  copy(storage);
  napi_value outcome;
  napi_status status;
  {
    HiddenCallFrame hidden(data);
    status = napi_call_function(env, undefined, function, 0, nullptr, &outcome);
  }
  if (status == napi_ok) {
    StoreClosureResult(&cif, return_value, storage);
  } else {
    Fail(env, cif, return_value, status);
  }
}

// The function of `record` under the frame's shared scope, read from its
// reference once per scope; null when it is gone.
inline napi_value FrameFunction(napi_env env, callback_info* record,
                                const NativeCallFrame& frame) noexcept {
  if (record->frame_generation == frame.generation()) {
    return record->frame_function;
  }
  napi_value function = nullptr;
  if (!record->js_function.IsEmpty()) {
    napi_get_reference_value(env, record->js_function, &function);
  }
  if (function != nullptr) {
    record->frame_function = function;
    record->frame_generation = frame.generation();
  }
  return function;
}

// Runs the call in the current frame's shared scope, or, outside any
// frame, in a scope of its own. See fast_dispatch.h.
template <typename Copy>
inline bool RunFast(callback_info* record, void* return_value,
                    Copy&& copy) noexcept {
  InstanceData& data = *record->instance_data;
  napi_env env = data.env;
  if (NativeCallFrame* frame = data.call_frame; frame != nullptr) {
    if (!frame->TakeCall()) {
      std::memset(return_value, 0, ReturnSlotWidth(record->closure.cif));
      return true;
    }
    napi_value function = FrameFunction(env, record, *frame);
    if (function == nullptr) return false;
    CallFunction(data, record, function, frame->undefined(), return_value,
                 copy);
    return true;
  }
  napi_handle_scope scope;
  if (napi_open_handle_scope(env, &scope) != napi_ok) {
    std::memset(return_value, 0, ReturnSlotWidth(record->closure.cif));
    return true;
  }
  napi_value function = nullptr;
  if (!record->js_function.IsEmpty()) {
    napi_get_reference_value(env, record->js_function, &function);
  }
  napi_value undefined = nullptr;
  if (function != nullptr && napi_get_undefined(env, &undefined) == napi_ok) {
    CallFunction(data, record, function, undefined, return_value, copy);
  } else if (function != nullptr) {
    Fail(env, *record->closure.cif, return_value, napi_generic_failure);
  }
  napi_close_handle_scope(env, scope);
  return function != nullptr;
}

}  // namespace

bool RunFastClosure(callback_info* record, void* return_value,
                    void** arguments) noexcept {
  return RunFast(record, return_value, [&](unsigned char* storage) {
    ForEachArgumentSlot(
        *record->closure.cif, [&](unsigned index, size_t offset, size_t size) {
          CopyArgumentToSlot(storage + offset, arguments[index], size);
        });
  });
}

void RunFastClosureFromEntry(callback_info* record, unsigned char* block,
                             size_t return_offset, EntryPath general) noexcept {
  bool ran =
      RunFast(record, block + return_offset, [&](unsigned char* storage) {
        const unsigned count = record->closure.cif->nargs;
        const uint16_t* locations = record->entry_locations;
        const uint32_t* offsets = record->entry_storage_offsets;
        for (unsigned i = 0; i < count; ++i) {
          std::memcpy(storage + offsets[i], block + locations[i], 8);
        }
      });
  if (!ran) general(record, block);
}

}  // namespace FFI
