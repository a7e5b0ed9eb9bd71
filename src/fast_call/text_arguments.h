// Strings that a bound function takes as its arguments and writes into its
// call storage as UTF-8 text (bind's option `text`).
//
// A binding made with `text` names some of its cif's pointer arguments; its
// function then takes one value for each, in that order. A string is
// encoded with a NUL after it into storage the binding keeps (a short one
// read as UTF-16 and encoded here, a long one by Node-API's UTF-8 writer,
// straight into the buffer as the last call left it, or, where that writer
// is the slower, also as UTF-16 into scratch of its depth),
// and the text's address is written into the
// argument's slot (where avalue[index] points at call time); any other
// value leaves the slot as the caller wrote it. A string with a NUL, or
// with a lone surrogate (which UTF-8 cannot carry), is refused with a
// TypeError before anything is called.
//
// Storage: one buffer per depth of calls of the binding under way (the
// native function may call back into JavaScript, which may call the same
// binding again), so a nested call never writes over the text of the call
// it is nested in. A buffer grows to the next power of two when a call's
// strings need more room and is kept for the next call; one past
// kKeptBytes is made as large as the call needs and freed when the
// binding's next outermost call starts (so is a long string's UTF-16
// scratch): a result that points into the text is read after the call.
// Text whose buffer cannot be allocated is refused with a RangeError naming
// the call's longest string.
//
// Thread: the loop thread only (synchronous calls; bindAsync takes no
// `text`). Owner: the BoundCall, which lives as long as its function.
#ifndef VANTREL_SRC_FAST_CALL_TEXT_ARGUMENTS_H_
#define VANTREL_SRC_FAST_CALL_TEXT_ARGUMENTS_H_

#include <napi.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace FFI {

class TextArguments {
  struct Depth;  // one depth's buffer and scratch (text_arguments.cc)

 public:
  // An argument of the cif that takes text, and how its messages name it.
  struct Argument {
    uint32_t index;
    std::string label;
  };

  // The length (in UTF-16 units) from which a string is read as long:
  // shorter ones are read into scratch of kLongUnits + 1 units.
  static constexpr size_t kLongUnits = 127;

  // The largest buffer kept between calls.
  static constexpr size_t kKeptBytes = size_t{1} << 20;

  // How a long string is read: by Node's UTF-8 writer, or as UTF-16 and
  // encoded here, whichever costs less on the running Node (LongTextFor).
  enum class LongText { kUtf8, kUtf16 };
  static LongText LongTextFor(napi_env env);

  TextArguments(std::vector<Argument> arguments, LongText long_text);
  ~TextArguments();

  size_t count() const { return arguments_.size(); }
  LongText long_text() const { return long_text_; }

  // One call's encoding, at the next depth; the depth is given back (and a
  // buffer past kKeptBytes freed) when the scope ends, the call made.
  class Scope {
   public:
    // Inline, as every call of a text binding makes one.
    explicit Scope(TextArguments& text)
        : text_(text),
          depth_(text.depth_ < text.depths_.size() ? *text.depths_[text.depth_]
                                                   : text.AddDepth()) {
      if (text.depth_ == 0 && text.oversized_) text.TrimAll();
      ++text.depth_;
    }
    ~Scope() {
      --text_.depth_;
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // Encodes values[k] for the k-th text argument (count() of them) and
    // writes each string's address into its slot through `avalue`.
    // Throws a Napi::TypeError for a string that cannot pass as C text.
    void Write(napi_env env, const napi_value* values, void** avalue);
    // Write for a binding of one text argument.
    void WriteOne(napi_env env, napi_value value, void** avalue);
    // WriteOne for a string its caller knows to be long (kLongUnits or
    // more units); any other value is still taken as WriteOne takes it.
    void WriteLong(napi_env env, napi_value value, void** avalue);
    // WriteLong where long strings go through Node's UTF-8 writer (the
    // binding's long_text() is kUtf8), without asking which.
    void WriteLongUtf8(napi_env env, napi_value value, void** avalue);

   private:
    // The string's length in UTF-16 units, with room made for three bytes
    // a unit and the NUL in this depth's bytes; false for a value that is
    // not a string. Throws a RangeError naming the argument when the room
    // cannot be had.
    bool ReserveLong(napi_env env, napi_value value, size_t* units);

    TextArguments& text_;
    Depth& depth_;
  };

 private:
  std::vector<Argument> arguments_;
  LongText long_text_;
  std::vector<std::unique_ptr<Depth>> depths_;
  size_t depth_ = 0;  // calls under way
  // Set when a depth's storage grows past what is kept between calls; the
  // next outermost scope trims every depth and clears it.
  bool oversized_ = false;

  Depth& AddDepth();
  // Frees every depth's storage past what is kept: at the start of the next
  // outermost call, as a text result may point into the last call's text.
  void TrimAll();
};

}  // namespace FFI

#endif  // VANTREL_SRC_FAST_CALL_TEXT_ARGUMENTS_H_
