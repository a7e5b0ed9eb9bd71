#include "bench_functions.h"

#include <pthread.h>

int32_t bench_add(int32_t a, int32_t b) { return a + b; }

double bench_six(int32_t a, double b, int64_t c, float d, void* p, uint8_t e) {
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
  for (int32_t i = 0; i < n; ++i) sum += fn(i);
  return sum;
}

int64_t bench_thread_call_n_int(bench_int_callback fn, int32_t n) {
  call_job job = {0, fn, n, 0};
  return run_in_thread(&job);
}
