#!/usr/bin/env node
'use strict';
// Builds the prebuilt binaries the package ships: vantrel.node and
// pelmor.node, with libffi linked statically and symbols stripped, for each
// target into prebuilds/<target>/ (through scripts/build.js, one build
// directory per target under build-prebuild/).
//
//   node scripts/prebuild.js [linux-x64] [linux-arm64] [win32-x64]   (default: all)
//
// Needs, besides the native build's prerequisites: for linux-arm64 Debian's
// g++-aarch64-linux-gnu and libffi-dev:arm64; for win32-x64 mingw-w64 and a
// static libffi built for it, in VANTREL_MINGW_LIBFFI (default
// .ci-cache/windows/libffi, which .ci/stages/30-windows.sh builds).
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { ADDONS, requiredGlibc } = require('../lib/prebuilds');

const root = path.join(__dirname, '..');

function fail(line) {
  console.error(`vantrel: ${line}`);
  process.exit(1);
}

// Debian's position-independent static libffi of a multiarch triplet.
function debianLibffi(triplet, packageName) {
  const library = `/usr/lib/${triplet}/libffi_pic.a`;
  if (!fs.existsSync(library)) fail(`${library} not found: install ${packageName}`);
  return { include: `/usr/include/${triplet}`, library };
}

function mingwLibffi() {
  const dir = path.resolve(root, process.env.VANTREL_MINGW_LIBFFI || '.ci-cache/windows/libffi');
  const library = path.join(dir, 'lib', 'libffi.a');
  if (!fs.existsSync(library)) {
    fail(`${library} not found: run bash .ci/stages/30-windows.sh once, or set VANTREL_MINGW_LIBFFI to a mingw-w64 libffi prefix`);
  }
  return { include: path.join(dir, 'include'), library };
}

// The Linux prebuilds load on glibc 2.17 and later and carry their
// libstdc++ (VANTREL_PORTABLE_GLIBC, see cmake/NodeAddon.cmake).
const PORTABLE_GLIBC = ['-DVANTREL_PORTABLE_GLIBC=ON'];
const TARGETS = {
  'linux-x64': { libffi: () => debianLibffi('x86_64-linux-gnu', 'libffi-dev'), options: PORTABLE_GLIBC },
  'linux-arm64': {
    toolchain: 'cmake/toolchains/aarch64-linux-gnu.cmake',
    libffi: () => debianLibffi('aarch64-linux-gnu', 'libffi-dev:arm64'),
    options: PORTABLE_GLIBC,
  },
  'win32-x64': { toolchain: 'cmake/toolchains/mingw-w64.cmake', libffi: mingwLibffi },
};

function build(target) {
  const { toolchain, libffi, options = [] } = TARGETS[target];
  const ffi = libffi();
  const buildDir = path.join(root, 'build-prebuild', target);
  const args = [path.join(__dirname, 'build.js'), '--build-dir', buildDir];
  if (toolchain) args.push('--toolchain', toolchain);
  args.push('--', '-DVANTREL_BUILD_TESTS=OFF', `-DFFI_INCLUDE_DIRS=${ffi.include}`,
    `-DFFI_LIBRARY=${ffi.library}`, '-DCMAKE_MODULE_LINKER_FLAGS_RELEASE=-s', ...options);
  console.log(`prebuild ${target}: building in ${path.relative(root, buildDir)}`);
  const result = spawnSync(process.execPath, args, { stdio: ['ignore', 'ignore', 'inherit'], cwd: root });
  if (result.status !== 0) fail(`the ${target} build failed (rerun it with: node ${args.map((a) => JSON.stringify(a)).join(' ')})`);
  return buildDir;
}

function install(target, buildDir) {
  const dir = path.join(root, 'prebuilds', target);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  for (const name of ADDONS) {
    const file = path.join(dir, `${name}.node`);
    fs.copyFileSync(path.join(buildDir, `${name}.node`), file);
    const glibc = target.startsWith('linux-') ? `, needs glibc ${requiredGlibc(file)}` : '';
    console.log(`prebuild ${target}: ${path.relative(root, file)} (${fs.statSync(file).size} bytes${glibc})`);
  }
}

function main() {
  const targets = process.argv.slice(2);
  for (const target of targets) {
    if (!TARGETS[target]) fail(`unknown target ${target} (known: ${Object.keys(TARGETS).join(', ')})`);
  }
  for (const target of targets.length ? targets : Object.keys(TARGETS)) install(target, build(target));
}

main();
