// Our closure entry on x86-64 System V (Linux, 64-bit pointers: the
// trampolines load 8-byte words); elsewhere, none.
#include "callback_info/closure_entry.h"

#if defined(__x86_64__) && defined(__LP64__) && defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "callback_info/callback_info.h"
#include "callback_info/fast_dispatch.h"
#include "ffi/instance_data.h"
#include "ffi/return_slot.h"
#endif

#if defined(__x86_64__) && defined(__LP64__) && defined(__linux__)

namespace FFI {

namespace {

// The shared entry's block, at its stack pointer: the six integer argument
// registers, the eight vector ones (their low 8 bytes), the return slot.
// The caller's return address follows it, then its stack words.
constexpr uint16_t kIntegerRegisters = 0;
constexpr uint16_t kVectorRegisters = 48;
constexpr uint16_t kReturnSlot = 112;
constexpr uint16_t kStackWords = 144;

}  // namespace

}  // namespace FFI

extern "C" {
// Called by the shared entry with the record the trampoline loaded and the
// entry's block. Must not unwind into the native caller. Only the entry's
// assembly calls it, which link-time optimization does not read: `used`
// keeps it from being dropped as unreferenced.
__attribute__((used, visibility("hidden"))) void vantrel_entry_dispatch(
    FFI::callback_info* record, unsigned char* block);
__attribute__((visibility("hidden"))) void vantrel_closure_entry();
}

// The shared entry. At entry %rsp is 8 past a multiple of 16 (the return
// address); 136 bytes of block and padding make the call aligned.
asm(R"(
  .pushsection .text
  .p2align 4
  .globl vantrel_closure_entry
  .hidden vantrel_closure_entry
  .type vantrel_closure_entry, @function
vantrel_closure_entry:
  .cfi_startproc
  endbr64
  subq $136, %rsp
  .cfi_adjust_cfa_offset 136
  movq %rdi, 0(%rsp)
  movq %rsi, 8(%rsp)
  movq %rdx, 16(%rsp)
  movq %rcx, 24(%rsp)
  movq %r8, 32(%rsp)
  movq %r9, 40(%rsp)
  movq %xmm0, 48(%rsp)
  movq %xmm1, 56(%rsp)
  movq %xmm2, 64(%rsp)
  movq %xmm3, 72(%rsp)
  movq %xmm4, 80(%rsp)
  movq %xmm5, 88(%rsp)
  movq %xmm6, 96(%rsp)
  movq %xmm7, 104(%rsp)
  movq %r10, %rdi
  movq %rsp, %rsi
  call vantrel_entry_dispatch
  movq 112(%rsp), %rax
  movq 112(%rsp), %xmm0
  addq $136, %rsp
  .cfi_adjust_cfa_offset -136
  ret
  .cfi_endproc
  .size vantrel_closure_entry, .-vantrel_closure_entry
  .popsection
)");

namespace FFI {

namespace {

// One trampoline: endbr64; mov r10, [rip + to record]; jmp [rip + to
// entry]; int3 padding. The displacements reach the data page, one page
// past the slot.
constexpr size_t kSlotSize = 32;
constexpr size_t kMovEnd = 11;
constexpr size_t kJmpEnd = 17;

void WriteSlot(unsigned char* slot, size_t page) {
  std::memset(slot, 0xcc, kSlotSize);
  const unsigned char endbr[] = {0xf3, 0x0f, 0x1e, 0xfa};
  std::memcpy(slot, endbr, sizeof endbr);
  const unsigned char mov[] = {0x4c, 0x8b, 0x15};
  std::memcpy(slot + 4, mov, sizeof mov);
  auto to_record = static_cast<int32_t>(page - kMovEnd);
  std::memcpy(slot + 7, &to_record, 4);
  const unsigned char jmp[] = {0xff, 0x25};
  std::memcpy(slot + kMovEnd, jmp, sizeof jmp);
  auto to_entry = static_cast<int32_t>(page + 8 - kJmpEnd);
  std::memcpy(slot + 13, &to_entry, 4);
}

// The pool of slots: pairs of pages, code then data. Guarded by `mutex`.
struct SlotPool {
  std::mutex mutex;
  std::vector<unsigned char*> free;
  std::vector<unsigned char*> code_pages;  // every pair's first page
  bool refused = false;  // the system gave no executable page once

  // Maps a pair of pages and queues its slots; false when refused.
  bool Grow() {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* memory = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return false;
    auto* code = static_cast<unsigned char*>(memory);
    for (size_t offset = 0; offset + kSlotSize <= page; offset += kSlotSize) {
      WriteSlot(code + offset, page);
    }
    if (mprotect(code, page, PROT_READ | PROT_EXEC) != 0) {
      munmap(memory, 2 * page);
      return false;
    }
    code_pages.push_back(code);
    for (size_t offset = page; offset >= kSlotSize; offset -= kSlotSize) {
      free.push_back(code + offset - kSlotSize);
    }
    return true;
  }

