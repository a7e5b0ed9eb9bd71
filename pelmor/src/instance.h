// pelmor's implementation of the pointer-addon interface.
#ifndef PELMOR_SRC_INSTANCE_H_
#define PELMOR_SRC_INSTANCE_H_

#include <pelmor/pelmor_instance.h>

namespace pelmor {

// One per environment, owned by pelmor's instance data and deleted when the
// environment ends. Used on that environment's loop thread only.
//
// Addresses live in the Buffers themselves, so GetBufferData is a single
// napi_get_buffer_info for every Buffer. A zero-length external Buffer
// reports data address 0 on current Node releases, so a zero-length Buffer
// at a non-null address is made as a zero-length view at offset 0 of a
// one-byte external ArrayBuffer at that address: the view's data address is
// the ArrayBuffer's. The ArrayBuffer is never read through by pelmor; it
// only carries the address.
class Instance final : public PelmorInstance {
 public:
  explicit Instance(napi_env env);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  napi_value WrapPointer(char* ptr, size_t length) override;
  char* GetBufferData(napi_value value) override;

 private:
  napi_value WrapAddress(char* ptr);

  napi_env env_;
  // Buffer.from, which makes a real Buffer over part of an ArrayBuffer.
  napi_ref buffer_from_ = nullptr;
};

}  // namespace pelmor

#endif  // PELMOR_SRC_INSTANCE_H_
