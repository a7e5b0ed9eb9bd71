'use strict';
// Real system headers as the system compiler preprocesses them, for the test
// that declares them whole: which headers, the library exporting their
// functions and the Debian package holding them; preprocessing; the
// functions a library exports (from nm); and the layout of every complete
// type a scope declared, as the front end computes it and as a program gcc
// compiles from the same header prints it. Linux with gcc and binutils only.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// The environment of the system tools and the layout program: without the
// sanitizer runtime that the sanitizer suite preloads into every process it
// starts (it would report the compiler's own deliberate leaks as the run's).
function toolEnvironment() {
  const env = { ...process.env };
  for (const name of ['LD_PRELOAD', 'ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS']) delete env[name];
  return env;
}

function run(file, args, options = {}) {
  const result = spawnSync(file, args, { encoding: 'utf8', maxBuffer: 64 << 20, env: toolEnvironment(), ...options });
  if (result.error) return { ok: false, stdout: '', stderr: result.error.message };
  return { ok: result.status === 0, stdout: result.stdout, stderr: result.stderr };
}

// libxml2 installs its headers under a directory of its own.
function libxml2Flags() {
  const flags = run('pkg-config', ['--cflags', 'libxml-2.0']);
  return flags.ok ? flags.stdout.trim().split(/\s+/).filter(Boolean) : ['-I/usr/include/libxml2'];
}

const glibc = (name) => ({ name, includes: [name], library: 'libc.so.6', package: 'libc6-dev' });

// Each header (or group of headers included together), the library that
// exports its functions, and the Debian package with the header.
const HEADERS = [
  { name: 'zlib.h', includes: ['zlib.h'], library: 'libz.so.1', package: 'zlib1g-dev' },
  { name: 'bzlib.h', includes: ['bzlib.h'], library: 'libbz2.so.1.0', package: 'libbz2-dev' },
  { name: 'lzma.h', includes: ['lzma.h'], library: 'liblzma.so.5', package: 'liblzma-dev' },
  { name: 'expat.h', includes: ['expat.h'], library: 'libexpat.so.1', package: 'libexpat1-dev' },
  { name: 'png.h', includes: ['png.h'], library: 'libpng16.so.16', package: 'libpng-dev' },
  { name: 'gmp.h', includes: ['gmp.h'], library: 'libgmp.so.10', package: 'libgmp-dev' },
  { name: 'yaml.h', includes: ['yaml.h'], library: 'libyaml-0.so.2', package: 'libyaml-dev' },
  { name: 'uuid/uuid.h', includes: ['uuid/uuid.h'], library: 'libuuid.so.1', package: 'uuid-dev' },
  { name: 'openssl/evp.h', includes: ['openssl/evp.h'], library: 'libcrypto.so.3', package: 'libssl-dev' },
  {
    name: 'libxml2',
    includes: ['libxml/parser.h', 'libxml/xpath.h', 'libxml/tree.h'],
    cflags: libxml2Flags,
    library: 'libxml2.so.2',
    package: 'libxml2-dev',
  },
  { name: 'sqlite3.h', includes: ['sqlite3.h'], library: 'libsqlite3.so.0', package: 'libsqlite3-dev' },
  ...['stdio.h', 'stdlib.h', 'string.h', 'time.h', 'netdb.h', 'pthread.h', 'signal.h', 'unistd.h'].map(glibc),
];

// The Debian packages CI installs for these headers (and, through their
// dependencies, the libraries).
const PACKAGES = [...new Set(HEADERS.map((h) => h.package))];

// gcc's default dialect is gnu17 for gcc 11 to 14.
const DIALECTS = [
  { name: 'c11', flags: ['-std=c11'] },
  { name: 'default', flags: [] },
];

// -P leaves out line markers; -dD keeps every #define and #undef (gcc's
// predefined macros first) and the line markers.
const FORMS = [
  { name: '-E -P', flags: ['-E', '-P'] },
  { name: '-E -dD', flags: ['-E', '-dD'] },
];

const cflagsOf = (header) => (typeof header.cflags === 'function' ? header.cflags() : header.cflags ?? []);
const includeLines = (header) => header.includes.map((name) => `#include <${name}>\n`).join('');

// { text } of the header preprocessed by gcc in `dialect` and `form`, or
// { error } with gcc's message.
function preprocess(header, dialect, form) {
  const result = run('gcc', [...form.flags, ...dialect.flags, ...cflagsOf(header), '-x', 'c', '-'],
    { input: includeLines(header) });
  return result.ok ? { text: result.stdout } : { error: result.stderr.trim() || 'gcc failed' };
}