  static size_t Page() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
};

// Never destroyed: a foreign thread may give a slot back while the
// process exits, and the pages stay mapped to the end anyway.
SlotPool& Pool() {
  static SlotPool* pool = new SlotPool();
  return *pool;
}

bool IsScalar(const ffi_type& type, bool* vector) {
  if (type.type == FFI_TYPE_FLOAT || type.type == FFI_TYPE_DOUBLE) {
    *vector = true;
    return type.size <= 8;
  }
  *vector = false;
  return IsInteger(type.type) || type.type == FFI_TYPE_POINTER;
}

}  // namespace

bool PlanEntry(const ffi_cif& cif, uint16_t* locations) {
  if (cif.abi != FFI_UNIX64) return false;
  bool vector = false;
  if (cif.rtype->type != FFI_TYPE_VOID && !IsScalar(*cif.rtype, &vector)) {
    return false;
  }
  // Offsets past the block stay within a uint16_t for any count of
  // arguments a C function can take here.
  if (cif.nargs > 4096) return false;
  unsigned integers = 0, vectors = 0, words = 0;
  for (unsigned i = 0; i < cif.nargs; ++i) {
    if (!IsScalar(*cif.arg_types[i], &vector)) return false;
    if (vector && vectors < 8) {
      locations[i] = kVectorRegisters + 8 * vectors++;
    } else if (!vector && integers < 6) {
      locations[i] = kIntegerRegisters + 8 * integers++;
    } else {
      locations[i] = kStackWords + 8 * words++;
    }
  }
  return true;
}

void* AcquireEntrySlot(callback_info* record) {
  SlotPool& pool = Pool();
  std::lock_guard<std::mutex> hold(pool.mutex);
  if (pool.free.empty() && (pool.refused || !pool.Grow())) {
    pool.refused = true;
    return nullptr;
  }
  unsigned char* slot = pool.free.back();
  pool.free.pop_back();
  void* data[2] = {record, reinterpret_cast<void*>(&vantrel_closure_entry)};
  std::memcpy(slot + SlotPool::Page(), data, sizeof data);
  return slot;
}

void ReleaseEntrySlot(void* code_address) {
  SlotPool& pool = Pool();
  auto* slot = static_cast<unsigned char*>(code_address);
  std::lock_guard<std::mutex> hold(pool.mutex);
  std::memset(slot + SlotPool::Page(), 0, 2 * sizeof(void*));
  pool.free.push_back(slot);
}

bool IsEntrySlot(const void* code_address) {
  SlotPool& pool = Pool();
  const size_t page = SlotPool::Page();
  const auto address = reinterpret_cast<uintptr_t>(code_address);
  std::lock_guard<std::mutex> hold(pool.mutex);
  for (unsigned char* code : pool.code_pages) {
    const uintptr_t offset = address - reinterpret_cast<uintptr_t>(code);
    if (offset >= page || offset % kSlotSize != 0) continue;
    void* record = nullptr;  // the slot's record word: null while free
    std::memcpy(&record, code + offset + page, sizeof record);
    return record != nullptr;
  }
  return false;
}

}  // namespace FFI

namespace {

// Every call but a fast closure's on its loop thread: the arguments as
// libffi's entry would give them, then CallbackInfo::Invoke. Kept out of
// line so the fast path's frame stays small.
__attribute__((noinline)) void DispatchGeneral(FFI::callback_info* record,
                                               unsigned char* block) {
  const ffi_cif* cif = record->closure.cif;
  void* return_value = block + FFI::kReturnSlot;
  try {
    constexpr unsigned kOnStack = 16;
    void* local[kOnStack];
    std::unique_ptr<void*[]> heap;
    void** arguments = local;
    if (cif->nargs > kOnStack) {
      heap = std::make_unique<void*[]>(cif->nargs);
      arguments = heap.get();
    }
    const uint16_t* locations = record->entry_locations;
    for (unsigned i = 0; i < cif->nargs; ++i) {
      arguments[i] = block + locations[i];
    }
    FFI::CallbackInfo::Invoke(record->closure.cif, return_value, arguments,
                              record);
  } catch (const std::exception&) {
    // No memory for the argument list or a foreign call's hand-over: the
    // caller gets zeros, as from an environment that has gone. (Anything
    // else, a thread's forced unwinding, goes on through the entry's
    // unwind information.)
    std::memset(return_value, 0, FFI::ReturnSlotWidth(cif));
  }
}

}  // namespace

void vantrel_entry_dispatch(FFI::callback_info* record, unsigned char* block) {
  // A fast closure on its loop thread copies its arguments from the block
  // (one without arguments has no offsets, and needs none).
  if (record->argument_storage != nullptr &&
      record->instance_data->OnLoopThread()) {
    return FFI::RunFastClosureFromEntry(record, block, FFI::kReturnSlot,
                                        DispatchGeneral);
  }
  DispatchGeneral(record, block);
}

#else  // no entry of our own on this target

namespace FFI {

bool PlanEntry(const ffi_cif&, uint16_t*) { return false; }
void* AcquireEntrySlot(callback_info*) { return nullptr; }
void ReleaseEntrySlot(void*) {}
bool IsEntrySlot(const void*) { return false; }

}  // namespace FFI

#endif
