#include "fast_call/text_arguments.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "fast_call/ascii_copy.h"

namespace FFI {

namespace {

// A string shorter than this (in UTF-16 units, the NUL the copy adds
// included) is read as UTF-16 into the depth's scratch and encoded here:
// one Node-API call, and a loop that checks as it copies. A longer one goes
// through Node-API's UTF-8 writer, which costs more to start but less per
// character, and is checked after in one pass for bytes that are NUL or not
// ASCII; only text with such bytes is looked at again (memchr for NUL, and
// for a U+FFFD the writer may have put in place of a lone surrogate). The
// bound is where the two cost about the same (bench/run.js --shapes).
constexpr size_t kShortUnits = TextArguments::kLongUnits + 1;

// Where Node's UTF-8 writer costs more per character than its UTF-16 one
// and our copy together (Node 20 and older: 64Ki ASCII characters take
// ~3.3 us through the first, ~1.7 us through the second; from Node 22 on,
// the UTF-8 writer is the faster), a long string is read as UTF-16 too,
// into a scratch buffer of its depth, and encoded here.
constexpr uint32_t kFastUtf8Major = 22;

// A value that is no string.
constexpr size_t kNotText = std::numeric_limits<size_t>::max();

// The smallest buffer made; most calls' strings fit.
constexpr size_t kFirstBytes = 256;


enum class Problem { kNone, kNul, kLoneSurrogate };

#if defined(__GNUC__)
#define VANTREL_COLD __attribute__((noinline, cold))
#else
#define VANTREL_COLD
#endif

// Out of line, so that the encoding loops keep their registers.
[[noreturn]] VANTREL_COLD void ThrowLastError(napi_env env) {
  throw Napi::Error::New(env);
}

[[noreturn]] VANTREL_COLD void Refuse(napi_env env, const std::string& label,
                                      Problem problem) {
  throw Napi::TypeError::New(
      env, label + (problem == Problem::kNul
                        ? ": expected a string without NUL characters, got a "
                          "string"
                        : ": expected a string without lone surrogates (UTF-8 "
                          "has no form for them), got a string"));
}

// The text of a call could not be allocated: named by its longest string
// (the first of the longest).
[[noreturn]] VANTREL_COLD void TooLarge(napi_env env, const std::string& label,
                                        size_t strings, size_t longest) {
  throw Napi::RangeError::New(
      env, label + ": " +
               (strings == 1 ? "a string of " + std::to_string(longest) +
                                   " characters: its UTF-8"
                             : std::to_string(strings) +
                                   " strings, the longest of " +
                                   std::to_string(longest) +
                                   " characters: their UTF-8") +
               " could not be allocated");
}

inline void ThrowIfFailed(napi_env env, napi_status status) {
  if (status != napi_ok) ThrowLastError(env);
}

// Encodes UTF-16 units as UTF-8 into `out` (room for three bytes a unit):
// the number of bytes, or the problem that refuses the text.
Problem EncodeUtf8(const char16_t* units, size_t count, char* out,
                   size_t* written) {
  auto* at = reinterpret_cast<unsigned char*>(out);
  for (size_t i = 0; i < count; ++i) {
    uint32_t c = units[i];
    if (c == 0) return Problem::kNul;
    if (c < 0x80) {
      *at++ = static_cast<unsigned char>(c);
      continue;
    }
    if (c < 0x800) {
      *at++ = static_cast<unsigned char>(0xC0 | (c >> 6));
      *at++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      uint32_t low = i + 1 < count ? units[i + 1] : 0;
      if (c > 0xDBFF || low < 0xDC00 || low > 0xDFFF) {
        // A NUL anywhere is the problem named first.
        for (size_t j = i + 1; j < count; ++j) {
          if (units[j] == 0) return Problem::kNul;
        }
        return Problem::kLoneSurrogate;
      }
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
      *at++ = static_cast<unsigned char>(0xF0 | (c >> 18));
      *at++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    } else {
      *at++ = static_cast<unsigned char>(0xE0 | (c >> 12));
    }
    *at++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    *at++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
  }
  *written = static_cast<size_t>(at - reinterpret_cast<unsigned char*>(out));
  return Problem::kNone;
}

// The UTF-8 writer puts U+FFFD (EF BF BD) in place of a lone surrogate:
// whether `bytes` hold that sequence anywhere.
bool HasReplacement(const char* bytes, size_t length) {
  const char* end = bytes + length;
  for (const char* at = bytes; end - at >= 3;) {
    const void* found = std::memchr(at, 0xEF, static_cast<size_t>(end - at));
    if (found == nullptr) return false;
    at = static_cast<const char*>(found);
    if (end - at >= 3 && static_cast<unsigned char>(at[1]) == 0xBF &&
        static_cast<unsigned char>(at[2]) == 0xBD) {
      return true;
    }
    at += 1;
  }
  return false;
}

// Whether UTF-16 units hold a surrogate that is not half of a pair.
bool UnitsHaveLoneSurrogate(const char16_t* units, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    char16_t c = units[i];
    if (c < 0xD800 || c > 0xDFFF) continue;
    if (c > 0xDBFF || i + 1 == count || units[i + 1] < 0xDC00 ||
        units[i + 1] > 0xDFFF) {
      return true;
    }
    ++i;
  }
  return false;
}

// Whether the string's UTF-16 units hold a surrogate that is not half of a
// pair. Only asked of strings whose UTF-8 holds U+FFFD, which may be the
// character itself. Throws std::bad_alloc when its copy of the units
// cannot be had.
bool HasLoneSurrogate(napi_env env, napi_value value) {
  size_t units = 0;
  ThrowIfFailed(env,
                napi_get_value_string_utf16(env, value, nullptr, 0, &units));
  std::vector<char16_t> text(units + 1);
  size_t copied = 0;
  ThrowIfFailed(env, napi_get_value_string_utf16(env, value, text.data(),
                                                 text.size(), &copied));
  return UnitsHaveLoneSurrogate(text.data(), copied);
}

// CheckUtf8 for text that is not ASCII alone (or holds a NUL).
VANTREL_COLD Problem CheckMixedUtf8(napi_env env, napi_value value,
                                    const char* bytes, size_t written) {
  if (std::memchr(bytes, 0, written) != nullptr) return Problem::kNul;
  if (HasReplacement(bytes, written) && HasLoneSurrogate(env, value)) {
    return Problem::kLoneSurrogate;
  }
  return Problem::kNone;
}

// What refuses the UTF-8 the writer made of `value` (`written` bytes at
// `bytes`): a NUL, or a U+FFFD the writer put in place of a lone
// surrogate. One pass over text of ASCII only, the commonest.
inline Problem CheckUtf8(napi_env env, napi_value value, const char* bytes,
                         size_t written) {
  if (IsPlainAscii(bytes, written)) return Problem::kNone;
  return CheckMixedUtf8(env, value, bytes, written);
}

// A long string through Node-API's UTF-8 writer, into `out` (room for
// three bytes a unit and the NUL).
Problem WriteUtf8Into(napi_env env, napi_value value, size_t units, char* out,
                      size_t* written) {
  ThrowIfFailed(env, napi_get_value_string_utf8(env, value, out, units * 3 + 1,
                                                written));
  return CheckUtf8(env, value, out, *written);
}

// A malloc'd array (malloc, not new, so that a sanitizer's allocator
// bounded by its options refuses it the same as the system's).
template <typename T>
struct Room {
  struct Free {
    void operator()(T* items) const { std::free(items); }
  };
  std::unique_ptr<T[], Free> items;
  size_t size = 0;

