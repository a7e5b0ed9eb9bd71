// pelmor's implementation of the pointer-addon interface.
#ifndef PELMOR_SRC_INSTANCE_H_
#define PELMOR_SRC_INSTANCE_H_

#include <pelmor/pelmor_instance.h>

#include <cstddef>
#include <cstdint>

namespace pelmor {

// The Buffers WrapPointer made, by (address, length), so that the same view
// asked for again is handed back instead of made anew: making an external
// Buffer costs about a microsecond, and callers such as a closure's return
// slot and argument array ask for the same views call after call.
//
// Holds weak references only, so a cached Buffer is collected as if the
// cache did not exist; its entry then reads as empty and is made again.
// Bounded: a fixed table of kSets x kWays entries (set-associative by a hash
// of the key); a full set gives up its entries in turn. Loop thread only.
class BufferCache {
 public:
  explicit BufferCache(napi_env env) : env_(env) {}
  ~BufferCache();
  BufferCache(const BufferCache&) = delete;
  BufferCache& operator=(const BufferCache&) = delete;

  // The live Buffer cached for (ptr, length), or null.
  napi_value Find(char* ptr, size_t length);
  // Remembers `buffer` as the view of (ptr, length). Failures only mean the
  // Buffer is not cached.
  void Store(char* ptr, size_t length, napi_value buffer);

 private:
  static constexpr size_t kSets = 64;
  static constexpr size_t kWays = 4;

  struct Entry {
    char* ptr = nullptr;
    size_t length = 0;
    napi_ref buffer = nullptr;  // weak; null when the entry is unused
  };

  static size_t SetOf(char* ptr, size_t length);
  bool IsLive(const Entry& entry);
  Entry& VictimIn(size_t set);
  void Clear(Entry& entry);

  napi_env env_;
  Entry entries_[kSets][kWays];
  uint8_t next_victim_[kSets] = {};
};

// One per environment, owned by pelmor's instance data and deleted when the
// environment ends. Used on that environment's loop thread only.
//
// Addresses live in the Buffers themselves, so GetBufferData is a single
// Node-API call for every Buffer: napi_get_typedarray_info, a little cheaper
// than napi_get_buffer_info and the same for a Buffer (a Uint8Array); the
// other view that napi_is_buffer accepts, a DataView, takes a second call. A
// zero-length external Buffer reports data address 0 on current Node releases,
// so a zero-length Buffer at a non-null address is made as a zero-length view
// at offset 0 of a one-byte external ArrayBuffer at that address: the view's
// data address is the ArrayBuffer's. The ArrayBuffer is never read through by
// pelmor; it only carries the address.
//
// WrapPointer hands back a still-live Buffer it made before for the same
// address and length (see BufferCache), so callers must not count on a new
// object per call; every Buffer it hands out views exactly the range asked.
class Instance final : public PelmorInstance {
 public:
  explicit Instance(napi_env env);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  napi_value WrapPointer(char* ptr, size_t length) override;
  char* GetBufferData(napi_value value) override;

 private:
  napi_value MakeBuffer(char* ptr, size_t length);
  napi_value WrapAddress(char* ptr);

  napi_env env_;
  // Buffer.from, which makes a real Buffer over part of an ArrayBuffer.
  napi_ref buffer_from_ = nullptr;
  BufferCache cache_;
};

}  // namespace pelmor

#endif  // PELMOR_SRC_INSTANCE_H_
