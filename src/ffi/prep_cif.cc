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
  const char* message;  // the TypeError for a non-Buffer or one moved away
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
// Buffer.
void RequireBuffers(const Napi::CallbackInfo& info,
                    const PrepBuffers& buffers) {
  for (const BufferParameter& buffer : buffers) {
    if (!IsBufferArg(info, buffer.index))
      throw Napi::TypeError::New(info.Env(), buffer.message);
  }
}

// The data addresses of cif, rtype and atypes, in that order.
using PrepAddresses = std::array<char*, 3>;

PrepAddresses ReadAddresses(InstanceData& data, const Napi::CallbackInfo& info,
                            const PrepBuffers& buffers) {
  PrepAddresses addresses;
  for (size_t i = 0; i < addresses.size(); ++i)
    addresses[i] = GetBufferDataImpl(data, info[buffers[i].index]);
  return addresses;
}

// The addresses to hand to libffi, read after the conversions. A Buffer
// whose address is not what it was before them had its memory moved away
// by a valueOf (a detached Buffer reads as null): libffi must not write
// through either address, so it is refused with its parameter's TypeError.
PrepAddresses AddressesAfterConversions(InstanceData& data,
                                        const Napi::CallbackInfo& info,
                                        const PrepBuffers& buffers,
                                        const PrepAddresses& before) {
  PrepAddresses after = ReadAddresses(data, info, buffers);
  for (size_t i = 0; i < after.size(); ++i) {
    if (after[i] != before[i])
      throw Napi::TypeError::New(info.Env(), buffers[i].message);
  }
  return after;
}

ffi_cif* CifAt(const PrepAddresses& at) {
  return reinterpret_cast<ffi_cif*>(at[0]);
}
ffi_type* RtypeAt(const PrepAddresses& at) {
  return reinterpret_cast<ffi_type*>(at[1]);
}
ffi_type** AtypesAt(const PrepAddresses& at) {
  return reinterpret_cast<ffi_type**>(at[2]);
}

}  // namespace

// Every Buffer test comes before any conversion, and the conversions run in
// argument order, so a valueOf that throws stops the rest and libffi is not
// called. The addresses libffi gets are read after the last conversion,
// since any valueOf can move a Buffer's memory away.
Napi::Value FFI::FFIPrepCif(const Napi::CallbackInfo& info) {
  RequireBuffers(info, kPrepCifBuffers);
  InstanceData& data = InstanceData::Require(info.Env());
  PrepAddresses before = ReadAddresses(data, info, kPrepCifBuffers);
  uint32_t nargs = ToUint32Arg(info, 1);
  int32_t abi = ToInt32Arg(info, 4);
  PrepAddresses at =
      AddressesAfterConversions(data, info, kPrepCifBuffers, before);

  ffi_status status = ffi_prep_cif(CifAt(at), static_cast<ffi_abi>(abi), nargs,
                                   RtypeAt(at), AtypesAt(at));
  return Napi::Number::New(info.Env(), status);
}

Napi::Value FFI::FFIPrepCifVar(const Napi::CallbackInfo& info) {
  RequireBuffers(info, kPrepCifVarBuffers);
  InstanceData& data = InstanceData::Require(info.Env());
  PrepAddresses before = ReadAddresses(data, info, kPrepCifVarBuffers);
  uint32_t nfixedargs = ToUint32Arg(info, 1);
  uint32_t ntotalargs = ToUint32Arg(info, 2);
  int32_t abi = ToInt32Arg(info, 5);
  PrepAddresses at =
      AddressesAfterConversions(data, info, kPrepCifVarBuffers, before);

  ffi_status status =
      ffi_prep_cif_var(CifAt(at), static_cast<ffi_abi>(abi), nfixedargs,
                       ntotalargs, RtypeAt(at), AtypesAt(at));
  return Napi::Number::New(info.Env(), status);
}

}  // namespace FFI
