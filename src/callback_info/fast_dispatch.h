// A fast closure called on its loop thread: the direct path of a callback.
//
// Its arguments go into the closure's storage, its function (the front
// end's runner, which decodes them from there and encodes the result at
// offset 0) is called with no arguments and an undefined receiver, and the
// result is widened into the return slot. Nothing but the Node-API calls
// that needs: under a synchronous call bound with `callbacks`
// (call_frame.h), the call alone, its scope, function and `undefined` read
// once per shared scope; elsewhere also a handle scope opened and closed,
// the reference read and `undefined`. No wrapper objects, no C++ exception
// frames, no array of argument pointers on our own entry.
//
// A failure of the function (it threw, or the call was refused) leaves the
// return slot zeroed and the error pending for the JavaScript call that led
// to the callback, as the general path does. A function already collected
// is not handled here: the general path reports it.
#ifndef VANTREL_SRC_CALLBACK_INFO_FAST_DISPATCH_H_
#define VANTREL_SRC_CALLBACK_INFO_FAST_DISPATCH_H_

#include <cstddef>
#include <cstdint>

namespace FFI {

struct callback_info;

// Runs `record` (a fast closure, argument_storage set) with its arguments
// at `arguments` (one pointer per argument, as libffi's entry gives them).
// Returns false, having done nothing, when the function is gone; the caller
// then takes the general path. Loop thread only; never throws.
bool RunFastClosure(callback_info* record, void* return_value,
                    void** arguments) noexcept;

// The same for our own entry, whose block holds the return slot at
// `return_offset`: argument i is the 8-byte word at block + locations[i]
// (closure_entry.h), copied whole into its storage slot at
// record->entry_storage_offsets[i] (every slot of a scalar has room for it;
// the runner reads only the type's own bytes). When the function is gone,
// hands the call to `general` instead (the entry's own general path), so
// the entry reaches this by a jump.
using EntryPath = void (*)(callback_info* record, unsigned char* block);
void RunFastClosureFromEntry(callback_info* record, unsigned char* block,
                             size_t return_offset, EntryPath general) noexcept;

}  // namespace FFI

#endif  // VANTREL_SRC_CALLBACK_INFO_FAST_DISPATCH_H_