  // Room for `needed` items; what it held is not kept. One past
  // `kept_items` is freed after its call, so it is made no larger than
  // needed. False when the memory cannot be had.
  bool Reserve(size_t needed, size_t first_items, size_t kept_items) {
    if (needed <= size) return true;
    return Grow(needed, first_items, kept_items);
  }

  bool Grow(size_t needed, size_t first_items, size_t kept_items) {
    size_t grown = first_items;
    while (grown < needed && grown < kept_items) grown *= 2;
    if (grown < needed) grown = needed;
    items.reset();
    size = 0;
    if (grown > std::numeric_limits<size_t>::max() / sizeof(T)) return false;
    items.reset(static_cast<T*>(std::malloc(grown * sizeof(T))));
    if (!items) return false;
    size = grown;
    return true;
  }

  // Frees a room past `kept_items`.
  void Trim(size_t kept_items) {
    if (size > kept_items) {
      items.reset();
      size = 0;
    }
  }
};

}  // namespace

// One depth's storage: the text buffer; per text argument, its value's
// UTF-16 length in the call being encoded, and the units of a short one;
// where long strings are read as UTF-16, the units of the one being
// encoded.
struct TextArguments::Depth {
  Room<char> bytes;
  Room<char16_t> long_units;
  std::vector<size_t> units;
  std::vector<char16_t> short_units;  // kShortUnits per argument
};

