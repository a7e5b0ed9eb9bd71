/*
 * Makes Buffers over native addresses and reads addresses back out of Buffers. WrapPointer asks
 * the cache first; on a miss MakeBuffer builds the view, sending length 0 to WrapAddress, and the
 * result is stored for the next request. Entries are weak, so each lookup must check that its
 * Buffer still exists.
 */
#include "instance.h"

#include "bytes.h"

namespace pelmor {

namespace {

napi_value BufferFrom(napi_env env) {
  napi_value global, buffer, from;
  if (napi_get_global(env, &global) != napi_ok ||
      napi_get_named_property(env, global, "Buffer", &buffer) != napi_ok ||
      napi_get_named_property(env, buffer, "from", &from) != napi_ok) {
    return nullptr;
  }
  return from;
}

}  // namespace

BufferCache::~BufferCache() {
  for (auto& set : entries_) {
    for (Entry& entry : set) Clear(entry);
  }
}

size_t BufferCache::SetOf(char* ptr, size_t length) {
  // The multiplier spreads the length over all 64 bits before the XOR, so views of one address
  // with different lengths tend to fall into different sets.
  uint64_t key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(ptr)) ^
                 (static_cast<uint64_t>(length) * 0x9E3779B97F4A7C15ull);
  key *= 0xBF58476D1CE4E5B9ull;
  // The shift leaves 0 to 63, which matches the 64 sets; the modulo keeps the index in bounds if
  // kSets is made smaller.
  return static_cast<size_t>(key >> 58) % kSets;  // top six bits mix best
}

napi_value BufferCache::Find(char* ptr, size_t length) {
  for (Entry& entry : entries_[SetOf(ptr, length)]) {
    // An unused entry also holds (null, 0), which is a valid key, so the reference has to be
    // tested as well as the key.
    if (entry.buffer == nullptr || entry.ptr != ptr || entry.length != length) {
      continue;
    }
    napi_value buffer = nullptr;
    if (napi_get_reference_value(env_, entry.buffer, &buffer) == napi_ok &&
        buffer != nullptr) {
      return buffer;
    }
    // Collected: an entry made again later takes a way of its own.
  }
  return nullptr;
}

void BufferCache::Store(char* ptr, size_t length, napi_value buffer) {
  Entry& entry = VictimIn(SetOf(ptr, length));
  // Deletes the old reference before its handle is overwritten, and leaves the entry unused should
  // creating the new one fail.
  Clear(entry);
  // An initial count of 0 makes the reference weak.
  if (napi_create_reference(env_, buffer, 0, &entry.buffer) != napi_ok) {
    entry.buffer = nullptr;
    return;
  }
  entry.ptr = ptr;
  entry.length = length;
}

bool BufferCache::IsLive(const Entry& entry) {
  napi_value value = nullptr;
  return entry.buffer != nullptr &&
         napi_get_reference_value(env_, entry.buffer, &value) == napi_ok &&
         value != nullptr;
}

// An unused or collected entry if the set has one, else the next in turn.
BufferCache::Entry& BufferCache::VictimIn(size_t set) {
  for (Entry& entry : entries_[set]) {
    if (!IsLive(entry)) return entry;
  }
  // Reached only when all four ways are live; the counter is kept per set and runs 0, 1, 2, 3, 0.
  uint8_t& next = next_victim_[set];
  Entry& victim = entries_[set][next];
  next = static_cast<uint8_t>((next + 1) % kWays);
  return victim;
}

void BufferCache::Clear(Entry& entry) {
  if (entry.buffer != nullptr) napi_delete_reference(env_, entry.buffer);
  entry = Entry{};
}

Instance::Instance(napi_env env) : env_(env), cache_(env) {
  napi_value from = BufferFrom(env);
  // On failure `buffer_from_` stays null, and WrapAddress then returns null for non-null
  // addresses.
  if (from != nullptr) napi_create_reference(env, from, 1, &buffer_from_);
}

Instance::~Instance() {
  if (buffer_from_ != nullptr) napi_delete_reference(env_, buffer_from_);
}

napi_value Instance::WrapPointer(char* ptr, size_t length) {
  napi_value result = cache_.Find(ptr, length);
  if (result != nullptr) return result;
  result = MakeBuffer(ptr, length);
  if (result != nullptr) cache_.Store(ptr, length, result);
  return result;
}

napi_value Instance::MakeBuffer(char* ptr, size_t length) {
  napi_value result = nullptr;
  if (length == 0) return WrapAddress(ptr);
  if (ptr == nullptr) {
    napi_throw_range_error(env_, nullptr,
                           "cannot view a non-empty range at the null address");
    return nullptr;
  }
  // No finalizer is given: the Buffer does not own the memory, which has to outlive its use.
  if (napi_create_external_buffer(env_, length, ptr, nullptr, nullptr,
                                  &result) != napi_ok) {
    return nullptr;
  }
  return result;
}

napi_value Instance::WrapAddress(char* ptr) {
  napi_value result = nullptr;
  if (ptr == nullptr) {
    // An empty Buffer already reports the null address.
    if (napi_create_external_buffer(env_, 0, nullptr, nullptr, nullptr,
                                    &result) != napi_ok) {
      return nullptr;
    }
    return result;
  }
  napi_value from, carrier, args[3];
  if (buffer_from_ == nullptr ||
      napi_get_reference_value(env_, buffer_from_, &from) != napi_ok ||
      napi_create_external_arraybuffer(env_, ptr, 1, nullptr, nullptr,
                                       &carrier) != napi_ok ||
      napi_create_uint32(env_, 0, &args[1]) != napi_ok) {
    return nullptr;
  }
  args[0] = carrier;
  // The call is from(carrier, 0, 0), with one handle serving as both offset and length.
  args[2] = args[1];
  if (napi_call_function(env_, from, from, 3, args, &result) != napi_ok) {
    return nullptr;
  }
  return result;
}

char* Instance::GetBufferData(napi_value value) { return DataOf(env_, value); }

}  // namespace pelmor