// The file gcc links `soname` from, or undefined when it finds none.
function libraryFile(soname) {
  const result = run('gcc', [`-print-file-name=${soname}`]);
  const file = result.ok ? result.stdout.trim() : '';
  return path.isAbsolute(file) && fs.existsSync(file) ? fs.realpathSync(file) : undefined;
}

// Why the checks cannot run here at all, or undefined when they can: they
// need gcc and nm for the host's own architecture, on Linux.
function toolsMissing() {
  if (process.platform !== 'linux') return `the system headers are checked on Linux only (this is ${process.platform})`;
  const machine = run('gcc', ['-dumpmachine']);
  if (!machine.ok) return `gcc is not available (${machine.stderr.trim()})`;
  const arch = { x64: 'x86_64', arm64: 'aarch64' }[process.arch];
  if (arch === undefined || !machine.stdout.startsWith(`${arch}-`)) {
    return `gcc targets ${machine.stdout.trim()}, not this process's ${process.arch}`;
  }
  const nm = run('nm', ['--version']);
  if (!nm.ok) return `nm (binutils) is not available (${nm.stderr.trim()})`;
  return undefined;
}

// Why `header` cannot be checked here, or undefined when it can.
function headerMissing(header) {
  const result = preprocess(header, DIALECTS[0], FORMS[0]);
  if (result.error !== undefined) {
    return `${header.name}: install ${header.package} (gcc: ${result.error.split('\n')[0]})`;
  }
  if (libraryFile(header.library) === undefined) {
    return `${header.name}: install ${header.package} (gcc finds no ${header.library})`;
  }
  return undefined;
}

// The names of the functions the library `file` defines in its dynamic
// symbol table (T, W and i: text, weak and indirect functions).
function exportedFunctions(file) {
  const result = run('nm', ['-D', '--defined-only', '--without-symbol-versions', file]);
  if (!result.ok) throw new Error(`nm ${file}: ${result.stderr.trim()}`);
  const names = new Set();
  for (const line of result.stdout.split('\n')) {
    const [, kind, name] = line.trim().split(/\s+/);
    if (name !== undefined && 'TWi'.includes(kind)) names.add(name);
  }
  return names;
}

// Where a parse error in preprocessed `text` stands: its line and, for the
// form with line markers, the header file and line it came from.
function describeStop(text, error) {
  if (typeof error.line !== 'number') return error.message;
  const lines = text.split('\n');
  const near = (lines[error.line - 1] ?? '').trim().slice(0, 100);
  let origin = '';
  for (let i = error.line - 2; i >= 0; i--) {
    const marker = /^# (\d+) "([^"]*)"/.exec(lines[i]);
    if (marker) {
      // A front end that reads line markers may name the place itself.
      if (!error.message.includes(`${marker[2]}:`)) origin = ` [${marker[2]}:${Number(marker[1]) + (error.line - 2 - i)}]`;
      break;
    }
  }
  return `${error.message}${origin} near: ${near}`;
}

const isRecord = (type) => type.kind === 'struct' || type.kind === 'union';

function hasLayout(type) {
  if (type.kind === 'void' || type.kind === 'function') return false;
  if (isRecord(type) && !type.complete) return false;
  return Number.isInteger(type.size) && Number.isInteger(type.align);
}

// A field the front end lays out as a bit-field (offsetof refuses those).
const isBitField = (field) => field.bitWidth !== undefined;

// The typedef names predefined by the front end (size_t, int32_t, ...) that
// declarations in `text` name: a header that declares one again adds
// nothing to the scope, since it is the same type.
function predefinedTypedefsIn(scope, text) {
  const code = text.split('\n').filter((line) => !line.startsWith('#')).join('\n');
  const words = new Set(code.match(/\b\w+_t\b/g) ?? []);
  return [...words].filter((name) => !scope.typedefs.has(name) && scope.lookupTypedef(name) !== undefined);
}

