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

// The fewest units CopyAscii copies sixteen at a time (from eight, it
// copies eight at a time).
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
  // below that eight units a step cost less (measured with strings of 16
  // to 126 units just copied out of Node, under Node 20 and 26).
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
  } else if (count >= 8) {
    // Eight units a step: one 16-byte read each, which Node's copy of a
    // short string wrote whole (bench/run.js: 12 and 16 units cost 2 to
    // 4 ns less this way than through the compiler's vectorised loop
    // under Node 26, and no more under Node 20).
    __m128i any = _mm_setzero_si128();
    __m128i low = _mm_set1_epi8(-1);
    for (; i + 8 <= count; i += 8) {
      __m128i eight =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
      __m128i bytes = _mm_packus_epi16(eight, eight);
      any = _mm_or_si128(any, bytes);
      low = _mm_min_epu8(low, bytes);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), bytes);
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
  // small. With SSE2 the loop sees the last few units (fewer than 8 past
  // the steps above), which Node wrote one at a time: it reads them one at
  // a time too, as a vector read spanning several of those writes waits
  // for all of them to reach the cache (store forwarding fails; in the
  // 12-unit string's encoding that wait took about a quarter of the time
  // under Node 26, perf annotate). The empty asm keeps the compiler from
  // vectorising the loop.
  uint16_t bits = 0;
#if defined(__GNUC__)
#pragma GCC unroll 1
#endif
  for (; i < count; ++i) {
    uint16_t unit = units[i];
#if defined(VANTREL_ASCII_SSE2) && defined(__GNUC__)
    __asm__("" : "+r"(unit));
#endif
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
