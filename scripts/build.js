#!/usr/bin/env node
'use strict';
// Configures and builds vantrel, pelmor and the test fixture with CMake.
//
//   node scripts/build.js [--sanitize] [--bench] [--build-dir DIR]
//                         [--toolchain FILE] [-- extra CMake arguments]
//
// Settings: VANTREL_NODE_INCLUDE_DIR overrides the Node headers directory
// (default: <node prefix>/include/node, from the running Node).
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');

function fail(line) {
  console.error(`vantrel: ${line}`);
  process.exit(1);
}

function parseArgs(argv) {
  const options = { sanitize: false, bench: false, buildDir: null, toolchain: null, extra: [] };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--') { options.extra = argv.slice(i + 1); break; }
    if (arg === '--sanitize') options.sanitize = true;
    else if (arg === '--bench') options.bench = true;
    else if (arg === '--build-dir') options.buildDir = argv[++i];
    else if (arg === '--toolchain') options.toolchain = argv[++i];
    else fail(`unknown argument ${arg}`);
  }
  options.buildDir = path.resolve(root, options.buildDir || (options.sanitize ? 'build-sanitize' : 'build'));
  return options;
}

function found(command, args = ['--version']) {
  const result = spawnSync(command, args, { stdio: 'ignore' });
  return !result.error && result.status === 0;
}

function checkPrerequisites(options) {
  if (!found('cmake')) fail('CMake not found: install CMake 3.16 or newer (Debian: apt-get install cmake)');
  if (!options.toolchain) {
    const compiler = process.env.CXX || ['c++', 'g++', 'clang++'].find((c) => found(c));
    if (!compiler || !found(compiler)) {
      fail('no C++ compiler found: install one (Debian: apt-get install g++; macOS: xcode-select --install)');
    }
    if (!found('pkg-config', ['--exists', 'libffi'])) {
      fail("libffi not found through pkg-config: install libffi's development package (Debian: apt-get install libffi-dev pkg-config)");
    }
  }
  const headers = nodeIncludeDir();
  if (!fs.existsSync(path.join(headers, 'node_api.h')) || !fs.existsSync(path.join(headers, 'uv.h'))) {
    fail(`Node headers (node_api.h, uv.h) not found in ${headers}: install Node.js with its headers or set VANTREL_NODE_INCLUDE_DIR`);
  }
}

function nodeIncludeDir() {
  return process.env.VANTREL_NODE_INCLUDE_DIR ||
    path.join(path.dirname(path.dirname(process.execPath)), 'include', 'node');
}

function nodeAddonApiDir() {
  try {
    return path.dirname(require.resolve('node-addon-api/napi.h', { paths: [root] }));
  } catch {
    return fail('node-addon-api not found: run npm install');
  }
}

function run(args) {
  const result = spawnSync('cmake', args, { stdio: 'inherit', cwd: root });
  if (result.error) fail(`cmake failed to start: ${result.error.message}`);
  if (result.status !== 0) process.exit(result.status || 1);
}

function main() {
  const options = parseArgs(process.argv.slice(2));
  checkPrerequisites(options);
  const configure = [
    '-S', root, '-B', options.buildDir,
    `-DCMAKE_BUILD_TYPE=${options.sanitize ? 'RelWithDebInfo' : 'Release'}`,
    `-DNODE_INCLUDE_DIR=${nodeIncludeDir()}`,
    `-DNODE_ADDON_API_DIR=${nodeAddonApiDir()}`,
    `-DVANTREL_SANITIZE=${options.sanitize ? 'ON' : 'OFF'}`,
    `-DVANTREL_BUILD_BENCH=${options.bench ? 'ON' : 'OFF'}`,
  ];
  if (options.toolchain) configure.push(`-DCMAKE_TOOLCHAIN_FILE=${path.resolve(root, options.toolchain)}`);
  run([...configure, ...options.extra]);
  run(['--build', options.buildDir, '--parallel', String(Math.max(2, require('node:os').availableParallelism?.() || 2))]);
}

main();