namespace {

constexpr size_t kKeptUnits = TextArguments::kKeptBytes / sizeof(char16_t);

// A long string (`units` of them) into `out` (room for three bytes a unit
// and the NUL), by the route of `long_text`; the number of bytes, or the
// problem that refuses the text. Throws std::bad_alloc when memory to
// read or check it cannot be had.
Problem EncodeLong(napi_env env, napi_value value, size_t units,
                   TextArguments::LongText long_text, Room<char16_t>& scratch,
                   char* out, size_t* written) {
  if (long_text == TextArguments::LongText::kUtf8) {
    return WriteUtf8Into(env, value, units, out, written);
  }
  if (!scratch.Reserve(units + 1, kShortUnits * 8, kKeptUnits)) {
    throw std::bad_alloc();
  }
  size_t copied = 0;
  ThrowIfFailed(env, napi_get_value_string_utf16(env, value, scratch.items.get(),
                                                 units + 1, &copied));
  *written = copied;
  if (CopyAsciiLong(scratch.items.get(), copied, out)) return Problem::kNone;
  return EncodeUtf8(scratch.items.get(), copied, out, written);
}

}  // namespace

TextArguments::LongText TextArguments::LongTextFor(napi_env env) {
  const napi_node_version* version = nullptr;
  if (napi_get_node_version(env, &version) == napi_ok && version != nullptr &&
      version->major < kFastUtf8Major) {
    return LongText::kUtf16;
  }
  return LongText::kUtf8;
}

TextArguments::TextArguments(std::vector<Argument> arguments,
                             LongText long_text)
    : arguments_(std::move(arguments)), long_text_(long_text) {}

TextArguments::~TextArguments() = default;

TextArguments::Depth& TextArguments::AddDepth() {
  auto depth = std::make_unique<Depth>();
  depth->units.resize(arguments_.size());
  depth->short_units.resize(arguments_.size() * kShortUnits);
  depths_.push_back(std::move(depth));
  return *depths_.back();
}

void TextArguments::TrimAll() {
  for (auto& depth : depths_) {
    depth->bytes.Trim(kKeptBytes);
    depth->long_units.Trim(kKeptUnits);
  }
  oversized_ = false;
}

// One string: one read of up to kShortUnits units into the scratch, a
// short one copied from there; no loops over the arguments.
void TextArguments::Scope::WriteOne(napi_env env, napi_value value,
                                    void** avalue) {
  const Argument& argument = text_.arguments_[0];
  char16_t* scratch = depth_.short_units.data();
  size_t units = 0;
  napi_status status =
      napi_get_value_string_utf16(env, value, scratch, kShortUnits, &units);
  if (status == napi_string_expected) return;
  ThrowIfFailed(env, status);
  if (units + 1 < kShortUnits) {
    if (!depth_.bytes.Reserve(units * 3 + 1, kFirstBytes, kKeptBytes)) {
      TooLarge(env, argument.label, 1, units);
    }
    char* at = depth_.bytes.items.get();
    size_t written = units;
    if (!CopyAscii(scratch, units, at)) {
      Problem problem = EncodeUtf8(scratch, units, at, &written);
      if (problem != Problem::kNone) Refuse(env, argument.label, problem);
    }
    at[written] = '\0';
    std::memcpy(avalue[argument.index], &at, sizeof at);
    return;
  }
  WriteLong(env, value, avalue);
}

bool TextArguments::Scope::ReserveLong(napi_env env, napi_value value,
                                       size_t* units) {
  napi_status status =
      napi_get_value_string_utf16(env, value, nullptr, 0, units);
  if (status == napi_string_expected) return false;
  ThrowIfFailed(env, status);
  // The storage (three bytes a unit, kKeptBytes of it kept) grows past
  // what is kept only for such a string.
  if (*units * 3 + 1 > kKeptBytes) text_.oversized_ = true;
  if (!depth_.bytes.Reserve(*units * 3 + 1, kFirstBytes, kKeptBytes)) {
    TooLarge(env, text_.arguments_[0].label, 1, *units);
  }
  return true;
}

void TextArguments::Scope::WriteLong(napi_env env, napi_value value,
                                     void** avalue) {
  if (text_.long_text_ == LongText::kUtf8) {
    WriteLongUtf8(env, value, avalue);
    return;
  }
  const Argument& argument = text_.arguments_[0];
  size_t units = 0;
  if (!ReserveLong(env, value, &units)) return;
  char* at = depth_.bytes.items.get();
  size_t written = units;
  Problem problem = Problem::kNone;
  try {
    problem = EncodeLong(env, value, units, text_.long_text_,
                         depth_.long_units, at, &written);
  } catch (const std::bad_alloc&) {  // the units, to encode or check
    TooLarge(env, argument.label, 1, units);
  }
  if (problem != Problem::kNone) Refuse(env, argument.label, problem);
  at[written] = '\0';
  std::memcpy(avalue[argument.index], &at, sizeof at);
}

