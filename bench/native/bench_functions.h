/* The native functions the benchmarks call, through vantrel and through the
 * hand-written baselines alike. */
#ifndef VANTREL_BENCH_FUNCTIONS_H_
#define VANTREL_BENCH_FUNCTIONS_H_

#include <stdint.h>

#if defined(_WIN32)
#define BENCH_API __declspec(dllexport)
#else
#define BENCH_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct bench_pair {
  int32_t i;
  double d;
} bench_pair;

typedef int32_t (*bench_callback)(void);
typedef int32_t (*bench_int_callback)(int32_t);

BENCH_API int32_t bench_add(int32_t a, int32_t b);
/* Six mixed arguments: int, double, int64, float, pointer, uint8. */
BENCH_API double bench_six(int32_t a, double b, int64_t c, float d, void* p,
                           uint8_t e);
BENCH_API bench_pair bench_make_pair(int32_t i, double d);
/* The short function of the throughput runs. */
BENCH_API int32_t bench_short(int32_t x);
/* Calls `fn` `n` times on the calling thread; returns the sum of results. */
BENCH_API int64_t bench_call_n(bench_callback fn, int32_t n);
/* Calls `fn` `n` times from one new thread, joined before returning; returns
 * the sum of results (-1 if the thread could not start). */
BENCH_API int64_t bench_thread_call_n(bench_callback fn, int32_t n);
/* The same with `int cb(int)`, called with 0 .. n-1. */
BENCH_API int64_t bench_call_n_int(bench_int_callback fn, int32_t n);
BENCH_API int64_t bench_thread_call_n_int(bench_int_callback fn, int32_t n);

#ifdef __cplusplus
}
#endif

#endif /* VANTREL_BENCH_FUNCTIONS_H_ */
