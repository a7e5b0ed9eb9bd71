// A closure entry of our own, beside libffi's, for the signatures and
// targets where it is simple: on x86-64 System V (Linux), every argument
// and the result a scalar (integers up to 64 bits, pointers, float,
// double) or void. libffi's entry classifies every argument again on each
// call; this one knows where each argument is from the cif, once.
//
// Each closure taking it gets a trampoline slot: a few instructions in an
// executable page that load the closure's record into a scratch register
// and jump to one shared entry, which saves the argument registers and
// calls CallbackInfo::Invoke with pointers to where the arguments are (the
// saved registers, the caller's stack words) and a return slot it then
// loads into the result registers. The record and the shared entry's
// address sit in a writable page next to the code page, at the slot's own
// offset, so the code pages are written once and never again.
//
// Everywhere else (other targets, other signatures, or when the system
// refuses executable memory) closures keep libffi's entry.
//
// Threads: slots are taken on the loop thread and given back from any
// thread (whichever frees the closure); the pool has a mutex of its own,
// taken for nothing else. Slot pages are never unmapped: a freed slot is
// reused by a later closure.
#ifndef VANTREL_SRC_CALLBACK_INFO_CLOSURE_ENTRY_H_
#define VANTREL_SRC_CALLBACK_INFO_CLOSURE_ENTRY_H_

#include <ffi.h>

#include <cstdint>

namespace FFI {

struct callback_info;

// Whether `cif` can take our entry on this target; if so, writes where
// each of its arguments is (cif.nargs entries) to `locations`: a byte
// offset from the entry's saved-register block (past it, the caller's
// stack words).
bool PlanEntry(const ffi_cif& cif, uint16_t* locations);

// A trampoline slot calling the shared entry for `record` (whose
// entry_locations PlanEntry wrote): its code address, or null when no
// executable memory can be had (the closure then keeps libffi's entry).
void* AcquireEntrySlot(callback_info* record);

// Gives back a slot AcquireEntrySlot returned. Any thread; no thread may
// be inside it any more.
void ReleaseEntrySlot(void* code_address);

// Whether `code_address` is a slot AcquireEntrySlot handed out and not yet
// given back: whether native calls of the closure there take our entry.
// Only compares addresses, so any value is safe to ask about. Any thread.
bool IsEntrySlot(const void* code_address);

}  // namespace FFI

#endif  // VANTREL_SRC_CALLBACK_INFO_CLOSURE_ENTRY_H_
