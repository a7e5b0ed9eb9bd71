// Internal preconditions that every build keeps, NDEBUG or not.
#ifndef VANTREL_SRC_FFI_CHECK_H_
#define VANTREL_SRC_FFI_CHECK_H_

#include <cstdio>
#include <cstdlib>

// Evaluates the condition once; when it is false, prints the file, line and condition text to
// stderr, then aborts the process, so no caller can catch it. The do-while makes it one statement,
// usable in an unbraced if-else.
#define FFI_CHECK(condition)                                          \
  do {                                                                \
    if (!(condition)) {                                               \
      std::fprintf(stderr, "%s:%d: Assertion failed: %s\n", __FILE__, \
                   __LINE__, #condition);                             \
      std::fflush(stderr);                                            \
      std::abort();                                                   \
    }                                                                 \
  } while (0)

#endif  // VANTREL_SRC_FFI_CHECK_H_
