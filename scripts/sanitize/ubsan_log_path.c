/* Preloaded by scripts/sanitize-run.js after the ASan and UBSan runtimes.
 *
 * Each runtime carries its own copy of the sanitizer support code, and each
 * exports __sanitizer_set_report_path. When UBSan starts, it applies the
 * log_path of UBSAN_OPTIONS through that function, but with ASan's runtime
 * loaded first the call binds to ASan's copy: UBSan's own reports keep going
 * to stderr, where the runner cannot see them (a test's child process
 * captures its stderr). This constructor calls UBSan's own copy with the
 * same log_path, so that every UBSan report lands in a file. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef void (*set_report_path_fn)(const char *);

/* The value of log_path in UBSAN_OPTIONS (options are separated by ':',
 * ',' or white space), copied into `path`; 0 when there is none. */
static int log_path_option(char *path, size_t size) {
  const char *options = getenv("UBSAN_OPTIONS");
  const char *separators = ":, \t\n";
  const char *name = "log_path=";
  for (const char *at = options; at != NULL && *at != '\0';) {
    size_t length = strcspn(at, separators);
    if (strncmp(at, name, strlen(name)) == 0 && length > strlen(name) &&
        length - strlen(name) < size) {
      memcpy(path, at + strlen(name), length - strlen(name));
      path[length - strlen(name)] = '\0';
      return 1;
    }
    at += length;
    at += strspn(at, separators);
  }
  return 0;
}

/* UBSan's own __sanitizer_set_report_path: looked up in the object that
 * defines UBSan's handlers, not in the global scope where ASan's wins. */
static set_report_path_fn ubsan_set_report_path(void) {
  Dl_info info;
  void *handler = dlsym(RTLD_DEFAULT, "__ubsan_handle_add_overflow");
  if (handler == NULL || dladdr(handler, &info) == 0) return NULL;
  void *ubsan = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  if (ubsan == NULL) return NULL;
  return (set_report_path_fn)dlsym(ubsan, "__sanitizer_set_report_path");
}

__attribute__((constructor)) static void point_ubsan_reports(void) {
  char path[4096];
  if (!log_path_option(path, sizeof path)) return;
  set_report_path_fn set_report_path = ubsan_set_report_path();
  if (set_report_path == NULL) {
    fputs("vantrel: UBSan's runtime is not loaded; its reports go to stderr\n",
          stderr);
    return;
  }
  set_report_path(path);
}
