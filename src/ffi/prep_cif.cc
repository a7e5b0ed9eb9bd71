// ffi_prep_cif and ffi_prep_cif_var: fill a caller's ffi_cif in place and
// return libffi's status as a number.
#include <ffi.h>

#include "ffi/arguments.h"
#include "ffi/ffi.h"
#include "ffi/pointer_bridge.h"

namespace FFI {

namespace {

void RequireBuffer(const Napi::CallbackInfo& info, size_t index,
                   const char* message) {
  if (!IsBufferArg(info, index))
    throw Napi::TypeError::New(info.Env(), message);
}

}  // namespace

// Every Buffer test comes before any conversion, and the conversions run in
// argument order, so a valueOf that throws stops the rest and libffi is not
// called.
Napi::Value FFI::FFIPrepCif(const Napi::CallbackInfo& info) {
  RequireBuffer(info, 0, "prepCif(): Buffer required as cif arg");
  RequireBuffer(info, 2, "prepCif(): Buffer required as rtype arg");
  RequireBuffer(info, 3, "prepCif(): Buffer required as atypes arg");

  InstanceData& data = InstanceData::Require(info.Env());
  auto* cif = reinterpret_cast<ffi_cif*>(GetBufferDataImpl(data, info[0]));
  uint32_t nargs = ToUint32Arg(info, 1);
  auto* rtype = reinterpret_cast<ffi_type*>(GetBufferDataImpl(data, info[2]));
  auto* atypes = reinterpret_cast<ffi_type**>(GetBufferDataImpl(data, info[3]));
  int32_t abi = ToInt32Arg(info, 4);

  ffi_status status =
      ffi_prep_cif(cif, static_cast<ffi_abi>(abi), nargs, rtype, atypes);
  return Napi::Number::New(info.Env(), status);
}

Napi::Value FFI::FFIPrepCifVar(const Napi::CallbackInfo& info) {
  RequireBuffer(info, 0, "prepCifVar(): Buffer required as cif arg");
  RequireBuffer(info, 3, "prepCifVar(): Buffer required as rtype arg");
  RequireBuffer(info, 4, "prepCifVar(): Buffer required as atypes arg");

  InstanceData& data = InstanceData::Require(info.Env());
  auto* cif = reinterpret_cast<ffi_cif*>(GetBufferDataImpl(data, info[0]));
  uint32_t nfixedargs = ToUint32Arg(info, 1);
  uint32_t ntotalargs = ToUint32Arg(info, 2);
  auto* rtype = reinterpret_cast<ffi_type*>(GetBufferDataImpl(data, info[3]));
  auto* atypes = reinterpret_cast<ffi_type**>(GetBufferDataImpl(data, info[4]));
  int32_t abi = ToInt32Arg(info, 5);

  ffi_status status = ffi_prep_cif_var(cif, static_cast<ffi_abi>(abi),
                                       nfixedargs, ntotalargs, rtype, atypes);
  return Napi::Number::New(info.Env(), status);
}

}  // namespace FFI
