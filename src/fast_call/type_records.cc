// libffi's type records and call interfaces, built in Buffers of their own.
#include "fast_call/type_records.h"

#include <ffi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "fast_call/binding_arguments.h"
#include "ffi/instance_data.h"
#include "ffi/pointer_bridge.h"

namespace FFI {

namespace {

// Builds libffi struct records and call interfaces inside Node Buffers, and reads back the size
// and alignment of a record. Every exported function first turns its JavaScript arguments into
// checked numbers or raw record addresses, throwing an error that names the function and the
// 1-based parameter. Struct and union records then share one builder, while a call interface gets
// its argument-type array behind it in the same Buffer. The results hold plain addresses of other
// records, not references, so the Buffers behind those addresses must stay alive for as long as a
// result is used.
Napi::RangeError ParameterRangeError(Napi::Env env, const std::string& function,
                                     size_t index, const char* name,
                                     const std::string& what) {
  return Napi::RangeError::New(env, function + ": parameter " +
                                        std::to_string(index + 1) + " (" +
                                        name + "): " + what);
}

// Argument `index` as a whole number in [0, limit]; no conversion runs.
uint32_t ReadCount(const Napi::CallbackInfo& info, size_t index,
                   const char* name, uint32_t limit,
                   const std::string& function) {
  Napi::Value value = info[index];
  if (!value.IsNumber()) {
    throw ParameterTypeError(info.Env(), function, static_cast<int>(index) + 1,
                             name, "a number", value);
  }
  double number = value.As<Napi::Number>().DoubleValue();
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too. 2.5
  // passes the range but differs from its truncation, 2. What gets through fits uint32_t, so the
  // cast below is exact.
  if (!(number >= 0 && number <= limit) || std::trunc(number) != number) {
    throw ParameterRangeError(info.Env(), function, index, name,
                              "expected a whole number from 0 to " +
                                  std::to_string(limit));
  }
  return static_cast<uint32_t>(number);
}

// The address a record Buffer stands for (the data of a Buffer made here,
// or the address an FFI_TYPES entry refers to).
ffi_type* RecordAt(InstanceData& data, Napi::Env env, Napi::Value value,
                   const std::string& function, size_t index,
                   const char* name) {
  if (!value.IsBuffer()) {
    throw ParameterTypeError(env, function, static_cast<int>(index) + 1, name,
                             "an ffi_type record (a Buffer)", value);
  }
  auto* type = reinterpret_cast<ffi_type*>(GetBufferDataImpl(data, value));
  if (type == nullptr) {
    throw ParameterRangeError(env, function, index, name,
                              "a Buffer at address 0 is not an ffi_type");
  }
  return type;
}

// Argument `index`, an array of records: their addresses. Every element is
// read before any address is taken, so a getter cannot move one of them.
std::vector<ffi_type*> ReadRecords(const Napi::CallbackInfo& info,
                                   size_t index, const char* name,
                                   const std::string& function) {
  Napi::Env env = info.Env();
  if (!info[index].IsArray()) {
    throw ParameterTypeError(env, function, static_cast<int>(index) + 1, name,
                             "an array of ffi_type records", info[index]);
  }
  auto array = info[index].As<Napi::Array>();
  std::vector<Napi::Value> values;
  values.reserve(array.Length());
  // Get can run a getter that changes the array, so the length is asked again on each pass and the
  // reserved capacity is only a hint.
  for (uint32_t i = 0; i < array.Length(); ++i) values.push_back(array.Get(i));
  InstanceData& data = InstanceData::Require(env);
  std::vector<ffi_type*> records;
  records.reserve(values.size());
  for (Napi::Value value : values) {
    records.push_back(RecordAt(data, env, value, function, index, name));
  }
  return records;
}

// An FFI_TYPE_STRUCT record over `elements`, with its null-terminated
// element array after it in the same Buffer.
Napi::Buffer<uint8_t> MakeStructRecord(Napi::Env env,
                                       const std::vector<ffi_type*>& elements) {
  static_assert(sizeof(ffi_type) % alignof(ffi_type*) == 0,
                "the element array follows the record, aligned");
  // The extra element is the terminating null. With 8-byte pointers and a 24-byte ffi_type, two
  // elements take 24 + 3 * 8 = 48 bytes.
  size_t bytes = sizeof(ffi_type) + (elements.size() + 1) * sizeof(ffi_type*);
  auto buffer = Napi::Buffer<uint8_t>::New(env, bytes);
  // The copy below does not write the last array slot; this zeroing is what makes it the null that
  // ends the list.
  std::memset(buffer.Data(), 0, bytes);
  auto* record = reinterpret_cast<ffi_type*>(buffer.Data());
  auto** array = reinterpret_cast<ffi_type**>(buffer.Data() + sizeof(ffi_type));
  std::copy(elements.begin(), elements.end(), array);
  record->size = 0;  // libffi computes size and alignment
  record->alignment = 0;
  record->type = FFI_TYPE_STRUCT;
  // Points into this same Buffer, so a byte copy of the record would still refer to the original's
  // array.
  record->elements = array;
  return buffer;
}

// The integer unit of a union of `alignment`; null for an alignment no
// scalar has.
ffi_type* IntegerUnit(uint32_t alignment) {
  // Callers have already limited the alignment to 8, so the default catches 0, 3, 5, 6 and 7.
  switch (alignment) {
    case 1:
      return &ffi_type_uint8;
    case 2:
      return &ffi_type_uint16;
    case 4:
      return &ffi_type_uint32;
    case 8:
      return &ffi_type_uint64;
    default:
      return nullptr;
  }
}

}  // namespace

// The order of the array is the order of the fields. No layout is worked out here.
Napi::Value StructType(const Napi::CallbackInfo& info) {
  const std::string function("structType");
  return MakeStructRecord(info.Env(),
                          ReadRecords(info, 0, "elements", function));
}

// libffi has no union type, so a union is described as a struct of identical units that fill its
// size. Size 12 with alignment 4 becomes three uint32 units, or three floats when floatBits is 32.
Napi::Value UnionType(const Napi::CallbackInfo& info) {
  const std::string function("unionType");
  Napi::Env env = info.Env();
  uint32_t size = ReadCount(info, 0, "size", UINT32_MAX, function);
  uint32_t alignment = ReadCount(info, 1, "alignment", 8, function);
  uint32_t float_bits = ReadCount(info, 2, "floatBits", 64, function);
  if (float_bits != 0 && float_bits != 32 && float_bits != 64) {
    throw ParameterRangeError(env, function, 2, "floatBits",
                              "expected 0, 32 or 64");
  }
  ffi_type* unit = IntegerUnit(alignment);
  if (unit == nullptr) {
    throw ParameterRangeError(env, function, 1, "alignment",
                              "expected 1, 2, 4 or 8");
  }
  // A floating-point unit replaces the integer one, so that libffi classifies the union as
  // floating-point data. The alignment argument has been checked by then but no longer picks the
  // unit.
  if (float_bits != 0) unit = float_bits == 32 ? &ffi_type_float : &ffi_type_double;
  // Whole units must cover the size exactly: 12 bytes of doubles leave 12 % 8 = 4 and are refused.
  // A size of 0 passes and gives an empty element list.
  if (size % unit->size != 0) {
    throw ParameterRangeError(
        env, function, 0, "size",
        "not a multiple of its unit, " + std::to_string(unit->size) + " bytes");
  }
  // The size may be anything up to UINT32_MAX, and with one-byte units that asks for billions of
  // pointers. The failed allocation becomes a RangeError instead of a C++ exception leaving the
  // callback.
  try {
    return MakeStructRecord(
        env, std::vector<ffi_type*>(size / unit->size, unit));
  } catch (const std::bad_alloc&) {
    throw ParameterRangeError(env, function, 0, "size",
                              "too large a record to build");
  }
}

// Reports the fields as they stand. A record from structType or unionType reads 0 for both until
// libffi has laid it out, as happens when PrepareCif uses it.
Napi::Value TypeLayout(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const ffi_type* type = RecordAt(InstanceData::Require(env), env, info[0],
                                  "typeLayout", 0, "record");
  Napi::Object layout = Napi::Object::New(env);
  layout.Set("size", Napi::Number::New(env, static_cast<double>(type->size)));
  layout.Set("alignment", Napi::Number::New(env, type->alignment));
  return layout;
}

// Returns the cif's Buffer, or libffi's status as a number when it refuses the signature. As a
// side effect, libffi fills in the size and alignment of struct records that have none yet.
Napi::Value PrepareCif(const Napi::CallbackInfo& info) {
  const std::string function("cif");
  Napi::Env env = info.Env();
  // Passing the fourth argument at all makes the call variadic, even when it is 0.
  bool variadic = !info[3].IsUndefined();
  // Numbers first: nothing read after the records' addresses runs JavaScript.
  if (!info[2].IsNumber()) {
    throw ParameterTypeError(env, function, 3, "abi", "a number", info[2]);
  }
  int32_t abi = info[2].As<Napi::Number>().Int32Value();
  uint32_t fixed = variadic ? ReadCount(info, 3, "fixed", 1u << 16, function)
                            : 0;
  // Reading the array can run getters, so the address of rtype is taken only afterwards.
  std::vector<ffi_type*> atypes = ReadRecords(info, 1, "atypes", function);
  ffi_type* rtype = RecordAt(InstanceData::Require(env), env, info[0],
                             function, 0, "rtype");
  // Equal counts are allowed and mean that no variadic arguments follow. With three atypes, fixed
  // may be at most 3.
  if (variadic && fixed > atypes.size()) {
    throw ParameterRangeError(env, function, 3, "fixed",
                              "more fixed arguments than atypes");
  }
  static_assert(sizeof(ffi_cif) % alignof(ffi_type*) == 0,
                "the argument-type array follows the cif, aligned");
  size_t bytes = sizeof(ffi_cif) + atypes.size() * sizeof(ffi_type*);
  auto buffer = Napi::Buffer<uint8_t>::New(env, bytes);
  std::memset(buffer.Data(), 0, bytes);
  auto* cif = reinterpret_cast<ffi_cif*>(buffer.Data());
  // libffi keeps this pointer in the cif rather than copying the array, so the array has to live
  // as long as the cif; sharing the Buffer ensures that.
  auto** array = reinterpret_cast<ffi_type**>(buffer.Data() + sizeof(ffi_cif));
  std::copy(atypes.begin(), atypes.end(), array);
  auto count = static_cast<unsigned>(atypes.size());
  ffi_status status =
      variadic ? ffi_prep_cif_var(cif, static_cast<ffi_abi>(abi), fixed, count,
                                  rtype, array)
               : ffi_prep_cif(cif, static_cast<ffi_abi>(abi), count, rtype,
                              array);
  // The caller tells failure from success by the type of the result, as nothing is thrown here.
  if (status != FFI_OK) return Napi::Number::New(env, status);
  return buffer;
}

}  // namespace FFI
