// The interface between vantrel and a pointer addon.
//
// A pointer addon hands vantrel one instance per JavaScript environment,
// wrapped in an External. vantrel calls it through the object's virtual
// table and nothing else, so the table must hold exactly these two
// operations in this order: no virtual destructor or other slot before them.
// Any object that honours this layout works; pelmor is ours.
//
// Both operations run on the loop thread of the environment the instance
// belongs to; the instance keeps its own napi_env.
#ifndef PELMOR_PELMOR_INSTANCE_H_
#define PELMOR_PELMOR_INSTANCE_H_

#include <node_api.h>

#include <cstddef>

class PelmorInstance {
 public:
  // A Buffer of `length` bytes viewing the memory at `ptr`, without copying.
  // For length 0 only the address matters; it may be any value, including
  // null and values that are not memory (handle constants).
  // Returns null when the Buffer cannot be made (a JavaScript exception is
  // then pending).
  virtual napi_value WrapPointer(char* ptr, size_t length) = 0;

  // The data address of a Buffer, also of one that WrapPointer made with
  // length 0. The caller has checked that `value` is a Buffer.
  virtual char* GetBufferData(napi_value value) = 0;

 protected:
  // Not virtual on purpose (it would take a slot in the table); the owner
  // destroys the concrete type, never vantrel.
  ~PelmorInstance() = default;
};

#endif  // PELMOR_PELMOR_INSTANCE_H_
