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

/* The shapes of call the shape rows vary: 0 to 12 int arguments, each
 * returning the sum of its arguments (bench_int0: 7). */
BENCH_API int32_t bench_int0(void);
BENCH_API int32_t bench_int1(int32_t a0);
BENCH_API int32_t bench_int2(int32_t a0, int32_t a1);
BENCH_API int32_t bench_int4(int32_t a0, int32_t a1, int32_t a2, int32_t a3);
BENCH_API int32_t bench_int8(int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5, int32_t a6, int32_t a7);
BENCH_API int32_t bench_int12(int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5, int32_t a6, int32_t a7, int32_t a8, int32_t a9, int32_t a10, int32_t a11);
/* Struct results of 2 to 32 int32 fields, field k holding x + k. */
typedef struct bench_s2 { int32_t f0; int32_t f1; } bench_s2;
typedef struct bench_s4 { int32_t f0; int32_t f1; int32_t f2; int32_t f3; } bench_s4;
typedef struct bench_s8 { int32_t f0; int32_t f1; int32_t f2; int32_t f3; int32_t f4; int32_t f5; int32_t f6; int32_t f7; } bench_s8;
typedef struct bench_s16 { int32_t f0; int32_t f1; int32_t f2; int32_t f3; int32_t f4; int32_t f5; int32_t f6; int32_t f7; int32_t f8; int32_t f9; int32_t f10; int32_t f11; int32_t f12; int32_t f13; int32_t f14; int32_t f15; } bench_s16;
typedef struct bench_s32 { int32_t f0; int32_t f1; int32_t f2; int32_t f3; int32_t f4; int32_t f5; int32_t f6; int32_t f7; int32_t f8; int32_t f9; int32_t f10; int32_t f11; int32_t f12; int32_t f13; int32_t f14; int32_t f15; int32_t f16; int32_t f17; int32_t f18; int32_t f19; int32_t f20; int32_t f21; int32_t f22; int32_t f23; int32_t f24; int32_t f25; int32_t f26; int32_t f27; int32_t f28; int32_t f29; int32_t f30; int32_t f31; } bench_s32;
BENCH_API bench_s2 bench_make_s2(int32_t x);
BENCH_API bench_s4 bench_make_s4(int32_t x);
BENCH_API bench_s8 bench_make_s8(int32_t x);
BENCH_API bench_s16 bench_make_s16(int32_t x);
BENCH_API bench_s32 bench_make_s32(int32_t x);
/* Memory passed as a pointer: its first byte. */
BENCH_API int32_t bench_first_byte(const void* p);
/* Native loops calling `int cb(int x 4)` and `int cb(int x 8)` n times, with
 * (i, i+1, ...); return the sum of results. */
typedef int32_t (*bench_int4_callback)(int32_t, int32_t, int32_t, int32_t);
typedef int32_t (*bench_int8_callback)(int32_t, int32_t, int32_t, int32_t,
                                       int32_t, int32_t, int32_t, int32_t);
BENCH_API int64_t bench_call_n_int4(bench_int4_callback fn, int32_t n);
BENCH_API int64_t bench_call_n_int8(bench_int8_callback fn, int32_t n);

/* Scalar shapes beyond int32: each returns a + b. */
BENCH_API double bench_add_double(double a, double b);
BENCH_API float bench_add_float(float a, float b);
BENCH_API int64_t bench_add_int64(int64_t a, int64_t b);
BENCH_API uint64_t bench_add_uint64(uint64_t a, uint64_t b);
/* Structs passed by value: the sum of their fields (bench_s8 is 32 bytes,
 * past the registers on x86-64). */
typedef struct bench_ii { int32_t a; int32_t b; } bench_ii;
typedef struct bench_dd { double x; double y; } bench_dd;
BENCH_API int32_t bench_sum_ii(bench_ii s);
BENCH_API double bench_sum_dd(bench_dd s);
BENCH_API int32_t bench_sum_s8(bench_s8 s);
/* An out-parameter: *out = x + 1. */
BENCH_API void bench_out_int(int32_t* out, int32_t x);
/* A static NUL-terminated string, "vantrel bench". */
BENCH_API const char* bench_name(void);
/* Variadic: the sum of the n int arguments after n. */
BENCH_API int32_t bench_sum_va(int32_t n, ...);
/* A native loop calling `double cb(double)` n times with i + 0.5; returns
 * the sum of results. */
typedef double (*bench_double_callback)(double);
BENCH_API double bench_call_n_double(bench_double_callback fn, int32_t n);
/* A struct with an array field as a result: n = x, v[k] = x + k / 2. */
typedef struct bench_series { int32_t n; double v[4]; } bench_series;
BENCH_API bench_series bench_make_series(int32_t x);

#ifdef __cplusplus
}
#endif

#endif /* VANTREL_BENCH_FUNCTIONS_H_ */
