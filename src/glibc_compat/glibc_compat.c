/* Lets a module built on a new glibc load on glibc 2.17 and later: linked
 * into the Linux prebuilds (VANTREL_PORTABLE_GLIBC, see
 * cmake/NodeAddon.cmake) together with a static libstdc++.
 *
 * The linker sends every reference to the functions below, from our code,
 * the static libstdc++ and the static libffi alike, to their __wrap_ forms
 * here (-Wl,--wrap=NAME), which take each function at its oldest symbol
 * version (.symver) or, where glibc 2.17 has none, do its work through the
 * kernel. The oldest versions of dlopen and friends live in libdl.so.2 and
 * of pthread_once and pthread_key_create in libpthread.so.0 before glibc
 * 2.34, and in libc.so.6 from then on; a lookup by version finds them in
 * either, so the modules also load libdl.so.2 and libpthread.so.0. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#define HIDDEN __attribute__((visibility("hidden")))

#if defined(__x86_64__)
#define BASE_VERSION "GLIBC_2.2.5"
#elif defined(__aarch64__)
#define BASE_VERSION "GLIBC_2.17"
#else
#error "no base glibc version known for this architecture"
#endif

/* Each old_NAME names NAME at the base version. */
#define OLD(name) __asm__(".symver old_" #name "," #name "@" BASE_VERSION)
void* old_dlopen(const char* file, int mode);
void* old_dlsym(void* handle, const char* name);
int old_dlclose(void* handle);
char* old_dlerror(void);
int old_pthread_once(pthread_once_t* once, void (*init)(void));
int old_pthread_key_create(pthread_key_t* key, void (*destructor)(void*));
OLD(dlopen);
OLD(dlsym);
OLD(dlclose);
OLD(dlerror);
OLD(pthread_once);
OLD(pthread_key_create);

HIDDEN void* __wrap_dlopen(const char* file, int mode) { return old_dlopen(file, mode); }
HIDDEN void* __wrap_dlsym(void* handle, const char* name) { return old_dlsym(handle, name); }
HIDDEN int __wrap_dlclose(void* handle) { return old_dlclose(handle); }
HIDDEN char* __wrap_dlerror(void) { return old_dlerror(); }
HIDDEN int __wrap_pthread_once(pthread_once_t* once, void (*init)(void)) {
  return old_pthread_once(once, init);
}
HIDDEN int __wrap___pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
  return old_pthread_key_create(key, destructor);
}

/* glibc 2.32's flag for a process that never started a thread: 0 tells the
 * static libstdc++ to assume threads, which is always correct. */
HIDDEN char __libc_single_threaded = 0;

/* getentropy (2.25) and arc4random (2.36), for std::random_device: the
 * getrandom system call (Linux 3.17), else /dev/urandom. */
static int fill_random(void* buffer, size_t length) {
  unsigned char* out = buffer;
  while (length > 0) {
    long got = syscall(SYS_getrandom, out, length, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    out += got;
    length -= (size_t)got;
  }
  if (length == 0) return 0;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  while (length > 0) {
    ssize_t got = read(fd, out, length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      close(fd);
      return -1;
    }
    out += got;
    length -= (size_t)got;
  }
  close(fd);
  return 0;
}

HIDDEN int __wrap_getentropy(void* buffer, size_t length) {
  if (length > 256) {
    errno = EIO;
    return -1;
  }
  return fill_random(buffer, length) == 0 ? 0 : (errno = EIO, -1);
}

HIDDEN uint32_t __wrap_arc4random(void) {
  uint32_t value = 0;
  if (fill_random(&value, sizeof value) != 0) abort();
  return value;
}

/* memfd_create (2.27), which libffi tries for closure memory: the system
 * call, which fails with ENOSYS on kernels before 3.17 and libffi then
 * takes another way. */
HIDDEN int __wrap_memfd_create(const char* name, unsigned int flags) {
#ifdef SYS_memfd_create
  return (int)syscall(SYS_memfd_create, name, flags);
#else
  errno = ENOSYS;
  return -1;
#endif
}
