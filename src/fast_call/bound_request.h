// One call of a bound asynchronous function on libuv's pool.
#ifndef VANTREL_SRC_FAST_CALL_BOUND_REQUEST_H_
#define VANTREL_SRC_FAST_CALL_BOUND_REQUEST_H_

#include <napi.h>

#include <memory>

#include "fast_call/bound_call.h"

namespace FFI {

// Copies the arguments as they stand in the bound storage into a request
// of its own and queues it through the core's asynchronous call. When it
// has run, the completion copies its result (and errno) into the bound
// return slot (and errno Buffer), then calls `callback` with null or the
// message of a native exception, so the callback reads them from there.
// Loop thread.
void QueueBoundRequest(Napi::Env env, const std::shared_ptr<BoundCall>& call,
                       Napi::Function callback);

}  // namespace FFI

#endif  // VANTREL_SRC_FAST_CALL_BOUND_REQUEST_H_
