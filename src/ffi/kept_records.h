// Environment records kept for the life of the process.
#ifndef VANTREL_SRC_FFI_KEPT_RECORDS_H_
#define VANTREL_SRC_FFI_KEPT_RECORDS_H_

namespace FFI {

struct InstanceData;

// A closure still alive when its environment ends may be called by native
// code at any time after; it is never freed (its libffi memory, which holds
// its cif copy, stays allocated), and neither is its environment's record,
// which such a call reads. A process-wide list owns those records from
// then on, so they stay reachable rather than leaked. Appended to on loop
// threads (of any environment) under the list's own lock; never read or
// freed.
void KeepForProcessLife(InstanceData* record);

}  // namespace FFI

#endif  // VANTREL_SRC_FFI_KEPT_RECORDS_H_
