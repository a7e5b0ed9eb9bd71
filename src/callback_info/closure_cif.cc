#include "callback_info/closure_cif.h"

namespace FFI {

namespace {

bool IsBuiltIn(const ffi_type* type) {
  static const ffi_type* const kBuiltIn[] = {
      &ffi_type_void,   &ffi_type_uint8,  &ffi_type_sint8,  &ffi_type_uint16,
      &ffi_type_sint16, &ffi_type_uint32, &ffi_type_sint32, &ffi_type_uint64,
      &ffi_type_sint64, &ffi_type_float,  &ffi_type_double, &ffi_type_pointer};
  for (const ffi_type* built_in : kBuiltIn) {
    if (type == built_in) return true;
  }
  return false;
}

}  // namespace

ClosureCif::ClosureCif(const ffi_cif& source) : cif_(source) {
  cif_.rtype = CopyType(source.rtype);
  if (source.arg_types != nullptr) {
    arg_types_.reserve(source.nargs);
    for (unsigned i = 0; i < source.nargs; ++i) {
      arg_types_.push_back(CopyType(source.arg_types[i]));
    }
    cif_.arg_types = arg_types_.data();
  }
}

ffi_type* ClosureCif::CopyType(ffi_type* source) {
  if (source == nullptr || IsBuiltIn(source)) return source;
  for (const auto& [from, to] : copied_) {
    if (from == source) return to;
  }
  ffi_type& copy = types_.emplace_back(*source);
  copied_.emplace_back(source, &copy);
  if (source->elements != nullptr) {
    std::vector<ffi_type*>& elements = elements_.emplace_back();
    for (ffi_type** element = source->elements; *element != nullptr;
         ++element) {
      elements.push_back(CopyType(*element));
    }
    elements.push_back(nullptr);
    copy.elements = elements.data();
  }
  return &copy;
}

}  // namespace FFI
