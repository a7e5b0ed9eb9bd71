// The fast object and the functions bind and bindAsync return.
#include <ffi.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "callback_info/closure_entry.h"
#include "fast_call/binding_arguments.h"
#include "fast_call/bound_call.h"
#include "fast_call/bound_request.h"
#include "fast_call/fast_call.h"
#include "fast_call/fast_closure.h"
#include "fast_call/layouts.h"
#include "fast_call/text_arguments.h"
#include "fast_call/type_records.h"
#include "ffi/call_frame.h"
#include "ffi/check.h"
#include "ffi/native_exceptions.h"
#include "ffi/pointer_bridge.h"

namespace FFI {

namespace {

// The ABI of a call that passes a long double. On Windows x64 the bindings'
// default is the platform's own, FFI_WIN64, whose long double is double;
// the front end lays long double out as mingw-w64's GCC does (x87's, in 16
// bytes, passed and returned by reference), which is libffi's FFI_GNUW64.
#if defined(_WIN64)
constexpr int kLongDoubleAbi = FFI_GNUW64;
#else
constexpr int kLongDoubleAbi = FFI_DEFAULT_ABI;
#endif

using BindingHolder = std::shared_ptr<BoundCall>;

void ReleaseBinding(napi_env env, void* data, void* hint) {
  delete static_cast<BindingHolder*>(data);
}

// The JavaScript function of a binding; it owns one share of the record.
// Its callback data is the holder itself (`data_is_record` false), or the
// record the holder shares (true), which a synchronous call reaches with
// one load less; either lives as long as the function.
Napi::Function MakeBoundFunction(Napi::Env env, BindingHolder call,
                                 napi_callback body, bool data_is_record) {
  auto holder = std::make_unique<BindingHolder>(std::move(call));
  const std::string& name = (*holder)->name;
  void* data = data_is_record ? static_cast<void*>(holder->get())
                              : static_cast<void*>(holder.get());
  napi_value function = nullptr;
  NAPI_THROW_IF_FAILED(env,
                       napi_create_function(env, name.data(), name.size(), body,
                                            data, &function),
                       Napi::Function());
  NAPI_THROW_IF_FAILED(env,
                       napi_add_finalizer(env, function, holder.get(),
                                          ReleaseBinding, nullptr, nullptr),
                       Napi::Function());
  holder.release();  // the function's finalizer owns it now
  return Napi::Function(env, function);
}

void* CallbackData(napi_env env, napi_callback_info info, size_t* argc,
                   napi_value* argv) {
  void* data = nullptr;
  napi_status status = napi_get_cb_info(env, info, argc, argv, nullptr, &data);
  FFI_CHECK(status == napi_ok);
  return data;
}

// The holder of an asynchronous binding's function.
const BindingHolder& HolderOf(napi_env env, napi_callback_info info,
                              size_t* argc, napi_value* argv) {
  return *static_cast<BindingHolder*>(CallbackData(env, info, argc, argv));
}

// The record of a synchronous binding's function.
const BoundCall& RecordOf(napi_env env, napi_callback_info info, size_t* argc,
                          napi_value* argv) {
  return *static_cast<const BoundCall*>(CallbackData(env, info, argc, argv));
}

// Runs `native` (the native call of `call`) as RunNativeCall does; with
// kFramed (a binding made with `callbacks`), marked with a frame for the
// closures it calls (call_frame.h), closed before any error is made.
template <bool kFramed, typename Native>
inline void RunBoundCall(napi_env env, const BoundCall& call, Native&& native) {
  RunNativeCall(Napi::Env(env), [&] {
    if constexpr (kFramed) {
      NativeCallFrame frame(*call.data);
      native();
    } else {
      native();
    }
  });
}

// Makes a bound call through its own return slot and arguments, and stores
// errno into the errno Buffer when the binding asked for it.
template <bool kFramed>
void InvokeBound(napi_env env, const BoundCall& call) {
  if (call.errno_slot == nullptr) {
    RunBoundCall<kFramed>(env, call, [&] { call.InvokeBound(); });
    return;
  }
  CapturedErrno captured;
  RunBoundCall<kFramed>(
      env, call, [&] { call.Invoke(call.rvalue, call.avalue, &captured); });
  std::memcpy(call.errno_slot, &captured, sizeof captured);
}

// A text result that could not be made into a string: past the longest
// string the engine makes, or memory for it could not be had. Thrown as a
// RangeError naming the bound function (unless the engine threw already),
// never returned as undefined.
napi_value TextResultFailed(napi_env env, const BoundCall& call,
                            size_t length) {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && !pending) {
    std::string message = call.name + ": result: its text of " +
                          std::to_string(length) +
                          " bytes could not be made into a string (longer "
                          "than the longest string, or out of memory)";
    napi_throw_range_error(env, nullptr, message.c_str());
  }
  return nullptr;
}

// What a synchronous bound function returns after its call: undefined, or
// with textResult the text at the address in the return slot (null for
// NULL), which saves the caller a second native call to read it.
napi_value ResultOf(napi_env env, const BoundCall& call) {
  if (!call.text_result) return nullptr;
  const char* text = nullptr;
  std::memcpy(&text, call.rvalue, sizeof text);
  napi_value result = nullptr;
  if (text == nullptr) {
    napi_get_null(env, &result);
    return result;
  }
  // ASCII text (the common case: names, messages, versions) is made as
  // Latin-1, which V8 copies without running its UTF-8 decoder over it.
  size_t length = 0;
  unsigned char any = 0;
  for (; text[length] != '\0'; ++length) {
    any |= static_cast<unsigned char>(text[length]);
  }
  napi_status status =
      any < 0x80 ? napi_create_string_latin1(env, text, length, &result)
                 : napi_create_string_utf8(env, text, length, &result);
  if (status != napi_ok) return TextResultFailed(env, call, length);
  return result;
}

// A bound function: no arguments are read, no Buffer is looked at; the
// result is in the bound return slot, errno in the errno Buffer.
template <bool kFramed>
napi_value CallBound(napi_env env, napi_callback_info info) {
  const BoundCall& call = RecordOf(env, info, nullptr, nullptr);
  try {
    if (!call.library_open()) {
      throw Napi::Error::New(env, LibraryClosedMessage(call));
    }
    InvokeBound<kFramed>(env, call);
  } catch (const Napi::Error& error) {
    error.ThrowAsJavaScriptException();
    return nullptr;
  }
  return ResultOf(env, call);
}

// CallBound for a binding without errno, the commonest: the call is made
// here, with nothing between Node-API and the plan's way of calling.
template <bool kFramed>
napi_value CallBoundPlain(napi_env env, napi_callback_info info) {
  const BoundCall& call = RecordOf(env, info, nullptr, nullptr);
  try {
    if (!call.library_open()) {
      throw Napi::Error::New(env, LibraryClosedMessage(call));
    }
    RunBoundCall<kFramed>(env, call, [&] { call.InvokeBound(); });
  } catch (const Napi::Error& error) {
    error.ThrowAsJavaScriptException();
    return nullptr;
  }
  return ResultOf(env, call);
}

// The most text arguments whose values are read in the same Node-API call
// that finds the binding; a binding with more reads them again.
constexpr size_t kInlineTexts = 8;

// A bound function with text arguments (options.text): the values of those
// arguments are its own, encoded into the binding's text storage and their
// addresses put in their slots, right before the call, with no JavaScript
// running in between.
template <bool kFramed>
napi_value CallBoundText(napi_env env, napi_callback_info info) {
  size_t argc = kInlineTexts;
  napi_value inline_values[kInlineTexts];
  const BoundCall& call = RecordOf(env, info, &argc, inline_values);
  try {
    if (!call.library_open()) {
      throw Napi::Error::New(env, LibraryClosedMessage(call));
    }
    TextArguments& text = *call.text;
    // Arguments not given are undefined, which leave their slots alone.
    std::vector<napi_value> more;
    const napi_value* values = inline_values;
    if (text.count() > kInlineTexts) {
      argc = text.count();
      more.resize(argc);
      FFI_CHECK(napi_get_cb_info(env, info, &argc, more.data(), nullptr,
                                 nullptr) == napi_ok);
      values = more.data();
    }
    TextArguments::Scope scope(text);
    scope.Write(env, values, call.avalue);
    InvokeBound<kFramed>(env, call);
  } catch (const Napi::Error& error) {
    error.ThrowAsJavaScriptException();
    return nullptr;
  }
  return ResultOf(env, call);
}

// CallBoundText for a binding of one text argument: one value read, no
// vectors, written by `write`: Scope::WriteOne for the function itself,
// Scope::WriteLong for its `long` entry, which takes strings the caller
// knows are long (TextArguments::kLongUnits or more) with no read into the
// short scratch first.
template <void (TextArguments::Scope::*write)(napi_env, napi_value, void**),
          bool kFramed>
napi_value CallBoundOneText(napi_env env, napi_callback_info info) {
  napi_value value = nullptr;
  size_t argc = 1;
  const BoundCall& call = RecordOf(env, info, &argc, &value);
  try {
    if (!call.library_open()) {
      throw Napi::Error::New(env, LibraryClosedMessage(call));
    }
    TextArguments::Scope scope(*call.text);
    (scope.*write)(env, value, call.avalue);
    InvokeBound<kFramed>(env, call);
  } catch (const Napi::Error& error) {
    error.ThrowAsJavaScriptException();
    return nullptr;
  }
  return ResultOf(env, call);
}

// A bound asynchronous function: (callback) queues the call with a copy of
// the arguments as they are now.
napi_value CallBoundAsync(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value callback = nullptr;
  const BindingHolder& call = HolderOf(env, info, &argc, &callback);
  try {
    Napi::Value function(env, callback);
    if (argc < 1 || !function.IsFunction()) {
      throw ParameterTypeError(
          env, call->name, 1, "callback", "a function",
          argc < 1 ? Napi::Env(env).Undefined() : function);
    }
    if (!call->library_open()) {
      throw Napi::Error::New(env, LibraryClosedMessage(*call));
    }
    QueueBoundRequest(Napi::Env(env), call, function.As<Napi::Function>());
  } catch (const Napi::Error& error) {
    error.ThrowAsJavaScriptException();
  }
  return nullptr;
}

// The bodies of a synchronous binding: framed or not, as `call` asked.
struct BoundBodies {
  napi_callback one;        // the function
  napi_callback long_text;  // its `long` entry, with one text argument
};

template <bool kFramed>
BoundBodies BodiesOf(const BoundCall& call) {
  if (!call.text || call.text->count() != 1) {
    napi_callback body = call.text                    ? CallBoundText<kFramed>
                         : call.errno_slot != nullptr ? CallBound<kFramed>
                                                      : CallBoundPlain<kFramed>;
    return {body, nullptr};
  }
  // Where long strings go through Node's UTF-8 writer, the long entry goes
  // there straight.
  return {CallBoundOneText<&TextArguments::Scope::WriteOne, kFramed>,
          call.text->long_text() == TextArguments::LongText::kUtf8
              ? CallBoundOneText<&TextArguments::Scope::WriteLongUtf8, kFramed>
              : CallBoundOneText<&TextArguments::Scope::WriteLong, kFramed>};
}

Napi::Value Bind(const Napi::CallbackInfo& info) {
  BindingHolder call = ReadBinding(info, "bind", true);
  const BoundBodies bodies =
      call->framed ? BodiesOf<true>(*call) : BodiesOf<false>(*call);
  if (bodies.long_text == nullptr) {
    return MakeBoundFunction(info.Env(), std::move(call), bodies.one, true);
  }
  // One text argument: the function, and as its `long` the same binding's
  // entry for long strings, which the caller picks by the string's length.
  Napi::Function one = MakeBoundFunction(info.Env(), call, bodies.one, true);
  Napi::Function long_text =
      MakeBoundFunction(info.Env(), std::move(call), bodies.long_text, true);
  napi_property_descriptor property = {
      "long", nullptr, nullptr, nullptr, nullptr, long_text, napi_default,
      nullptr};
  NAPI_THROW_IF_FAILED(info.Env(),
                       napi_define_properties(info.Env(), one, 1, &property),
                       Napi::Value());
  return one;
}

Napi::Value BindAsync(const Napi::CallbackInfo& info) {
  return MakeBoundFunction(info.Env(), ReadBinding(info, "bindAsync", false),
                           CallBoundAsync, false);
}

Napi::Value CallsThroughRegisters(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(
      info.Env(), ReadCallsThroughRegisters(info, "callsThroughRegisters"));
}

// For tests and diagnostics: whether a closure Buffer's code address is our
// own closure entry's (else libffi's).
Napi::Value OwnClosureEntry(const Napi::CallbackInfo& info) {
  const char* address =
      ReadBufferArgument(info, 0, "closure", sizeof(void*), "ownClosureEntry");
  return Napi::Boolean::New(info.Env(), IsEntrySlot(address));
}

}  // namespace

