// Calls without libffi's per-call classification, for signatures of scalar
// arguments (up to kMaxArguments) and a scalar result or, on x86-64 System
// V, a structure result returned in registers.
//
// A plan is made once per signature: for each argument, how it is loaded
// from its storage and which register, or which word of the stack
// arguments, it goes to. A call then loads the registers and calls the
// function through a C prototype that covers every argument register of the
// ABI and, when the plan has stack arguments, kStackWords words after them:
// each scalar on the stack takes one 8-byte word on all three ABIs, and the
// caller removes the arguments, so words the callee does not declare are
// ignored. The loads, extensions and result stores are the ones libffi
// makes for the same cif, so both give the same bits.
//
// ABIs: x86-64 System V, Windows x64 and AArch64 (AAPCS64). Elsewhere no
// plan is ever made and every call goes through ffi_call.
#ifndef VANTREL_SRC_FAST_CALL_REGISTER_CALL_H_
#define VANTREL_SRC_FAST_CALL_REGISTER_CALL_H_

#include <ffi.h>

#include <cstdint>

namespace FFI {

// How one argument goes from its storage into a register.
enum class ArgumentLoad : uint8_t {
  kUint8,
  kSint8,
  kUint16,
  kSint16,
  kUint32,
  kSint32,
  kWord,   // 64-bit integer or pointer
  kFloat,  // 32-bit float, in the low half of a vector register
  kDouble,
};

// How the result goes from the return register into the return slot.
enum class ResultStore : uint8_t {
  kVoid,
  kUint8,  // integers narrower than 64 bits are widened to a whole ffi_arg
  kSint8,
  kUint16,
  kSint16,
  kUint32,
  kSint32,
  kWord,
  kFloat,  // 4 bytes
  kDouble,
  // A structure of at most 16 bytes returned in registers (x86-64 System V
  // alone): its first and second eightbytes from the integer (I) or vector
  // (S) return registers, in order; result_size bytes are stored.
  kStructII,
  kStructIS,
  kStructSI,
  kStructSS,
};

struct RegisterPlan {
  static constexpr int kMaxArguments = 16;
  // The stack words a call with stack arguments passes (enough for
  // kMaxArguments past Windows x64's four register positions).
  static constexpr int kStackWords = 12;
  // A register_index with this bit set is a stack word: the index of the
  // word is in the bits below it.
  static constexpr uint8_t kOnStack = 0x80;

  uint8_t argument_count = 0;
  // Arguments that go on the stack; 0 for calls in registers alone.
  uint8_t stack_words = 0;
  // No floating-point and no stack arguments: only integer registers are
  // loaded.
  bool integers_only = false;
  ArgumentLoad load[kMaxArguments];
  // Index of the argument's register within its file (integer or vector);
  // on Windows x64, its position; or kOnStack | its stack word.
  uint8_t register_index[kMaxArguments];
  ResultStore result = ResultStore::kVoid;
  // The bytes of a structure result (kStruct*); 0 otherwise.
  uint8_t result_size = 0;
};

// Whether a call of `cif` can go through a plan (scalars only, at most
// kMaxArguments); if so, fills `plan`. A variadic signature must not be planned: the caller knows, the
// cif does not say so on every ABI.
bool MakeRegisterPlan(const ffi_cif& cif, RegisterPlan* plan);

// The function that calls `fn` through `plan` as ffi_call(cif, fn, rvalue,
// avalue) would for the cif the plan was made from: one per way of loading
// the registers and result store, chosen once, when the plan is made, so
// that a call makes no choice of its own. It may be called on any thread.
using PlanCaller = void (*)(const RegisterPlan& plan, void (*fn)(),
                            void* rvalue, void* const* avalue);
PlanCaller PlanCallerOf(const RegisterPlan& plan);

}  // namespace FFI

#endif  // VANTREL_SRC_FAST_CALL_REGISTER_CALL_H_