// The layout questions for every complete tag and typedef of `scope` (its
// own names, and the predefined typedef names `text` uses): a Map from the C expression that asks gcc (sizeof, _Alignof,
// offsetof and the size of each member, by path through nested and
// anonymous records) to the front end's answer. A record is walked once,
// under its tag or else under its first typedef name.
function layoutQuestions(scope, text) {
  const questions = new Map();
  const walked = new Set();
  const ask = (expr, value) => questions.set(expr, value);
  function members(spelling, record, prefix, base) {
    for (const field of record.fields) {
      const offset = base + field.offset;
      if (!field.name) {
        if (isRecord(field.type)) members(spelling, field.type, prefix, offset);
        continue;
      }
      const member = `${prefix}${field.name}`;
      if (isBitField(field)) continue;
      ask(`__builtin_offsetof(${spelling}, ${member})`, offset);
      if (hasLayout(field.type)) ask(`sizeof(((${spelling} *)0)->${member})`, field.type.size);
      if (isRecord(field.type) && field.type.complete) members(spelling, field.type, `${member}.`, offset);
    }
  }
  function add(spelling, type) {
    if (!hasLayout(type)) return;
    ask(`sizeof(${spelling})`, type.size);
    ask(`_Alignof(${spelling})`, type.align);
    if (isRecord(type) && !walked.has(type)) {
      walked.add(type);
      members(spelling, type, '', 0);
    }
  }
  for (const [tag, type] of scope.tags) add(`${type.kind} ${tag}`, type);
  for (const [name, type] of scope.typedefs) add(name, type);
  for (const name of predefinedTypedefsIn(scope, text)) add(name, scope.lookupTypedef(name));
  return questions;
}

// Words of the layout expressions that are not names from the header.
const PROGRAM_WORDS = new Set(['struct', 'union', 'enum', 'sizeof', '_Alignof', '__builtin_offsetof']);

// The program printing `exprs` (one per line, from `firstLine` on). The
// header's macros are undefined before them, so that each name means what
// it means in the preprocessed declarations the front end read (glibc
// defines member names such as sa_handler and si_pid as member paths).
function layoutProgram(header, exprs) {
  const names = new Set(exprs.flatMap((expr) => expr.match(/[A-Za-z_]\w*/g)).filter((w) => !PROGRAM_WORDS.has(w)));
  const head = `${includeLines(header)}#include <stdio.h>\n${[...names].map((name) => `#undef ${name}\n`).join('')}`
    + 'static const struct { const char *expr; unsigned long long value; } vantrel_layout[] = {\n';
  const entries = exprs.map((expr) => `  { "${expr}", ${expr} },\n`).join('');
  const source = `${head}${entries}};
int main(void) {
  for (unsigned long i = 0; i < sizeof vantrel_layout / sizeof vantrel_layout[0]; i++)
    printf("%s\\t%llu\\n", vantrel_layout[i].expr, vantrel_layout[i].value);
  return 0;
}
`;
  return { source, firstLine: head.split('\n').length };
}

// gcc's answers to `exprs` (C expressions of layoutQuestions) for `header`
// in `dialect`: a Map expr -> Number. One program for all of them; a
// member gcc refuses as a bit-field is dropped (listed in `bitFields`).
function gccLayout(header, dialect, exprs) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-layout-'));
  try {
    const source = path.join(dir, 'layout.c');
    const exe = path.join(dir, 'layout');
    const flags = [...dialect.flags, ...cflagsOf(header), '-w', '-o', exe, source];
    let kept = [...exprs];
    const bitFields = [];
    for (;;) {
      const program = layoutProgram(header, kept);
      fs.writeFileSync(source, program.source);
      const compiled = run('gcc', flags);
      if (compiled.ok) break;
      // A bit-field member is an error on its entry's line.
      const first = program.firstLine;
      const refused = new Set();
      for (const match of compiled.stderr.matchAll(/layout\.c:(\d+):\d+: error: [^\n]*bit-field/g)) {
        refused.add(Number(match[1]) - first);
      }
      if (![...refused].some((i) => i >= 0 && i < kept.length)) {
        throw new Error(`gcc cannot compile the layout program:\n${compiled.stderr.slice(0, 4000)}`);
      }
      bitFields.push(...kept.filter((_, i) => refused.has(i)));
      kept = kept.filter((_, i) => !refused.has(i));
    }
    const ran = run(exe, []);
    if (!ran.ok) throw new Error(`the layout program failed: ${ran.stderr}`);
    const values = new Map();
    for (const line of ran.stdout.split('\n')) {
      const tab = line.lastIndexOf('\t');
      if (tab > 0) values.set(line.slice(0, tab), Number(line.slice(tab + 1)));
    }
    return { values, bitFields };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

module.exports = {
  HEADERS,
  PACKAGES,
  DIALECTS,
  FORMS,
  preprocess,
  libraryFile,
  toolsMissing,
  headerMissing,
  exportedFunctions,
  describeStop,
  layoutQuestions,
  gccLayout,
};
