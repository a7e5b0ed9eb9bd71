// Handle scopes shared by the closures called under one synchronous call.
//
// A closure run on the loop thread makes handles (its function, the call's
// outcome) that need a scope of their own: in the scope of the JavaScript
// call that led to it, a native loop calling it a million times would pile
// up a million handles until that call returns. Opening and closing a
// Node-API handle scope for every closure call costs a heap record per
// scope in Node, a large share of a short callback. So each synchronous
// call of a function bound with `callbacks` (one that is handed functions
// to call) marks its native call with a NativeCallFrame,
// and the fast closures called straight from that native code share one
// scope: the first of them opens it, every kCallsPerScope calls it is
// closed and opened again (its handles freed at once), and the frame closes
// it when the native call returns. A closure's function handle, and
// `undefined`, are read once per scope rather than once per call.
//
// Rule: a shared scope must be the innermost open scope whenever a closure
// adds handles to it, renews it or the frame closes it. Between closure
// calls only native code runs; during one, JavaScript runs, and the frame is
// hidden meanwhile (HiddenCallFrame, around every entry into JavaScript from
// a closure), so a closure called under that JavaScript (through another
// FFI, or a bound function, which brings a frame of its own) opens its own
// scope, as it would outside any call. Native code that, while one of our
// synchronous calls is under way, uses Node-API itself (opens a handle
// scope, or runs JavaScript) and calls a fast closure from inside that
// breaks the rule; nothing a program does from JavaScript can.
//
// Threads and lifetime: loop thread only. A frame lives on the stack of
// the call it marks and is reachable as InstanceData::call_frame while that
// call's native code runs; frames of nested calls link to the outer one.
#ifndef VANTREL_SRC_FFI_CALL_FRAME_H_
#define VANTREL_SRC_FFI_CALL_FRAME_H_

#include <node_api.h>

#include <cstdint>

#include "ffi/instance_data.h"

namespace FFI {

class NativeCallFrame {
 public:
  // Closure calls one shared scope takes before it is renewed: a few
  // hundred handles, well within one block of V8's handle storage.
  static constexpr uint32_t kCallsPerScope = 256;

  // Marks the native call that follows (`data`: its environment's record).
  explicit NativeCallFrame(InstanceData& data)
      : data_(data), outer_(data.call_frame) {
    data_.call_frame = this;
  }

  ~NativeCallFrame() {
    data_.call_frame = outer_;
    if (scope_ != nullptr) napi_close_handle_scope(data_.env, scope_);
  }

  NativeCallFrame(const NativeCallFrame&) = delete;
  NativeCallFrame& operator=(const NativeCallFrame&) = delete;

  // Makes the shared scope ready for one more closure call: opens it, or
  // renews it once it has taken kCallsPerScope calls. False when Node-API
  // refuses a scope (the environment is ending).
  bool TakeCall() {
    if (scope_ != nullptr && calls_left_ != 0) {
      --calls_left_;
      return true;
    }
    if (scope_ != nullptr) {
      napi_close_handle_scope(data_.env, scope_);
      scope_ = nullptr;
    }
    if (napi_open_handle_scope(data_.env, &scope_) != napi_ok) {
      scope_ = nullptr;
      return false;
    }
    if (napi_get_undefined(data_.env, &undefined_) != napi_ok) {
      napi_close_handle_scope(data_.env, scope_);
      scope_ = nullptr;
      return false;
    }
    generation_ = ++data_.scope_generations;
    calls_left_ = kCallsPerScope - 1;
    return true;
  }

  // Which scope is open now: a handle read under one generation is valid
  // while the frame's generation is still the same.
  uint64_t generation() const { return generation_; }
  // `undefined`, read under the current scope.
  napi_value undefined() const { return undefined_; }

 private:
  InstanceData& data_;
  NativeCallFrame* outer_;
  napi_handle_scope scope_ = nullptr;
  // Set with the scope: read only while `scope_` is open.
  uint64_t generation_;
  napi_value undefined_;
  uint32_t calls_left_;
};

// Hides the frame of the call under way while JavaScript runs (see the rule
// above); puts it back when that JavaScript has returned.
class HiddenCallFrame {
 public:
  explicit HiddenCallFrame(InstanceData& data)
      : data_(data), frame_(data.call_frame) {
    data_.call_frame = nullptr;
  }
  ~HiddenCallFrame() { data_.call_frame = frame_; }

  HiddenCallFrame(const HiddenCallFrame&) = delete;
  HiddenCallFrame& operator=(const HiddenCallFrame&) = delete;

 private:
  InstanceData& data_;
  NativeCallFrame* frame_;
};

}  // namespace FFI

#endif  // VANTREL_SRC_FFI_CALL_FRAME_H_