Napi::Object MakeFastObject(Napi::Env env) {
  Napi::Object fast = Napi::Object::New(env);
  fast.Set("bind", Napi::Function::New(env, Bind, "bind"));
  fast.Set("bindAsync", Napi::Function::New(env, BindAsync, "bindAsync"));
  fast.Set(
      "callsThroughRegisters",
      Napi::Function::New(env, CallsThroughRegisters, "callsThroughRegisters"));
  fast.Set("closure", Napi::Function::New(env, FastClosure, "closure"));
  fast.Set("storageLayout",
           Napi::Function::New(env, StorageLayoutOf, "storageLayout"));
  fast.Set("structType", Napi::Function::New(env, StructType, "structType"));
  fast.Set("unionType", Napi::Function::New(env, UnionType, "unionType"));
  fast.Set("typeLayout", Napi::Function::New(env, TypeLayout, "typeLayout"));
  fast.Set("cif", Napi::Function::New(env, PrepareCif, "cif"));
  fast.Set("abi", MakeAbiRecord(env));
  // libffi's descriptor of long double (the target's format), in the form
  // of the bindings' FFI_TYPES entries, which leave it out.
  fast.Set("longDoubleType",
           WrapPointerImpl(env, reinterpret_cast<char*>(&ffi_type_longdouble),
                           0));
  fast.Set("longDoubleAbi", Napi::Number::New(env, kLongDoubleAbi));
  fast.Set("ownClosureEntry",
           Napi::Function::New(env, OwnClosureEntry, "ownClosureEntry"));
  // The length from which a string is better passed to a one-text
  // binding's `long` entry.
  fast.Set("longTextUnits",
           Napi::Number::New(env, static_cast<double>(TextArguments::kLongUnits)));
  return fast;
}

}  // namespace FFI
