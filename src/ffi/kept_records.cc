#include "ffi/kept_records.h"

#include <vector>

#include "ffi/threads.h"

namespace FFI {

namespace {

struct KeptRecords {
  KeptRecords() { threads::mutex_init(&mutex); }

  uv_mutex_t mutex;
  std::vector<InstanceData*> records;  // guarded by mutex
};

// Made once and never destroyed: foreign threads may call kept closures
// (and so read the records) while the process runs its exit-time
// destructors.
KeptRecords& Kept() {
  static KeptRecords* const kept = new KeptRecords();
  return *kept;
}

}  // namespace

void KeepForProcessLife(InstanceData* record) {
  KeptRecords& kept = Kept();
  threads::mutex_lock(&kept.mutex);
  kept.records.push_back(record);
  threads::mutex_unlock(&kept.mutex);
}

}  // namespace FFI
