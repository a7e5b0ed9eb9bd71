#include "fast_call/bound_request.h"

#include <cstring>
#include <memory>
#include <utility>

#include "ffi/async_call.h"

namespace FFI {

namespace {

// The request owns its storage: its own return slot and copies of the
// argument values (the binding's StorageLayout), then the argument-pointer
// array, so any number of calls of one binding may be in flight at once.
class BoundRequest final : public AsyncCallRecord {
 public:
  BoundRequest(napi_env env, std::shared_ptr<const BoundCall> call)
      : AsyncCallRecord(env),
        call_(std::move(call)),
        storage_(std::make_unique<unsigned char[]>(
            call_->layout.size + call_->cif->nargs * sizeof(void*))) {
    const StorageLayout& layout = call_->layout;
    auto** pointers = reinterpret_cast<void**>(storage_.get() + layout.size);
    for (unsigned i = 0; i < call_->cif->nargs; ++i) {
      pointers[i] = storage_.get() + layout.argument_offsets[i];
      std::memcpy(pointers[i], call_->avalue[i],
                  call_->cif->arg_types[i]->size);
    }
    cif = call_->cif;
    fn = call_->fn;
    rvalue = storage_.get();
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
