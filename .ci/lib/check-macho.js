#!/usr/bin/env node
'use strict';
// Checks macOS addons as a Mac would load them:
//   - a 64-bit Mach-O dylib or bundle of the expected CPU;
//   - loads no dylib but libSystem (so no libffi.dylib, no libc++.dylib);
//   - undefined symbols are Node-API's (napi_*, node_api_*), libuv's (uv_*)
//     or libSystem's (the names in zig's libSystem.tbd), so no ffi_* either:
//     a libffi left to dynamic lookup would be one;
//   - exports the module entry points alone (besides the header symbols
//     the linker defines in every image).
//
//   node .ci/lib/check-macho.js --arch arm64|x86_64 --libsystem TBD FILE...
//   node .ci/lib/check-macho.js --self-test --zig ZIG --target aarch64-macos --libsystem TBD
//
// --self-test builds small modules with zig, one sound and one for each
// fault (an extra export, a libffi dylib loaded, an ffi_* symbol left
// undefined, the other CPU), and fails unless exactly the faulty ones fail.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { readMachO } = require('./macho');

const ENTRY_POINTS = new Set(['_napi_register_module_v1', '_node_api_module_get_api_version_v1']);
const LINKER_SYMBOLS = new Set(['__mh_dylib_header', '__mh_bundle_header', '___dso_handle']);
const HOST_PREFIXES = ['_napi_', '_node_api_', '_uv_'];

// Symbol names a tbd (text stub) file lists, in every document it holds.
function tbdSymbols(file) {
  const text = fs.readFileSync(file, 'utf8');
  const names = new Set();
  for (const match of text.matchAll(/(?:symbols|weak-symbols|thread-local-symbols):\s*\[([^\]]*)\]/g)) {
    for (const raw of match[1].split(',')) {
      const name = raw.trim().replace(/^'|'$/g, '');
      if (name) names.add(name);
    }
  }
  return names;
}

// The faults of one module: [] when it passes.
function faults(file, arch, libSystem) {
  const image = readMachO(file);
  const found = [];
  if (image.cpu !== arch) found.push(`is for ${image.cpu}, not ${arch}`);
  if (image.fileType !== 'dylib' && image.fileType !== 'bundle') found.push(`is a Mach-O ${image.fileType}`);
  const others = image.dylibs.filter((lib) => lib !== '/usr/lib/libSystem.B.dylib');
  if (others.length) found.push(`loads ${others.join(', ')}`);
  const foreign = image.undefined.map((s) => s.name)
    .filter((name) => !HOST_PREFIXES.some((p) => name.startsWith(p)) && !libSystem.has(name));
  if (foreign.length) found.push(`leaves undefined what neither Node nor libSystem defines: ${foreign.join(' ')}`);
  const extra = image.exports.filter((name) => !ENTRY_POINTS.has(name) && !LINKER_SYMBOLS.has(name));
  if (extra.length) found.push(`exports ${extra.length} symbols besides the entry points: ${extra.slice(0, 12).join(' ')}${extra.length > 12 ? ' ...' : ''}`);
  if (!image.exports.includes('_napi_register_module_v1')) found.push('does not export napi_register_module_v1');
  return { image, found };
}

function check(arch, libSystem, files) {
  let failed = false;
  for (const file of files) {
    const { image, found } = faults(file, arch, libSystem);
    if (found.length) {
      failed = true;
      for (const line of found) console.error(`macos: ${path.basename(file)} ${line}`);
    } else {
      console.log(`macos: ${path.basename(file)}: ${image.cpu} ${image.fileType}, loads ${image.dylibs.join(' ')},` +
        ` ${image.undefined.length} undefined (Node-API, libuv, libSystem), exports ${image.exports.filter((n) => ENTRY_POINTS.has(n)).join(' ')}`);
    }
  }
  return !failed;
}

const SOUND = `
#define EXPORT __attribute__((visibility("default")))
void* napi_create_object(void*, void*);
void* malloc(unsigned long);
int helper(int x) { return x + 1; }
EXPORT void* napi_register_module_v1(void* env, void* exports) {
  napi_create_object(env, malloc(helper(1)));
  return exports;
}
`;
const CASES = [
  { name: 'sound', source: SOUND, fault: null },
  { name: 'extra-export', source: `${SOUND}\nEXPORT int ffi_call_again(void) { return 1; }\n`, fault: /exports 1 symbols besides the entry points: _ffi_call_again/ },
  { name: 'libffi-dylib', source: SOUND, dylib: true, fault: /loads .*libffi\.8\.dylib/ },
  { name: 'libffi-lookup', source: `${SOUND}\nvoid ffi_call(void);\nEXPORT void* node_api_module_get_api_version_v1(void) { ffi_call(); return 0; }\n`, fault: /undefined .*: _ffi_call$/ },
  { name: 'other-cpu', source: SOUND, otherCpu: true, fault: /is for \S+, not / },
];

function selfTest(zig, target, libSystem) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'check-macho-'));
  const arch = target.startsWith('aarch64') ? 'arm64' : 'x86_64';
  const other = arch === 'arm64' ? 'x86_64-macos' : 'aarch64-macos';
  const zigCc = (args) => {
    const result = spawnSync(zig, ['cc', ...args], { encoding: 'utf8' });
    if (result.status !== 0) throw new Error(`zig cc ${args.join(' ')}: ${result.stderr}`);
  };
  let ok = true;
  try {
    const stub = path.join(dir, 'libffi.8.dylib');
    fs.writeFileSync(path.join(dir, 'ffi.c'), 'int ffi_stub(void) { return 0; }\n');
    zigCc(['-target', target, '-shared', '-Wl,-install_name,/opt/homebrew/lib/libffi.8.dylib', path.join(dir, 'ffi.c'), '-o', stub]);
    for (const c of CASES) {
      const source = path.join(dir, `${c.name}.c`);
      const output = path.join(dir, `${c.name}.node`);
      fs.writeFileSync(source, c.source);
      zigCc(['-target', c.otherCpu ? other : target, '-shared', '-fvisibility=hidden', '-undefined', 'dynamic_lookup',
        source, ...(c.dylib ? [stub] : []), '-o', output]);
      const { found } = faults(output, arch, libSystem);
      const pass = c.fault ? found.some((line) => c.fault.test(line)) : found.length === 0;
      console.log(`macos self-test ${target} ${c.name}: ${pass ? 'ok' : 'WRONG'} (${found.length ? found.join('; ') : 'no fault'})`);
      if (!pass) ok = false;
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  return ok;
}

function main() {
  const args = process.argv.slice(2);
  const option = (name) => {
    const i = args.indexOf(name);
    if (i < 0) return null;
    const value = args[i + 1];
    args.splice(i, 2);
    return value;
  };
  const selfTestMode = args.includes('--self-test');
  if (selfTestMode) args.splice(args.indexOf('--self-test'), 1);
  const tbd = option('--libsystem');
  if (!tbd) throw new Error('--libsystem TBD is required');
  const libSystem = tbdSymbols(tbd);
  if (selfTestMode) {
    process.exitCode = selfTest(option('--zig'), option('--target'), libSystem) ? 0 : 1;
    return;
  }
  const arch = option('--arch');
  process.exitCode = check(arch, libSystem, args) ? 0 : 1;
}

main();
