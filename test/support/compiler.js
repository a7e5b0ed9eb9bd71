'use strict';
// The system C compiler as an oracle: the numbers gcc gives for C
// expressions over declarations, and the output of its preprocessor. Each
// returns null when there is no gcc for the running target (the tests then
// skip with `NO_COMPILER`).
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const NO_COMPILER = 'no gcc for the running target';

// The environment of gcc and the programs it makes: without the sanitizer
// runtime the sanitizer suite preloads into its processes, as neither is
// under test (and gcc's own leaks would be reported).
const toolEnvironment = () => {
  const env = { ...process.env };
  for (const name of ['LD_PRELOAD', 'ASAN_OPTIONS', 'LSAN_OPTIONS', 'UBSAN_OPTIONS']) delete env[name];
  return env;
};

// The target triple's start for each processor we run on: a gcc for
// another one (the host's, under qemu) is no oracle for this one.
const TRIPLES = { x64: /^x86_64-/, arm64: /^aarch64-/ };

let available;
function hasCompiler() {
  if (available === undefined) {
    try {
      const machine = execFileSync('gcc', ['-dumpmachine'], { encoding: 'utf8', env: toolEnvironment() });
      available = process.platform === 'linux' && (TRIPLES[process.arch]?.test(machine) ?? false);
    } catch {
      available = false;
    }
  }
  return available;
}

// The values of integer `expressions` after `declarations`, as a program
// gcc compiles (in `std`, gcc's default dialect if undefined) prints them.
function compiledValues(declarations, expressions, { std, includes = [] } = {}) {
  if (!hasCompiler()) return null;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-gcc-'));
  try {
    const source = [
      '#include <stdio.h>', '#include <stddef.h>', ...includes.map((h) => `#include <${h}>`),
      declarations,
      'int main(void) {',
      ...expressions.map((e) => `  printf("%lld\\n", (long long)(${e}));`),
      '  return 0;',
      '}',
    ].join('\n');
    fs.writeFileSync(path.join(dir, 'values.c'), source);
    const env = toolEnvironment();
    execFileSync('gcc', [...(std ? [`-std=${std}`] : []), '-w', '-o', path.join(dir, 'values'), path.join(dir, 'values.c')], { env });
    return execFileSync(path.join(dir, 'values'), { encoding: 'utf8', env }).trim().split('\n').map(Number);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// What `gcc -E -P` makes of `#include <header>` (in `std`, or gcc's
// default dialect).
function preprocessed(header, { std } = {}) {
  if (!hasCompiler()) return null;
  return execFileSync('gcc', ['-E', '-P', ...(std ? [`-std=${std}`] : []), '-'], {
    input: `#include <${header}>\n`, encoding: 'utf8', maxBuffer: 64 * 1024 * 1024, env: toolEnvironment(),
  });
}

module.exports = { hasCompiler, compiledValues, preprocessed, NO_COMPILER };
