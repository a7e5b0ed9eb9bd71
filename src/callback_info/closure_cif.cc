/*
 * Flattens the graph of type records behind a cif into one block, in two passes. The constructor
 * walks the graph through Plan, listing the records to copy and adding up the bytes; WriteTo then
 * fills the block and points the copies at each other instead of at the source. A record's index
 * in types_ is also its index among the copies, which is how CopyOf translates a pointer. Both
 * passes walk the element lists, so a source changed in between could overrun the size computed
 * first.
 */
#include "callback_info/closure_cif.h"

#include <algorithm>
#include <new>

namespace FFI {

namespace {

bool IsBuiltIn(const ffi_type* type) {
  // Matched by address, not content: any other descriptor, such as ffi_type_longdouble, is copied
  // like a struct.
  static const ffi_type* const kBuiltIn[] = {
      &ffi_type_void,   &ffi_type_uint8,  &ffi_type_sint8,  &ffi_type_uint16,
      &ffi_type_sint16, &ffi_type_uint32, &ffi_type_sint32, &ffi_type_uint64,
      &ffi_type_sint64, &ffi_type_float,  &ffi_type_double, &ffi_type_pointer};
  return std::find(std::begin(kBuiltIn), std::end(kBuiltIn), type) !=
         std::end(kBuiltIn);
}

size_t ElementCount(const ffi_type* type) {
  size_t count = 0;
  while (type->elements[count] != nullptr) ++count;
  return count;
}

// Counts a null arg_types as no arguments, whatever nargs says, so the constructor never reads
// through it.
size_t ArgumentSlots(const ffi_cif& cif) {
  return cif.arg_types == nullptr ? 0 : cif.nargs;
}

// ffi_cif, ffi_type and pointers all align to at most a pointer on the
// platforms libffi supports here; sizes of the first two are multiples of
// their alignment.
static_assert(alignof(ffi_type) <= alignof(ffi_cif) &&
                  alignof(ffi_type*) <= alignof(ffi_cif),
              "the copy's parts align within an ffi_cif's alignment");

// With an alignment of 8, 20 becomes (20 + 7) / 8 * 8 = 24, and 0 stays 0.
size_t AlignUp(size_t size) {
  constexpr size_t kAlign = alignof(ffi_cif);
  return (size + kAlign - 1) / kAlign * kAlign;
}

}  // namespace

ClosureCif::ClosureCif(const ffi_cif& source) : source_(source) {
  Plan(source.rtype);
  for (size_t i = 0; i < ArgumentSlots(source); ++i) {
    Plan(source.arg_types[i]);
  }
  size_ = sizeof(ffi_cif) +
          AlignUp(ArgumentSlots(source) * sizeof(ffi_type*)) +
          types_.size() * sizeof(ffi_type) +
          AlignUp(element_slots_ * sizeof(ffi_type*));
}

void ClosureCif::Plan(ffi_type* type) {
  if (type == nullptr || IsBuiltIn(type)) return;
  if (std::find(types_.begin(), types_.end(), type) != types_.end()) return;
  // Listed before its elements are visited, so the search above also ends the recursion if a type
  // contains itself.
  types_.push_back(type);
  if (type->elements == nullptr) return;
  // A struct of a double and a struct of two ints takes 3 slots, and the inner struct 3 more: 6 in
  // all.
  element_slots_ += ElementCount(type) + 1;
  for (ffi_type** element = type->elements; *element != nullptr; ++element) {
    Plan(*element);
  }
}

ffi_type* ClosureCif::CopyOf(ffi_type* type, ffi_type* copies) const {
  auto found = std::find(types_.begin(), types_.end(), type);
  if (found == types_.end()) return type;  // null or built in
  return &copies[found - types_.begin()];
}

ffi_cif* ClosureCif::WriteTo(void* memory) const {
  auto* bytes = static_cast<unsigned char*>(memory);
  auto* cif = new (bytes) ffi_cif(source_);
  bytes += sizeof(ffi_cif);
  auto* arg_types = reinterpret_cast<ffi_type**>(bytes);
  bytes += AlignUp(ArgumentSlots(source_) * sizeof(ffi_type*));
  auto* copies = reinterpret_cast<ffi_type*>(bytes);
  bytes += types_.size() * sizeof(ffi_type);
  auto* elements = reinterpret_cast<ffi_type**>(bytes);

  for (size_t i = 0; i < types_.size(); ++i) {
    ffi_type* copy = new (&copies[i]) ffi_type(*types_[i]);
    if (types_[i]->elements == nullptr) continue;
    copy->elements = elements;
    // CopyOf may return the address of a copy not yet constructed; only the address is stored
    // here.
    for (ffi_type** element = types_[i]->elements; *element != nullptr;
         ++element) {
      *elements++ = CopyOf(*element, copies);
    }
    *elements++ = nullptr;
  }
  cif->rtype = CopyOf(source_.rtype, copies);
  if (source_.arg_types != nullptr) {
    for (size_t i = 0; i < source_.nargs; ++i) {
      arg_types[i] = CopyOf(source_.arg_types[i], copies);
    }
    cif->arg_types = arg_types;
  }
  return cif;
}

}  // namespace FFI
