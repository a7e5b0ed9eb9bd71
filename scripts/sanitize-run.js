#!/usr/bin/env node
'use strict';
// Runs the test suite against the AddressSanitizer + UndefinedBehaviorSanitizer
// build in build-sanitize/ (made by `node scripts/build.js --sanitize`).
//
// Node itself is not instrumented, so the sanitizer runtime is preloaded into
// every Node process of the run (the test files and their child processes
// inherit the environment). Each process writes its reports to a file of its
// own in a temporary directory; the run fails if any report file is not
// empty, whatever the exit statuses say. Before the suite, one deliberate
// UBSan fault checks that reports do reach that directory. Extra arguments
// go to the runner.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');
const buildDir = process.env.VANTREL_BUILD_DIR || path.join(root, 'build-sanitize');
const suppressions = path.join(__dirname, 'sanitize', 'lsan-suppressions.txt');

function fail(line) {
  console.error(`vantrel: ${line}`);
  process.exit(1);
}

// The C++ compiler the sanitizer build was configured with.
function buildCompiler() {
  const cache = path.join(buildDir, 'CMakeCache.txt');
  if (!fs.existsSync(path.join(buildDir, 'vantrel.node')) || !fs.existsSync(cache)) {
    fail(`no sanitizer build in ${buildDir}: run node scripts/build.js --sanitize`);
  }
  const match = /^CMAKE_CXX_COMPILER:[A-Z]+=(.+)$/m.exec(fs.readFileSync(cache, 'utf8'));
  if (!match) fail(`no CMAKE_CXX_COMPILER in ${cache}`);
  return match[1].trim();
}

// The full path of a runtime library of the compiler, e.g. libasan.so.
function runtimeLibrary(compiler, name) {
  const result = spawnSync(compiler, [`-print-file-name=${name}`], { encoding: 'utf8' });
  const file = (result.stdout || '').trim();
  if (result.status !== 0 || !path.isAbsolute(file) || !fs.existsSync(file)) {
    fail(`${compiler} has no ${name}: the sanitizer suite needs GCC's sanitizer runtime (Debian: apt-get install g++)`);
  }
  return file;
}

// Makes UBSan honour log_path (see sanitize/ubsan_log_path.c); built with
// the sanitizer variant.
function ubsanLogPathPreload() {
  const file = path.join(buildDir, 'libvantrel_ubsan_log_path.so');
  if (!fs.existsSync(file)) fail(`${file} is missing: run node scripts/build.js --sanitize`);
  return file;
}

function sanitizerEnvironment(logDir) {
  const compiler = buildCompiler();
  const preload = [runtimeLibrary(compiler, 'libasan.so'), runtimeLibrary(compiler, 'libubsan.so'),
    ubsanLogPathPreload()];
  if (process.env.LD_PRELOAD) preload.push(process.env.LD_PRELOAD);
  return {
    VANTREL_BUILD_DIR: buildDir,
    LD_PRELOAD: preload.join(':'),
    ASAN_OPTIONS: [
      `log_path=${path.join(logDir, 'asan')}`,
      'detect_leaks=1',
      // Leak suppressions match any recorded frame: keep only the top ones
      // (see the suppressions file).
      'malloc_context_size=3',
      // V8 installs its own SIGSEGV handler (WebAssembly traps) and passes
      // other faults on to ours.
      'allow_user_segv_handler=1',
      // Freed memory is held back for a while to catch late uses; bounded so
      // that memory measurements of the suite stay meaningful.
      'quarantine_size_mb=32',
      'strict_string_checks=1',
      'check_initialization_order=1',
      // An allocation too large for the system fails as it does without
      // the sanitizer (Node throws a RangeError), instead of aborting: the
      // suite asks for such memory on purpose where Buffers may be huge.
      'allocator_may_return_null=1',
    ].join(':'),
    LSAN_OPTIONS: `suppressions=${suppressions}:print_suppressions=0`,
    UBSAN_OPTIONS: `halt_on_error=1:print_stacktrace=1:log_path=${path.join(logDir, 'ubsan')}`,
  };
}

// An allocation the system refused, which allocator_may_return_null turns
// into a null result (and a RangeError in Node): a warning, not a fault.
const REFUSED_ALLOCATION = /^==\d+==WARNING: AddressSanitizer failed to allocate 0x[0-9a-f]+ bytes$/;

// Report files with content other than refused allocations, as [file, text].
function reports(logDir) {
  return fs.readdirSync(logDir)
    .map((name) => path.join(logDir, name))
    .map((file) => [file, fs.readFileSync(file, 'utf8')])
    .filter(([, text]) => text.split('\n').some((line) => line.trim() !== '' && !REFUSED_ALLOCATION.test(line)));
}

// Undefined behaviour on purpose in a process of its own: its UBSan report
// must reach the log directory, or reports of the suite could go unseen.
function checkUbsanReportsArrive() {
  const probeDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-sanitize-probe-'));
  const code = `require(${JSON.stringify(path.join(root, 'test', 'support', 'ffi.js'))})
    .fixture().func('fixture_signed_overflow', 'int32', ['int32'])(1);`;
  const result = spawnSync(process.execPath, ['-e', code],
    { cwd: root, env: { ...process.env, ...sanitizerEnvironment(probeDir) }, encoding: 'utf8' });
  const found = reports(probeDir).filter(([, text]) => /runtime error: signed integer overflow/.test(text));
  fs.rmSync(probeDir, { recursive: true, force: true });
  if (found.length !== 1 || result.status === 0) {
    fail(`a deliberate UBSan fault left no report in the log directory (status ${result.status ?? result.signal}); stderr:\n${result.stderr}`);
  }
}

function main() {
  checkUbsanReportsArrive();
  const logDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-sanitize-'));
  const env = { ...process.env, ...sanitizerEnvironment(logDir) };
  console.log(`sanitizer build: ${buildDir}\nsanitizer reports go to: ${logDir}`);
  const result = spawnSync(process.execPath,
    [path.join(__dirname, 'run-tests.js'), ...process.argv.slice(2)],
    { stdio: 'inherit', cwd: root, env });
  const found = reports(logDir);
  for (const [file, text] of found) console.error(`\n--- sanitizer report ${file} ---\n${text}`);
  if (found.length > 0) {
    fail(`${found.length} process(es) wrote sanitizer reports (kept in ${logDir})`);
  }
  fs.rmSync(logDir, { recursive: true, force: true });
  if (result.status !== 0) fail(`the suite failed under the sanitizers (status ${result.status ?? result.signal})`);
  console.log('sanitizer suite: clean');
}

main();
