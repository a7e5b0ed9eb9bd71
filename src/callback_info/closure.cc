// Closure creation and release.
#include <ffi.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include "callback_info/callback_info.h"
#include "callback_info/closure_cif.h"
#include "callback_info/closure_entry.h"
#include "ffi/arguments.h"
#include "ffi/instance_data.h"
#include "ffi/pointer_bridge.h"
#include "ffi/return_slot.h"
#include "ffi/storage_layout.h"

namespace FFI {

namespace {

constexpr const char* kSignature =
    "Signature: Buffer, int, int, Function, Function";

void DropReferences(callback_info* record) {
  try {
    record->js_function.Reset();
    record->error_function.Reset();
    record->storage.Reset();
  } catch (const Napi::Error&) {
    // The environment is ending; its references go with it.
  }
}

// Releases a closure whose creation failed half-way, as the finalizer would.
struct ReleaseUnpublished {
  void operator()(callback_info* record) const {
    DropReferences(record);
    FreeClosureMemory(record);
  }
};
using ClosureOwner = std::unique_ptr<callback_info, ReleaseUnpublished>;

Napi::Error PrepClosureError(Napi::Env env, ffi_status status) {
  Napi::Error error =
      Napi::Error::New(env, "ffi_prep_closure() Returned Error");
  error.Set("status", Napi::Number::New(env, status));
  return error;
}

// The most of a return slot a closure of `cif` may be handed: a record
// result's own size (one returned in memory is the caller's, of just that
// size); any other result's slot, which every closure entry gives at least
// an ffi_arg's width (ours: the 8-byte slot of its block).
size_t ReturnViewLimit(const ffi_cif& cif) {
  if (cif.rtype == nullptr) return 0;  // libffi refuses the cif anyway
  if (cif.rtype->type == FFI_TYPE_STRUCT) return cif.rtype->size;
  return std::max(ReturnSlotWidth(&cif), sizeof(ffi_arg));
}

// The JavaScript function gets views of `result_size` bytes of the return
// slot and of `arg_count` argument pointers; neither may reach past what
// the native caller passes, or JavaScript reads and writes the caller's
// stack through them.
void RequireCountsFit(Napi::Env env, const ffi_cif& cif, int32_t result_size,
                      int32_t arg_count) {
  // An ABI this libffi does not have: ffi_prep_closure_loc reports it, with
  // its status, whatever the sizes.
  // (Read as its integer: any value may be there, not only the enum's.)
  std::underlying_type_t<ffi_abi> abi;
  std::memcpy(&abi, &cif.abi, sizeof abi);
  if (abi <= FFI_FIRST_ABI || abi >= FFI_LAST_ABI) return;
  if (cif.rtype == nullptr || (cif.nargs > 0 && cif.arg_types == nullptr)) {
    throw Napi::RangeError::New(
        env, "Callback(): cif (argument 0) is not a call interface prepared "
             "by ffi_prep_cif");
  }
  const size_t result_limit = ReturnViewLimit(cif);
  if (result_size < 0 || static_cast<size_t>(result_size) > result_limit) {
    throw Napi::RangeError::New(
        env, "Callback(): result_size (argument 1) is " +
                 std::to_string(result_size) + ", not 0 to " +
                 std::to_string(result_limit) +
                 " (the bytes of the cif's return slot)");
  }
  if (arg_count < 0 || static_cast<unsigned>(arg_count) > cif.nargs) {
    throw Napi::RangeError::New(
        env, "Callback(): arg_count (argument 2) is " +
                 std::to_string(arg_count) + ", not 0 to " +
                 std::to_string(cif.nargs) + " (the cif's arguments)");
  }
}

}  // namespace

Napi::Value CallbackInfo::Callback(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() != 5 || !info[0].IsBuffer() || !info[3].IsFunction() ||
      !info[4].IsFunction()) {
    throw Napi::Error::New(env, kSignature);
  }
  InstanceData& data = InstanceData::Require(env);
  char* cif_before = GetBufferDataImpl(data, info[0]);
  int32_t result_size = ToInt32Arg(info, 1);
  int32_t arg_count = ToInt32Arg(info, 2);
  // A valueOf above may have moved the cif's memory away (a detached Buffer
  // reads as null); libffi must not keep either address.
  auto* cif = reinterpret_cast<ffi_cif*>(GetBufferDataImpl(data, info[0]));
  if (reinterpret_cast<char*>(cif) != cif_before) {
    throw Napi::Error::New(env, kSignature);
  }
  // The cif is read below: a Buffer too short for one (or empty, or
  // detached, whose data reads as null) is refused before that.
  const size_t cif_bytes = info[0].IsDataView()
                               ? info[0].As<Napi::DataView>().ByteLength()
                               : info[0].As<Napi::TypedArray>().ByteLength();
  if (cif == nullptr || cif_bytes < sizeof(ffi_cif)) {
    throw Napi::RangeError::New(
        env, "Callback(): cif (argument 0) is a Buffer of " +
                 std::to_string(cif == nullptr ? 0 : cif_bytes) +
                 " bytes, not an ffi_cif's " + std::to_string(sizeof(ffi_cif)));
  }
  RequireCountsFit(env, *cif, result_size, arg_count);
  ClosureSettings settings;
  settings.result_size = result_size;
  settings.arg_count = arg_count;
  settings.error_function = info[3].As<Napi::Function>();
  settings.js_function = info[4].As<Napi::Function>();
  return MakeClosure(env, data, cif, settings);
}

