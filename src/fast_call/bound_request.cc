#include "fast_call/bound_request.h"

#include <cstring>
#include <utility>

#include "ffi/async_call.h"

namespace FFI {

namespace {

// The request owns its storage: the argument-pointer array, the copies of
// the argument values (RequestLayout) and its own return slot, so any
// number of calls of one binding may be in flight at once.
class BoundRequest final : public AsyncCallRecord {
 public:
  BoundRequest(napi_env env, std::shared_ptr<const BoundCall> call)
      : AsyncCallRecord(env),
        call_(std::move(call)),
        storage_(new unsigned char[call_->layout.size]()) {
    const RequestLayout& layout = call_->layout;
    auto** pointers = reinterpret_cast<void**>(storage_.get());
    for (unsigned i = 0; i < call_->cif->nargs; ++i) {
      pointers[i] = storage_.get() + layout.argument_offsets[i];
      std::memcpy(pointers[i], call_->avalue[i],
                  call_->cif->arg_types[i]->size);
    }
    cif = call_->cif;
    fn = call_->fn;
    rvalue = storage_.get() + layout.result_offset;
    avalue = pointers;
  }

  void Perform() override {
    call_->Invoke(rvalue, avalue, call_->errno_slot ? &captured_ : nullptr);
  }

  void BeforeCallback() override {
    std::memcpy(call_->rvalue, rvalue, call_->result_width);
    if (call_->errno_slot != nullptr) {
      std::memcpy(call_->errno_slot, &captured_, sizeof captured_);
    }
  }

 private:
  std::shared_ptr<const BoundCall> call_;
  std::unique_ptr<unsigned char[]> storage_;
  CapturedErrno captured_;  // written by the pool thread
};

}  // namespace

void QueueBoundRequest(Napi::Env env, const std::shared_ptr<BoundCall>& call,
                       Napi::Function callback) {
  auto request = std::make_unique<BoundRequest>(env, call);
  request->callback = Napi::Persistent(callback);
  QueueAsyncCall(env, InstanceData::Require(env), std::move(request));
}

}  // namespace FFI
