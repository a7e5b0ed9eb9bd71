/*
 * Turns the JavaScript arguments of a binding call into a BoundCall, refusing bad ones with an
 * exception that names the function, the position and the field. The four positional values are
 * checked first, then the options object is read field by field into the call. The call stores raw
 * addresses inside the Buffers it was given, so it also holds references to them. The cif is
 * checked before anything else because the sizes demanded of the later Buffers come from it. The
 * register question is answered by the same helper that plans a real binding, so both agree for
 * the same cif and flags.
 */
#include "fast_call/binding_arguments.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "ffi/instance_data.h"
#include "ffi/pointer_bridge.h"
#include "ffi/return_slot.h"
#include "ffi/storage_layout.h"

namespace FFI {

namespace {

// The Buffer test accepts every view, so a DataView or typed array is also named "a Buffer";
// arrays and plain objects both come out as "object".
const char* KindOf(Napi::Value value) {
  switch (value.Type()) {
    case napi_undefined:
      return "undefined";
    case napi_null:
      return "null";
    case napi_boolean:
      return "boolean";
    case napi_number:
      return "number";
    case napi_string:
      return "string";
    case napi_symbol:
      return "symbol";
    case napi_function:
      return "function";
    case napi_bigint:
      return "bigint";
    default:
      return value.IsBuffer() ? "a Buffer" : "object";
  }
}

// The parameter a check is about, for its messages.
struct Parameter {
  Napi::Env env;
  // Held by reference, as `name` is held by pointer: a Parameter must not outlive the strings it
  // was built from.
  const std::string& function;
  int position;
  const char* name;

  Napi::TypeError NotA(const char* expected, Napi::Value got) const {
    return ParameterTypeError(env, function, position, name, expected, got);
  }
  Napi::RangeError TooShort(size_t length, size_t needed) const {
    return Napi::RangeError::New(
        env, function + ": parameter " + std::to_string(position) + " (" +
                 name + "): a Buffer of " + std::to_string(length) +
                 " bytes, needs at least " + std::to_string(needed));
  }
};

// The byte length of a value that napi_is_buffer accepts: any
// ArrayBufferView, a DataView as well as a Buffer or another typed array.
// (napi_get_buffer_info refuses a DataView with a bare "Invalid argument".)
size_t ByteLengthOf(Napi::Value value) {
  return value.IsDataView() ? value.As<Napi::DataView>().ByteLength()
                            : value.As<Napi::TypedArray>().ByteLength();
}

// A Buffer (or any other view of JavaScript memory, as everywhere in the
// fast object) of at least `needed` bytes: its data address.
char* RequireBuffer(InstanceData& data, const Parameter& parameter,
                    Napi::Value value, size_t needed) {
  // This test must come first: ByteLengthOf casts without checking, so it may only see a view.
  if (!value.IsBuffer()) throw parameter.NotA("a Buffer", value);
  size_t length = ByteLengthOf(value);
  // A `needed` of 0 accepts a view of any length, even an empty one.
  if (length < needed) throw parameter.TooShort(length, needed);
  return GetBufferDataImpl(data, value);
}

// The result points into the Buffer's own memory, not to a copy, so it is good only while that
// Buffer lives. The size check comes first, so that the fields read below lie inside the Buffer.
ffi_cif* RequireCif(InstanceData& data, const Parameter& parameter,
                    Napi::Value value) {
  auto* cif = reinterpret_cast<ffi_cif*>(
      RequireBuffer(data, parameter, value, sizeof(ffi_cif)));
  // A cif without arguments may have null arg_types; one with arguments may not, since later steps
  // index that array.
  if (cif->rtype == nullptr || (cif->nargs > 0 && cif->arg_types == nullptr)) {
    throw Napi::RangeError::New(
        parameter.env, parameter.function + ": parameter " +
                           std::to_string(parameter.position) +
                           " (cif): not a call interface prepared by " +
                           "ffi_prep_cif");
  }
  return cif;
}

// The options argument with what its error messages need. With no object given, each Get yields
// undefined, so every reader falls back to its default without a special case. It refers to the
// caller's function name and must not outlive it.
struct Options {
  Napi::Object object;  // empty when none was given
  Napi::Env env;
  const std::string& function;
  int position;

