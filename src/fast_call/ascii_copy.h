// Copying UTF-16 units that are ASCII text to one byte each, checking as it
// copies, and checking UTF-8 bytes for the same: the common case of a
// string passed as C text.
#ifndef VANTREL_SRC_FAST_CALL_ASCII_COPY_H_
#define VANTREL_SRC_FAST_CALL_ASCII_COPY_H_

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VANTREL_ASCII_SSE2 1
#endif

namespace FFI {

// The fewest units CopyAscii copies in vector steps.
constexpr size_t kAsciiVectorUnits = 32;

// Copies `count` units to `out`, one byte each; true when every unit was
// ASCII and none was NUL (else what `out` holds is of no use). No early
// exit, no branch in the loop.
inline bool CopyAscii(const char16_t* units, size_t count, char* out) {
  size_t i = 0;
  bool vectors_ok = true;
#if defined(VANTREL_ASCII_SSE2)
  // Sixteen units a step, packed to bytes with unsigned saturation (a unit
  // past 0xFF becomes 0xFF): every byte then has bit 7 clear and is not 0
  // exactly when its unit was ASCII and not NUL. Only from two steps on:
  // below that the plain loop costs less (measured with strings of 16 to
  // 126 units just copied out of Node, under Node 20 and 26).
  if (count >= kAsciiVectorUnits) {
    __m128i any = _mm_setzero_si128();  // every byte ORed together
    __m128i low = _mm_set1_epi8(-1);    // the smallest byte
    for (; i + 16 <= count; i += 16) {
      __m128i first =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
      __m128i second =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 8));
      __m128i bytes = _mm_packus_epi16(first, second);
      any = _mm_or_si128(any, bytes);
      low = _mm_min_epu8(low, bytes);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
    }
    vectors_ok =
        _mm_movemask_epi8(any) == 0 &&
        _mm_movemask_epi8(_mm_cmpeq_epi8(low, _mm_setzero_si128())) == 0;
  }
#endif
  // The rest (all of it without SSE2, where the compiler may vectorise
  // this): a unit is ASCII and not NUL exactly when neither it nor the
  // unit below it has a bit past 0x7F (0 - 1 wraps to 0xFFFF, and
  // 0x80 | 0x7F has bit 7). Not unrolled, which keeps the inlined copy
  // small.
  uint16_t bits = 0;
#if defined(__GNUC__)
#pragma GCC unroll 1
#endif
  for (; i < count; ++i) {
    uint16_t unit = units[i];
    bits |= static_cast<uint16_t>(unit | static_cast<uint16_t>(unit - 1));
    out[i] = static_cast<char>(unit);
  }
  return vectors_ok && (bits & 0xFF80) == 0;
}

// CopyAscii for long runs: with wider vectors where the processor has
// them (chosen once, at first use).
bool CopyAsciiLong(const char16_t* units, size_t count, char* out);

// Whether each of `count` bytes is ASCII and none is NUL: UTF-8 that needs
// no further look (no NUL to refuse, no U+FFFD that may stand for a lone
// surrogate). Wider vectors where the processor has them (chosen once, at
// first use). No early exit: the text is read once, whole.
bool IsPlainAscii(const char* bytes, size_t count);

}  // namespace FFI

#endif  // VANTREL_SRC_FAST_CALL_ASCII_COPY_H_
