'use strict';
// The environment the system compiler runs in from tests: without the
// sanitizer runtime the sanitizer suite preloads into the processes it
// starts (it would report the compiler's own deliberate leaks as a failure).
function toolEnvironment() {
  const env = { ...process.env };
  for (const name of ['LD_PRELOAD', 'ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS']) delete env[name];
  return env;
}

module.exports = { toolEnvironment };