  Napi::Value Get(const char* key) const {
    return object.IsEmpty() ? env.Undefined() : object.Get(key);
  }
  Parameter Field(const char* name) const {
    return {env, function, position, name};
  }
  // `key` is the property looked up, `name` the path shown in the message. Only undefined selects
  // the fallback; null, 0 or a string is refused, not converted to a boolean.
  bool Flag(const char* key, const char* name, bool fallback) const {
    Napi::Value value = Get(key);
    if (value.IsUndefined()) return fallback;
    if (!value.IsBoolean()) throw Field(name).NotA("a boolean", value);
    return value.As<Napi::Boolean>().Value();
  }
};

// `index` counts from 0 and the reported position from 1, so index 4 is reported as parameter 5.
// An argument left out reads as undefined and gives empty options.
Options ReadOptions(const Napi::CallbackInfo& info, size_t index,
                    const std::string& function) {
  Napi::Value value = info[index];
  int position = static_cast<int>(index) + 1;
  Options options{Napi::Object(), info.Env(), function, position};
  if (value.IsUndefined()) return options;
  // IsObject is true for functions too, hence the second test; null fails the first one.
  if (!value.IsObject() || value.IsFunction()) {
    throw ParameterTypeError(info.Env(), function, position, "options",
                             "an object", value);
  }
  options.object = value.As<Napi::Object>();
  return options;
}

// Both flags are read before either decides, so a value of the wrong type is refused even when the
// other flag already rules registers out. `plan` is filled only if both flags allow it.
bool PlanFor(const ffi_cif& cif, const Options& options, RegisterPlan* plan) {
  bool variadic = options.Flag("variadic", "options.variadic", false);
  bool registers = options.Flag("registers", "options.registers", true);
  return registers && !variadic && MakeRegisterPlan(cif, plan);
}

// The persistent reference stops the garbage collector from taking the value while the call's
// `kept` list holds it.
void Keep(BoundCall& call, Napi::Value value) {
  call.kept.push_back(Napi::Persistent(value));
}

// Lets the caller tie the life of further values to the binding, beyond the Buffers it keeps by
// itself.
void ReadKeep(BoundCall& call, const Options& options) {
  Napi::Value keep = options.Get("keep");
  if (keep.IsUndefined()) return;
  if (!keep.IsArray())
    throw options.Field("options.keep").NotA("an array", keep);
  auto array = keep.As<Napi::Array>();
  for (uint32_t i = 0; i < array.Length(); ++i) Keep(call, array.Get(i));
}

// An integer Number, or nothing.
bool IntegerOf(Napi::Value value, int64_t* result) {
  if (!value.IsNumber()) return false;
  double number = value.As<Napi::Number>().DoubleValue();
  // Written as a negated range so that NaN, which fails every comparison, is refused too. The
  // range also has to be tested before the cast, which is undefined for a double that int64_t
  // cannot hold. A fraction fails the round trip: 1.5 becomes 1, and 1 differs from 1.5.
  if (!(number >= -9007199254740991.0 && number <= 9007199254740991.0) ||
      number != static_cast<double>(static_cast<int64_t>(number))) {
    return false;
  }
  *result = static_cast<int64_t>(number);
  return true;
}

// One entry of options.text: { index, label? }, an argument of `cif` that
// is a pointer and not named before.
TextArguments::Argument ReadTextArgument(const BoundCall& call,
                                         const Options& options,
                                         Napi::Value entry, uint32_t i,
                                         const std::vector<bool>& named) {
  const std::string where = "options.text[" + std::to_string(i) + "]";
  if (!entry.IsObject() || entry.IsFunction() || entry.IsArray()) {
    throw options.Field(where.c_str()).NotA("an object", entry);
  }
  auto object = entry.As<Napi::Object>();
  // A named local, because index_field keeps only its character pointer and uses it in a later
  // throw.
  const std::string index_name = where + ".index";
  Parameter index_field = options.Field(index_name.c_str());
  Napi::Value index_value = object.Get("index");
  int64_t index = 0;
  if (!IntegerOf(index_value, &index)) {
    throw index_field.NotA("an integer", index_value);
  }
  auto refuse = [&](const std::string& why) {
    return Napi::RangeError::New(
        options.env, options.function + ": parameter " +
                         std::to_string(options.position) + " (" + index_name +
                         "): " + why);
  };
  const ffi_cif& cif = *call.cif;
  // Must precede the lookups in arg_types and `named` below, which index with this value. A cif of
  // 2 arguments accepts 0 and 1.
  if (index < 0 || index >= static_cast<int64_t>(cif.nargs)) {
    throw refuse(std::to_string(index) + " is no argument of a cif of " +
                 std::to_string(cif.nargs));
  }
  if (cif.arg_types[index]->type != FFI_TYPE_POINTER) {
    throw refuse("argument " + std::to_string(index) + " is not a pointer");
  }
  if (named[index]) {
    throw refuse("argument " + std::to_string(index) + " is named twice");
  }
  Napi::Value label = object.Get("label");
  // The default label counts from 1: index 0 of a call named "f" gives "f: parameter 1". It uses
  // call.name, so the name has to be read before the text options.
  if (label.IsUndefined()) {
    return {static_cast<uint32_t>(index),
            call.name + ": parameter " + std::to_string(index + 1)};
  }
  if (!label.IsString()) {
    const std::string label_name = where + ".label";
    throw options.Field(label_name.c_str()).NotA("a string", label);
  }
  return {static_cast<uint32_t>(index), label.As<Napi::String>().Utf8Value()};
}

// options.text: the arguments the bound function takes as strings (see
// text_arguments.h). A call on the pool copies its arguments as they stand
// when it is queued, so bindAsync takes none.
void ReadText(BoundCall& call, const Options& options, bool synchronous) {
  Napi::Value text = options.Get("text");
  if (text.IsUndefined()) return;
  Parameter field = options.Field("options.text");
  if (!synchronous) {
    throw Napi::TypeError::New(
        options.env, options.function + ": parameter " +
                         std::to_string(options.position) +
                         " (options.text): only bind takes strings");
  }
  if (!text.IsArray()) throw field.NotA("an array", text);
  auto array = text.As<Napi::Array>();
  std::vector<TextArguments::Argument> arguments;
  // One mark per cif argument, set after each accepted entry, so a second entry with the same
  // index is refused.
  std::vector<bool> named(call.cif->nargs, false);
  for (uint32_t i = 0; i < array.Length(); ++i) {
    arguments.push_back(
        ReadTextArgument(call, options, array.Get(i), i, named));
    named[arguments.back().index] = true;
  }
  // An empty array leaves call.text unset, just as if the option had not been given.
  if (!arguments.empty()) {
    call.text = std::make_unique<TextArguments>(
        std::move(arguments), TextArguments::LongTextFor(options.env));
  }
}

// options.textResult: a pointer result returned as the text it points to
// (bind only; the Promise form reads its result from the return slot).
void ReadTextResult(BoundCall& call, const Options& options,
                    bool synchronous) {
  // An explicit false returns here, before the checks, so it is accepted for the Promise form and
  // for any result type.
  if (!options.Flag("textResult", "options.textResult", false)) return;
  if (!synchronous || call.cif->rtype->type != FFI_TYPE_POINTER) {
    throw Napi::RangeError::New(
        options.env, options.function + ": parameter " +
                         std::to_string(options.position) +
                         " (options.textResult): only bind, with a pointer " +
                         "result, returns text");
  }
  call.text_result = true;
}

// When the option is absent, the name already in the call stays.
void ReadName(BoundCall& call, const Options& options) {
  Napi::Value name = options.Get("name");
  if (name.IsUndefined()) return;
  if (!name.IsString())
    throw options.Field("options.name").NotA("a string", name);
  call.name = name.As<Napi::String>().Utf8Value();
}

}  // namespace

// Builds the error without throwing it; the caller throws. A missing cif reads "bind: parameter 1
// (cif): expected a Buffer, got undefined" when `function` is "bind".
Napi::TypeError ParameterTypeError(Napi::Env env, const std::string& function,
                                   int position, const char* name,
                                   const char* expected, Napi::Value got) {
  return Napi::TypeError::New(
      env, function + ": parameter " + std::to_string(position) + " (" + name +
               "): expected " + expected + ", got " + KindOf(got));
}

// The caller has to keep the Buffer alive for as long as it uses the returned pointer.
ffi_cif* ReadCifArgument(const Napi::CallbackInfo& info, size_t index,
                         const std::string& function) {
  Parameter cif{info.Env(), function, static_cast<int>(index) + 1, "cif"};
  return RequireCif(InstanceData::Require(info.Env()), cif, info[index]);
}

char* ReadBufferArgument(const Napi::CallbackInfo& info, size_t index,
                         const char* name, size_t needed,
                         const std::string& function) {
  Parameter buffer{info.Env(), function, static_cast<int>(index) + 1, name};
  return RequireBuffer(InstanceData::Require(info.Env()), buffer, info[index],
                       needed);
}

std::shared_ptr<BoundCall> ReadBinding(const Napi::CallbackInfo& info,
                                       const char* function_name,
                                       bool synchronous) {
  Napi::Env env = info.Env();
  const std::string function(function_name);
  InstanceData& data = InstanceData::Require(env);
  auto at = [&](int position, const char* name) {
    return Parameter{env, function, position, name};
  };
  // Every check comes before any state is made.
  ffi_cif* cif = RequireCif(data, at(1, "cif"), info[0]);
  // Only the address matters here, so no length is required.
  char* fn = RequireBuffer(data, at(2, "fn"), info[1], 0);
  size_t result_width = ReturnSlotWidth(cif);
  char* rvalue = RequireBuffer(data, at(3, "rvalue"), info[2], result_width);
  // One pointer per argument: with 8-byte pointers, 3 arguments need 24 bytes, and none accept an
  // empty Buffer.
  char* avalue =
      RequireBuffer(data, at(4, "avalue"), info[3], cif->nargs * sizeof(void*));
  Options options = ReadOptions(info, 4, function);
  Napi::Value errno_buffer = options.Get("errno");
  Napi::Value open_buffer = options.Get("open");

  // The readers below can still throw. Until it is returned the call is owned only here, so a
  // throw frees it together with the references it has gathered.
  auto call = std::make_shared<BoundCall>();
  call->name = "bound function";
  call->data = &data;
  // Comes before ReadText, whose default labels contain the name.
  ReadName(*call, options);
  call->cif = cif;
  call->fn = FFI_FN(fn);
  call->rvalue = rvalue;
  call->avalue = reinterpret_cast<void**>(avalue);
  call->result_width = result_width;
  if (!errno_buffer.IsUndefined()) {
    call->errno_slot = RequireBuffer(data, options.Field("options.errno"),
                                     errno_buffer, sizeof(CapturedErrno));
    // The options object itself is not kept, so this Buffer needs its own reference, as does the
    // one for `open`.
    Keep(*call, errno_buffer);
  }
  if (!open_buffer.IsUndefined()) {
    call->open_flag = reinterpret_cast<const volatile uint8_t*>(
        RequireBuffer(data, options.Field("options.open"), open_buffer, 1));
    Keep(*call, open_buffer);
  }
  ReadText(*call, options, synchronous);
  call->framed = options.Flag("callbacks", "options.callbacks", false);
  ReadTextResult(*call, options, synchronous);
  // Without a plan, plan_caller keeps its initial value.
  if (PlanFor(*cif, options, &call->plan)) {
    call->plan_caller = PlanCallerOf(call->plan);
  }
  call->layout = LayOutStorage(*cif);
  // The cif, fn, rvalue and avalue Buffers, whose memory the call points into.
  for (size_t i = 0; i < 4; ++i) Keep(*call, info[i]);
  ReadKeep(*call, options);
  return call;
}

// Answers without making a BoundCall: the plan is built in a local and dropped, and only whether
// it could be made is returned. Options are the second argument here, not the fifth.
bool ReadCallsThroughRegisters(const Napi::CallbackInfo& info,
                               const char* function_name) {
  Napi::Env env = info.Env();
  const std::string function(function_name);
  InstanceData& data = InstanceData::Require(env);
  ffi_cif* cif = RequireCif(data, {env, function, 1, "cif"}, info[0]);
  Options options = ReadOptions(info, 1, function);
  RegisterPlan plan;
  return PlanFor(*cif, options, &plan);
}

}  // namespace FFI