Napi::Value MakeClosure(Napi::Env env, InstanceData& data, ffi_cif* cif,
                        const ClosureSettings& settings) {
  // The record, then its cif copy.
  constexpr size_t kCifOffset = (sizeof(callback_info) + alignof(ffi_cif) - 1) /
                                alignof(ffi_cif) * alignof(ffi_cif);
  ClosureCif cif_copy(*cif);
  void* code_address = nullptr;
  const size_t locations_offset = kCifOffset + cif_copy.size();
  // A fast closure's storage offsets for our entry follow, 4-aligned.
  const size_t locations_end = locations_offset + cif->nargs * sizeof(uint16_t);
  const size_t offsets_offset = (locations_end + alignof(uint32_t) - 1) /
                                alignof(uint32_t) * alignof(uint32_t);
  const size_t offsets_size =
      settings.storage.IsEmpty() ? 0 : cif->nargs * sizeof(uint32_t);
  void* memory =
      ffi_closure_alloc(offsets_offset + offsets_size, &code_address);
  if (memory == nullptr) {
    throw Napi::Error::New(env, "ffi_closure_alloc() Returned Error");
  }
  ClosureOwner record(new (memory) callback_info());
  record->result_size =
      static_cast<uint64_t>(static_cast<int64_t>(settings.result_size));
  record->arg_count = settings.arg_count;
  record->error_function = Napi::Persistent(settings.error_function);
  record->js_function = Napi::Persistent(settings.js_function);
  if (!settings.storage.IsEmpty()) {
    record->storage = Napi::Persistent(settings.storage);
    record->argument_storage = settings.storage_data;
  }
  record->instance_data = &data;
  record->code_address = code_address;
  ffi_cif* own_cif =
      cif_copy.WriteTo(static_cast<unsigned char*>(memory) + kCifOffset);

  ffi_status status = ffi_prep_closure_loc(
      &record->closure, own_cif, CallbackInfo::Invoke, record.get(),
      code_address);
  if (status != FFI_OK) {
    record.reset();
    throw PrepClosureError(env, status);
  }
  // Our own entry where it serves this cif; libffi's otherwise.
  auto* locations = reinterpret_cast<uint16_t*>(
      static_cast<unsigned char*>(memory) + locations_offset);
  if (PlanEntry(*own_cif, locations)) {
    record->entry_locations = locations;
    if (offsets_size != 0) {
      auto* offsets = reinterpret_cast<uint32_t*>(
          static_cast<unsigned char*>(memory) + offsets_offset);
      ForEachArgumentSlot(*own_cif, [&](unsigned index, size_t offset, size_t) {
        offsets[index] = static_cast<uint32_t>(offset);
      });
      record->entry_storage_offsets = offsets;
    }
    record->entry_slot = AcquireEntrySlot(record.get());
    if (record->entry_slot != nullptr) code_address = record->entry_slot;
  }
  record->code_address = code_address;

  Napi::TypedArray buffer =
      WrapPointerImpl(env, static_cast<char*>(code_address), sizeof(void*));
  buffer.ArrayBuffer().AddFinalizer(
      closure_pointer_cb, static_cast<char*>(code_address), record.get());
  data.ClosurePublished();
  record.release();  // the ArrayBuffer's finalizer owns it now
  return buffer;
}

void closure_pointer_cb(Napi::Env env, char* code_address,
                        callback_info* record) {
  DropReferences(record);
  record->frame_generation = 0;  // its function is not called any more
  record->instance_data->ReleaseClosureMemory(record);
}

void FreeClosureMemory(callback_info* record) {
  if (record->entry_slot != nullptr) ReleaseEntrySlot(record->entry_slot);
  record->~callback_info();
  ffi_closure_free(record);
}

}  // namespace FFI