// Straight into the buffer as it is, with no length asked first: the
// writer stops at a whole character, so UTF-8 that ends more than four
// bytes short of the room given is all of the string. Only where it may
// have stopped short (or the buffer is yet to be made) is the length asked
// and the string written again into room for three bytes a unit.
void TextArguments::Scope::WriteLongUtf8(napi_env env, napi_value value,
                                         void** avalue) {
  const Argument& argument = text_.arguments_[0];
  Room<char>& bytes = depth_.bytes;
  size_t written = 0;
  if (bytes.size != 0) {
    napi_status status = napi_get_value_string_utf8(
        env, value, bytes.items.get(), bytes.size, &written);
    if (status == napi_string_expected) return;
    ThrowIfFailed(env, status);
  }
  if (written + 4 >= bytes.size) {
    size_t units = 0;
    if (!ReserveLong(env, value, &units)) return;
    ThrowIfFailed(env, napi_get_value_string_utf8(env, value, bytes.items.get(),
                                                  units * 3 + 1, &written));
  }
  char* at = bytes.items.get();
  Problem problem = Problem::kNone;
  try {
    problem = CheckUtf8(env, value, at, written);
  } catch (const std::bad_alloc&) {  // the units, to check
    size_t units = 0;
    ThrowIfFailed(env,
                  napi_get_value_string_utf16(env, value, nullptr, 0, &units));
    TooLarge(env, argument.label, 1, units);
  }
  if (problem != Problem::kNone) Refuse(env, argument.label, problem);
  at[written] = '\0';
  std::memcpy(avalue[argument.index], &at, sizeof at);
}

void TextArguments::Scope::Write(napi_env env, const napi_value* values,
                                 void** avalue) {
  const std::vector<Argument>& arguments = text_.arguments_;
  // First every length (a short string's units with it), so that the
  // buffer grows, if it must, before any text is in it.
  size_t needed = 0;
  size_t strings = 0;
  size_t longest = 0;  // the argument of the longest string
  for (size_t k = 0; k < arguments.size(); ++k) {
    char16_t* scratch = &depth_.short_units[k * kShortUnits];
    size_t units = 0;
    napi_status status = napi_get_value_string_utf16(env, values[k], scratch,
                                                     kShortUnits, &units);
    if (status == napi_string_expected) {
      depth_.units[k] = kNotText;
      continue;
    }
    ThrowIfFailed(env, status);
    if (units + 1 >= kShortUnits) {  // it may go on past what was copied
      ThrowIfFailed(env, napi_get_value_string_utf16(env, values[k], nullptr,
                                                     0, &units));
    }
    depth_.units[k] = units;
    if (strings++ == 0 || units > depth_.units[longest]) longest = k;
    needed += units * 3 + 1;
  }
  // Up to three bytes a unit, of up to 2^29 units a string, for at most
  // 65535 arguments: far below SIZE_MAX where pointers are 8 bytes, but not
  // always memory the process can have.
  if (needed > kKeptBytes) text_.oversized_ = true;
  if (!depth_.bytes.Reserve(needed, kFirstBytes, kKeptBytes)) {
    TooLarge(env, arguments[longest].label, strings, depth_.units[longest]);
  }
  char* at = depth_.bytes.items.get();
  for (size_t k = 0; k < arguments.size(); ++k) {
    size_t units = depth_.units[k];
    if (units == kNotText) continue;
    size_t written = units;
    Problem problem = Problem::kNone;
    if (units + 1 < kShortUnits) {
      const char16_t* scratch = &depth_.short_units[k * kShortUnits];
      if (!CopyAscii(scratch, units, at)) {
        problem = EncodeUtf8(scratch, units, at, &written);
      }
    } else {
      try {
        problem = EncodeLong(env, values[k], units, text_.long_text_,
                             depth_.long_units, at, &written);
      } catch (const std::bad_alloc&) {  // the units, to encode or check
        TooLarge(env, arguments[k].label, 1, units);
      }
    }
    if (problem != Problem::kNone) Refuse(env, arguments[k].label, problem);
    at[written] = '\0';
    std::memcpy(avalue[arguments[k].index], &at, sizeof at);
    at += written + 1;
  }
}

}  // namespace FFI
