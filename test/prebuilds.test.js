'use strict';
// Where the native modules come from (VANTREL_BUILD_DIR, build/, prebuilds/),
// whether a prebuild fits a machine, and what the install step does with it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { childNodeCommand, runChild } = require('./support/child');
const { buildDir } = require('./support/ffi');
const { locateAddon, loadAddon } = require('../lib/load-addon');
const { compareVersions, prebuildFit, requiredGlibc } = require('../lib/prebuilds');
const { installPlan } = require('../scripts/install');

const root = path.join(__dirname, '..');
const here = `${process.platform}-${process.arch}`;

// A package directory of its own: `files` maps relative paths to contents,
// a Buffer, a string or copyOf(a file or directory).
const COPY = Symbol('copy');
const copyOf = (source) => ({ [COPY]: source });
function fakePackage(t, files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-package-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  for (const [name, content] of Object.entries(files)) {
    const file = path.join(dir, name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    if (content[COPY]) fs.cpSync(content[COPY], file, { recursive: true });
    else fs.writeFileSync(file, content);
  }
  return dir;
}

// Stand-ins for ELF modules: what matters is the glibc versions they name.
const needs = (...versions) => Buffer.from(`\x7fELF\0${versions.map((v) => `GLIBC_${v}\0`).join('')}`);

test('requiredGlibc reads the newest glibc version a module names', (t) => {
  const cases = [
    { versions: ['2.2.5', '2.14', '2.34', '2.4'], expected: '2.34' },
    { versions: ['2.17', '2.17.1', '2.9'], expected: '2.17.1' },
    { versions: [], expected: null },
  ];
  for (const { versions, expected } of cases) {
    const dir = fakePackage(t, { 'm.node': needs(...versions) });
    assert.equal(requiredGlibc(path.join(dir, 'm.node')), expected, versions.join(' '));
  }
  assert.equal(compareVersions('2.9', '2.10'), -1);
  assert.equal(compareVersions('2.36', '2.36.0'), 0);
});

test('locateAddon: VANTREL_BUILD_DIR, then build/, then the prebuild of this platform', (t) => {
  const both = fakePackage(t, { 'build/vantrel.node': 'b', [`prebuilds/${here}/vantrel.node`]: 'p' });
  const prebuildOnly = fakePackage(t, { [`prebuilds/${here}/vantrel.node`]: 'p' });
  const cases = [
    { root: both, env: { VANTREL_BUILD_DIR: '/elsewhere' }, file: path.resolve('/elsewhere', 'vantrel.node'), kind: 'build' },
    { root: both, env: {}, file: path.join(both, 'build', 'vantrel.node'), kind: 'build' },
    { root: prebuildOnly, env: {}, file: path.join(prebuildOnly, 'prebuilds', here, 'vantrel.node'), kind: 'prebuild' },
  ];
  for (const { root: dir, env, file, kind } of cases) {
    assert.deepEqual(locateAddon('vantrel', { root: dir, env }), { file, kind });
  }
});

test('locateAddon without a build or a prebuild for this platform says how to build', (t) => {
  const other = process.platform === 'linux' ? 'win32-x64' : 'linux-x64';
  for (const files of [{}, { [`prebuilds/${other}/vantrel.node`]: 'p' }]) {
    const dir = fakePackage(t, files);
    assert.throws(() => locateAddon('vantrel', { root: dir, env: {} }), (error) => {
      assert.equal(error.code, 'VANTREL_ADDON_NOT_LOADED');
      assert.match(error.message, new RegExp(`^vantrel: no vantrel\\.node for ${here}: `));
      assert.match(error.message, /VANTREL_BUILD_FROM_SOURCE=1 npm rebuild vantrel$/);
      assert.doesNotMatch(error.message, /\n/);
      return true;
    });
  }
});

test('a prebuild that does not load says which file, why, and how to build from source', (t) => {
  const garbage = Buffer.alloc(4096, 0x5a);
  const dir = fakePackage(t, { [`prebuilds/${here}/vantrel.node`]: garbage, [`prebuilds/${here}/pelmor.node`]: garbage });
  const file = path.join(dir, 'prebuilds', here, 'vantrel.node');
  assert.throws(() => loadAddon('vantrel', { root: dir, env: {} }), (error) => {
    assert.equal(error.code, 'VANTREL_ADDON_NOT_LOADED');
    assert.ok(error.cause instanceof Error, 'the loader error is kept as the cause');
    assert.ok(error.message.startsWith(`vantrel: the prebuilt vantrel.node for ${here} failed to load`));
    assert.ok(error.message.includes(file), 'the file is named');
    assert.ok(error.message.includes(error.cause.message.split(/\r?\n/)[0].trim()), 'the reason is in the message');
    assert.match(error.message, /VANTREL_BUILD_FROM_SOURCE=1 npm rebuild vantrel$/);
    return true;
  });
});

test('a prebuild that fits loads and works', async () => {
  const code = `
    const fs = require('node:fs'), os = require('node:os'), path = require('node:path');
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-package-'));
    const target = path.join(dir, 'prebuilds', '${here}');
    fs.mkdirSync(target, { recursive: true });
    fs.copyFileSync(path.join(t.buildDir, 'pelmor.node'), path.join(target, 'pelmor.node'));
    const { loadAddon } = require(${JSON.stringify(path.join(root, 'lib', 'load-addon.js'))});
    const pelmor = loadAddon('pelmor', { root: dir, env: {} });
    const b = Buffer.from('prebuilt');
    console.log(pelmor.view(pelmor.address(b), b.length).toString());
  `;
  const result = await runChild(code, { timeoutMs: 60000 });
  assert.equal(result.status, 0, result.stderr);
  assert.equal(result.stdout.trim(), 'prebuilt');
});

test('prebuildFit checks the platform, both modules and, on Linux, the glibc', (t) => {
  const linux = fakePackage(t, { 'prebuilds/linux-x64/vantrel.node': needs('2.2.5', '2.34'), 'prebuilds/linux-x64/pelmor.node': needs('2.14') });
  const half = fakePackage(t, { 'prebuilds/win32-x64/vantrel.node': 'MZ' });
  const windows = fakePackage(t, { 'prebuilds/win32-x64/vantrel.node': 'MZ', 'prebuilds/win32-x64/pelmor.node': 'MZ' });
  const cases = [
    { root: linux, platform: 'linux', arch: 'x64', glibc: '2.36', ok: true },
    { root: linux, platform: 'linux', arch: 'x64', glibc: '2.34', ok: true },
    { root: linux, platform: 'linux', arch: 'x64', glibc: '2.31', ok: false, reason: /needs glibc 2\.34, and this system has glibc 2\.31/ },
    { root: linux, platform: 'linux', arch: 'x64', glibc: null, ok: false, reason: /needs glibc 2\.34, and this system has another libc/ },
    { root: linux, platform: 'linux', arch: 'arm64', glibc: '2.36', ok: false, reason: /no prebuilt binaries for linux-arm64/ },
    { root: linux, platform: 'darwin', arch: 'x64', glibc: null, ok: false, reason: /no prebuilt binaries for darwin-x64/ },
    { root: half, platform: 'win32', arch: 'x64', glibc: null, ok: false, reason: /lacks pelmor\.node/ },
    { root: windows, platform: 'win32', arch: 'x64', glibc: null, ok: true },
  ];
  for (const { reason, ok, ...target } of cases) {
    const fit = prebuildFit(target);
    const label = `${target.platform}-${target.arch} glibc ${target.glibc}`;
    assert.equal(fit.ok, ok, `${label}: ${fit.reason}`);
    if (reason) assert.match(fit.reason, reason, label);
  }
});

test('installPlan builds from source in a checkout, when asked, and where no prebuild fits', (t) => {
  const prebuilt = { 'prebuilds/win32-x64/vantrel.node': 'MZ', 'prebuilds/win32-x64/pelmor.node': 'MZ' };
  const packaged = fakePackage(t, prebuilt);
  const checkout = fakePackage(t, { ...prebuilt, '.git': 'gitdir: elsewhere\n' });
  const target = { platform: 'win32', arch: 'x64' };
  const cases = [
    { root: packaged, env: {}, build: false, reason: /prebuilt binaries for win32-x64/ },
    { root: packaged, env: { VANTREL_BUILD_FROM_SOURCE: '1' }, build: true, reason: /VANTREL_BUILD_FROM_SOURCE/ },
    { root: packaged, env: { VANTREL_BUILD_FROM_SOURCE: '0' }, build: false, reason: /prebuilt/ },
    { root: checkout, env: {}, build: true, reason: /git checkout/ },
    { root: packaged, env: {}, platform: 'linux', build: true, reason: /no prebuilt binaries for linux-x64/ },
  ];
  for (const { build, reason, ...options } of cases) {
    const plan = installPlan({ ...target, ...options });
    assert.equal(plan.build, build, plan.reason);
    assert.match(plan.reason, reason);
  }
});

test('the install step of a package with a fitting prebuild builds nothing; asked to build, it tries', (t) => {
  const dir = fakePackage(t, {
    'package.json': copyOf(path.join(root, 'package.json')),
    lib: copyOf(path.join(root, 'lib')),
    scripts: copyOf(path.join(root, 'scripts')),
    [`prebuilds/${here}/vantrel.node`]: copyOf(path.join(buildDir, 'vantrel.node')),
    [`prebuilds/${here}/pelmor.node`]: copyOf(path.join(buildDir, 'pelmor.node')),
  });
  // No CMake on the PATH: a build attempt stops at once with its one line.
  const emptyBin = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-bin-'));
  t.after(() => fs.rmSync(emptyBin, { recursive: true, force: true }));
  const PATH = process.platform === 'win32' ? process.env.PATH : emptyBin;
  const install = (env) => {
    const [command, ...launch] = childNodeCommand();
    return spawnSync(command, [...launch, path.join(dir, 'scripts', 'install.js')],
      { cwd: dir, encoding: 'utf8', timeout: 60000, env: { ...process.env, PATH, ...env } });
  };

  const prebuilt = install({ VANTREL_BUILD_FROM_SOURCE: '' });
  assert.equal(prebuilt.status, 0, prebuilt.stderr);
  assert.equal(prebuilt.stdout.trim(), `vantrel: using the prebuilt binaries for ${here}`);
  assert.equal(fs.existsSync(path.join(dir, 'build')), false, 'nothing was built');

  const fromSource = install({ VANTREL_BUILD_FROM_SOURCE: '1' });
  assert.equal(fromSource.status, 1);
  assert.match(fromSource.stdout, /building from source \(VANTREL_BUILD_FROM_SOURCE is set\)/);
  assert.match(fromSource.stderr, /^vantrel: CMake not found/m);
});
