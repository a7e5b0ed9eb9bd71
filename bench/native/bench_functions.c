/*
 * Native functions with very little work in them, so that the time of a call is mostly the cost of
 * getting in and out. Some take or return values of various kinds and sizes; others call a
 * function pointer n times and add up the results, on the calling thread or on a new one. The
 * threaded variants pack their arguments into a call_job, run the same loops there and wait for
 * the end. Results follow from the arguments by simple arithmetic, so callers can check them.
 */
#include "bench_functions.h"

#include <pthread.h>
#include <stdarg.h>
#include <string.h>

int32_t bench_add(int32_t a, int32_t b) { return a + b; }

double bench_six(int32_t a, double b, int64_t c, float d, void* p, uint8_t e) {
  /* The pointer is only compared with null and never read, adding 1 or 0. The arguments 1, 2.5, 3,
     0.5, a non-null pointer and 4 give 12. */
  return a + b + (double)c + d + (p != 0 ? 1 : 0) + e;
}

bench_pair bench_make_pair(int32_t i, double d) {
  bench_pair pair = {i, d};
  return pair;
}

int32_t bench_short(int32_t x) { return x + 1; }

int64_t bench_call_n(bench_callback fn, int32_t n) {
  int64_t sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += fn();
  return sum;
}

/* One thread's calls: of `fn` when it is set, else of `int_fn`. */
typedef struct call_job {
  bench_callback fn;
  bench_int_callback int_fn;
  int32_t n;
  /* Written by the new thread and read by its creator only after the join. */
  int64_t sum;
} call_job;

static void* run_call_job(void* data) {
  call_job* job = (call_job*)data;
  job->sum = job->fn != 0 ? bench_call_n(job->fn, job->n)
                          : bench_call_n_int(job->int_fn, job->n);
  return 0;
}

static int64_t run_in_thread(call_job* job) {
  pthread_t thread;
  /* The job lives on the caller's stack, so the join must come before returning; it also makes the
     new thread's write to sum visible here. The caller is blocked until all n calls are done. If
     no thread could be started, fn is not called and the result is -1. */
  if (pthread_create(&thread, 0, run_call_job, job) != 0) return -1;
  pthread_join(thread, 0);
  return job->sum;
}

int64_t bench_thread_call_n(bench_callback fn, int32_t n) {
  call_job job = {fn, 0, n, 0};
  return run_in_thread(&job);
}

int64_t bench_call_n_int(bench_int_callback fn, int32_t n) {
  int64_t sum = 0;
  /* With a function that returns its argument, n = 4 gives 0 + 1 + 2 + 3 = 6. */
  for (int32_t i = 0; i < n; ++i) sum += fn(i);
  return sum;
}

int64_t bench_thread_call_n_int(bench_int_callback fn, int32_t n) {
  call_job job = {0, fn, n, 0};
  return run_in_thread(&job);
}

int32_t bench_int0(void) { return 7; }
int32_t bench_int1(int32_t a0) { return a0; }
int32_t bench_int2(int32_t a0, int32_t a1) { return a0 + a1; }
int32_t bench_int4(int32_t a0, int32_t a1, int32_t a2, int32_t a3) { return a0 + a1 + a2 + a3; }
int32_t bench_int8(int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5, int32_t a6, int32_t a7) { return a0 + a1 + a2 + a3 + a4 + a5 + a6 + a7; }
int32_t bench_int12(int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5, int32_t a6, int32_t a7, int32_t a8, int32_t a9, int32_t a10, int32_t a11) { return a0 + a1 + a2 + a3 + a4 + a5 + a6 + a7 + a8 + a9 + a10 + a11; }

bench_s2 bench_make_s2(int32_t x) {
  int32_t fields[2];
  bench_s2 s;
  for (int k = 0; k < 2; ++k) fields[k] = x + k;
  /* Copying the array as bytes relies on the struct being exactly these int32_t fields without
     padding; the larger variants below do the same. For x = 10 the fields are 10 and 11. */
  memcpy(&s, fields, sizeof s);
  return s;
}

bench_s4 bench_make_s4(int32_t x) {
  int32_t fields[4];
  bench_s4 s;
  for (int k = 0; k < 4; ++k) fields[k] = x + k;
  memcpy(&s, fields, sizeof s);
  return s;
}

bench_s8 bench_make_s8(int32_t x) {
  int32_t fields[8];
  bench_s8 s;
  for (int k = 0; k < 8; ++k) fields[k] = x + k;
  memcpy(&s, fields, sizeof s);
  return s;
}

bench_s16 bench_make_s16(int32_t x) {
  int32_t fields[16];
  bench_s16 s;
  for (int k = 0; k < 16; ++k) fields[k] = x + k;
  memcpy(&s, fields, sizeof s);
  return s;
}

bench_s32 bench_make_s32(int32_t x) {
  int32_t fields[32];
  bench_s32 s;
  for (int k = 0; k < 32; ++k) fields[k] = x + k;
  memcpy(&s, fields, sizeof s);
  return s;
}

/* Reads the byte as unsigned, so the result is 0 to 255; p must point to at least one readable
   byte. */
int32_t bench_first_byte(const void* p) { return *(const uint8_t*)p; }

int64_t bench_call_n_int4(bench_int4_callback fn, int32_t n) {
  int64_t sum = 0;
  /* With a callback that sums its arguments, n = 2 gives 6 + 10 = 16. */
  for (int32_t i = 0; i < n; ++i) sum += fn(i, i + 1, i + 2, i + 3);
  return sum;
}

int64_t bench_call_n_int8(bench_int8_callback fn, int32_t n) {
  int64_t sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    sum += fn(i, i + 1, i + 2, i + 3, i + 4, i + 5, i + 6, i + 7);
  }
  return sum;
}

double bench_add_double(double a, double b) { return a + b; }
float bench_add_float(float a, float b) { return a + b; }
int64_t bench_add_int64(int64_t a, int64_t b) { return a + b; }
uint64_t bench_add_uint64(uint64_t a, uint64_t b) { return a + b; }

int32_t bench_sum_ii(bench_ii s) { return s.a + s.b; }
double bench_sum_dd(bench_dd s) { return s.x + s.y; }

int32_t bench_sum_s8(bench_s8 s) {
  return s.f0 + s.f1 + s.f2 + s.f3 + s.f4 + s.f5 + s.f6 + s.f7;
}

void bench_out_int(int32_t* out, int32_t x) { *out = x + 1; }

const char* bench_name(void) { return "vantrel bench"; }

int32_t bench_sum_va(int32_t n, ...) {
  va_list args;
  int32_t sum = 0;
  va_start(args, n);
  /* Exactly n further arguments of type int32_t must have been passed, since nothing else tells
     the loop where to stop. */
  for (int32_t i = 0; i < n; ++i) sum += va_arg(args, int32_t);
  va_end(args);
  return sum;
}

double bench_call_n_double(bench_double_callback fn, int32_t n) {
  double sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += fn(i + 0.5);
  return sum;
}

bench_series bench_make_series(int32_t x) {
  bench_series s;
  s.n = x;
  for (int k = 0; k < 4; ++k) s.v[k] = x + k * 0.5;
  return s;
}
