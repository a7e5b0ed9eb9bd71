// ffi_prep_cif and ffi_prep_cif_var: fill a caller's ffi_cif in place and
// return libffi's status as a number.
#include <ffi.h>

#include <array>

#include "ffi/arguments.h"
#include "ffi/ffi.h"
#include "ffi/pointer_bridge.h"

namespace FFI {

namespace {

struct BufferParameter {
  size_t index;
  const char* message;  // the TypeError when it is not a usable Buffer
};
// cif, rtype and atypes, in argument order.
using PrepBuffers = std::array<BufferParameter, 3>;

constexpr PrepBuffers kPrepCifBuffers{{
    {0, "prepCif(): Buffer required as cif arg"},
    {2, "prepCif(): Buffer required as rtype arg"},
    {3, "prepCif(): Buffer required as atypes arg"},
}};
constexpr PrepBuffers kPrepCifVarBuffers{{
    {0, "prepCifVar(): Buffer required as cif arg"},
    {3, "prepCifVar(): Buffer required as rtype arg"},
    {4, "prepCifVar(): Buffer required as atypes arg"},
}};

// Throws the first failing parameter's TypeError unless each one is a
// Buffer whose memory is in place.
void RequireBuffers(const Napi::CallbackInfo& info,
                    const PrepBuffers& buffers) {
  for (const BufferParameter& buffer : buffers) {
    if (!IsAttachedBufferArg(info, buffer.index))
      throw Napi::TypeError::New(info.Env(), buffer.message);
  }
}

struct PrepAddresses {
  ffi_cif* cif;
  ffi_type* rtype;
  ffi_type** atypes;
};

// Called after the conversions: a valueOf may have detached a Buffer's
// memory since the first test, and libffi must not write through it.
PrepAddresses TakeAddresses(const Napi::CallbackInfo& info,
                            const PrepBuffers& buffers) {
  RequireBuffers(info, buffers);
  InstanceData& data = InstanceData::Require(info.Env());
  auto address = [&](size_t position) {
    return GetBufferDataImpl(data, info[buffers[position].index]);
  };
  return {reinterpret_cast<ffi_cif*>(address(0)),
          reinterpret_cast<ffi_type*>(address(1)),
          reinterpret_cast<ffi_type**>(address(2))};
}

}  // namespace

// Every Buffer test comes before any conversion, and the conversions run in
// argument order, so a valueOf that throws stops the rest and libffi is not
// called. Addresses are taken only after the last conversion, since any
// valueOf can move a Buffer's memory away.
Napi::Value FFI::FFIPrepCif(const Napi::CallbackInfo& info) {
  RequireBuffers(info, kPrepCifBuffers);
  uint32_t nargs = ToUint32Arg(info, 1);
  int32_t abi = ToInt32Arg(info, 4);
  PrepAddresses at = TakeAddresses(info, kPrepCifBuffers);

  ffi_status status = ffi_prep_cif(at.cif, static_cast<ffi_abi>(abi), nargs,
                                   at.rtype, at.atypes);
  return Napi::Number::New(info.Env(), status);
}

Napi::Value FFI::FFIPrepCifVar(const Napi::CallbackInfo& info) {
  RequireBuffers(info, kPrepCifVarBuffers);
  uint32_t nfixedargs = ToUint32Arg(info, 1);
  uint32_t ntotalargs = ToUint32Arg(info, 2);
  int32_t abi = ToInt32Arg(info, 5);
  PrepAddresses at = TakeAddresses(info, kPrepCifVarBuffers);

  ffi_status status =
      ffi_prep_cif_var(at.cif, static_cast<ffi_abi>(abi), nfixedargs,
                       ntotalargs, at.rtype, at.atypes);
  return Napi::Number::New(info.Env(), status);
}

}  // namespace FFI
