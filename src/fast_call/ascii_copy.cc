#include "fast_call/ascii_copy.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define VANTREL_ASCII_AVX2 1
#endif

namespace FFI {

namespace {

// IsPlainAscii with 16 bytes a step (one by one without SSE2); a tail
// shorter than a step is read again as the last whole step, overlapping
// the one before.
bool IsPlainAsciiBase(const char* bytes, size_t count) {
  size_t i = 0;
  unsigned bad = 0;  // nonzero once a byte is NUL or past 0x7F
#if defined(VANTREL_ASCII_SSE2)
  if (count >= 16) {
    // Signed, a byte below 1 is NUL or past 0x7F.
    const __m128i one = _mm_set1_epi8(1);
    auto bad_at = [&](size_t at) {
      return _mm_cmpgt_epi8(
          one, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at)));
    };
    // Four accumulations, one a step each, so that no step waits on
    // another.
    __m128i bad0 = bad_at(count - 16);
    __m128i bad1 = _mm_setzero_si128(), bad2 = bad1, bad3 = bad1;
    for (; i + 64 <= count; i += 64) {
      bad0 = _mm_or_si128(bad0, bad_at(i));
      bad1 = _mm_or_si128(bad1, bad_at(i + 16));
      bad2 = _mm_or_si128(bad2, bad_at(i + 32));
      bad3 = _mm_or_si128(bad3, bad_at(i + 48));
    }
    for (; i + 16 <= count; i += 16) bad0 = _mm_or_si128(bad0, bad_at(i));
    return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(bad0, bad1),
                                          _mm_or_si128(bad2, bad3))) == 0;
  }
#endif
  for (; i < count; ++i) {
    auto byte = static_cast<uint8_t>(bytes[i]);
    bad |= (byte | static_cast<uint8_t>(byte - 1)) & 0x80u;
  }
  return bad == 0;
}

}  // namespace

#if defined(VANTREL_ASCII_AVX2)
namespace {

// CopyAscii with 32 units a step, for processors with AVX2 (the addon is
// built for the x86-64 baseline, so only this function uses it).
__attribute__((target("avx2"))) bool CopyAsciiAvx2(const char16_t* units,
                                                   size_t count, char* out) {
  __m256i any = _mm256_setzero_si256();
  __m256i low = _mm256_set1_epi8(-1);
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    __m256i first =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + i));
    __m256i second =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + i + 16));
    // The pack works within 128-bit lanes: put its quarters back in order.
    __m256i bytes =
        _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xD8);
    any = _mm256_or_si256(any, bytes);
    low = _mm256_min_epu8(low, bytes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
  }
  bool vectors_ok =
      _mm256_movemask_epi8(any) == 0 &&
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(low, _mm256_setzero_si256())) ==
          0;
  return CopyAscii(units + i, count - i, out + i) && vectors_ok;
}

// IsPlainAscii with 32 bytes a step, for processors with AVX2: the
// smallest byte, signed, is above 0 exactly when every byte is 1 to 0x7F.
// The steps are aligned reads (an unaligned one of 32 bytes crosses a cache
// line every other time), the bytes before the first and after the last
// covered by one unaligned read each at the ends.
__attribute__((target("avx2"))) bool IsPlainAsciiAvx2(const char* bytes,
                                                      size_t count) {
  if (count < 32) return IsPlainAsciiBase(bytes, count);
  const char* end = bytes + count;
  __m256i low0 = _mm256_min_epi8(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes)),
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(end - 32)));
  // Four minimums, one a step each, so that no step waits on another.
  __m256i low1 = low0, low2 = low0, low3 = low0;
  const char* at = reinterpret_cast<const char*>(
      (reinterpret_cast<uintptr_t>(bytes) + 32) & ~uintptr_t{31});
  for (; end - at >= 128; at += 128) {
    low0 = _mm256_min_epi8(
        low0, _mm256_load_si256(reinterpret_cast<const __m256i*>(at)));
    low1 = _mm256_min_epi8(
        low1, _mm256_load_si256(reinterpret_cast<const __m256i*>(at + 32)));
    low2 = _mm256_min_epi8(
        low2, _mm256_load_si256(reinterpret_cast<const __m256i*>(at + 64)));
    low3 = _mm256_min_epi8(
        low3, _mm256_load_si256(reinterpret_cast<const __m256i*>(at + 96)));
  }
  for (; end - at >= 32; at += 32) {
    low0 = _mm256_min_epi8(
        low0, _mm256_load_si256(reinterpret_cast<const __m256i*>(at)));
  }
  __m256i low =
      _mm256_min_epi8(_mm256_min_epi8(low0, low1), _mm256_min_epi8(low2, low3));
  return _mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_set1_epi8(1), low)) == 0;
}

// Asked of CPUID itself, not of the compiler's runtime (__builtin_cpu_supports
// needs libgcc's or compiler-rt's CPU model, which not every link has, such
// as a macOS one): AVX2 in the processor, and the system saving the ymm
// registers (OSXSAVE, and XCR0's SSE and AVX state bits).
bool HasAvx2() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  constexpr unsigned kOsxsave = 1u << 27, kAvx = 1u << 28;
  if ((ecx & (kOsxsave | kAvx)) != (kOsxsave | kAvx)) return false;
  unsigned xcr0 = 0, xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
  if ((xcr0 & 0x6) != 0x6) return false;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  constexpr unsigned kAvx2 = 1u << 5;
  return (ebx & kAvx2) != 0;
}

// HasAvx2, asked once.
bool Avx2() {
  static const bool avx2 = HasAvx2();
  return avx2;
}

}  // namespace

bool CopyAsciiLong(const char16_t* units, size_t count, char* out) {
  return Avx2() ? CopyAsciiAvx2(units, count, out)
                : CopyAscii(units, count, out);
}

// Below kWideBytes, 16 bytes a step cost less: the text was just written
// by Node's UTF-8 writer, 16 bytes at a time from the start of the buffer,
// and a read that spans two of its writes waits until both are in the
// cache, where one within a write is served from it at once. Past it, the
// wider steps pay that wait and still finish first.
constexpr size_t kWideBytes = 512;

bool IsPlainAscii(const char* bytes, size_t count) {
  return count >= kWideBytes && Avx2() ? IsPlainAsciiAvx2(bytes, count)
                                       : IsPlainAsciiBase(bytes, count);
}
#else
bool CopyAsciiLong(const char16_t* units, size_t count, char* out) {
  return CopyAscii(units, count, out);
}

bool IsPlainAscii(const char* bytes, size_t count) {
  return IsPlainAsciiBase(bytes, count);
}
#endif

}  // namespace FFI
