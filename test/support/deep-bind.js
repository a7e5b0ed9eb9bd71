'use strict';
// Whether a test may open libraries with deep binding: only on Linux, and
// not under AddressSanitizer, whose runtime refuses RTLD_DEEPBIND (it aborts
// the process at the dlopen).
function deepBindSkip() {
  if (process.platform !== 'linux') return 'deep binding is Linux only';
  if (/libasan/.test(process.env.LD_PRELOAD ?? '')) return 'the sanitizer runtime refuses RTLD_DEEPBIND';
  return false;
}

module.exports = { deepBindSkip };
