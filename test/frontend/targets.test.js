'use strict';
// Declarations are laid out for any named target without the native addon:
// the parser, the type model and the layouts read only the target's
// platform record. A child with no addon to load (a build directory that
// holds none) declares one struct for each target; the widths of `long`,
// `wchar_t` and plain char follow each target's C ABI.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { runChild } = require('../support/child');
const { PLATFORMS, platformNamed } = require('../../lib/types/platform');

const SOURCE = `
  struct probe { char c; long l; wchar_t w; void *p; short s; };
`;

// The layout each ABI gives struct probe: LP64 (Linux, macOS) and LLP64
// (Windows x64), as gcc and MSVC lay it out.
const LP64 = { size: 40, offsets: { c: 0, l: 8, w: 16, p: 24, s: 32 }, long: 8, wchar: 4 };
const LLP64 = { size: 32, offsets: { c: 0, l: 4, w: 8, p: 16, s: 24 }, long: 4, wchar: 2 };
const EXPECTED = {
  'linux-x64': { ...LP64, charSigned: true, wcharSigned: true },
  'linux-arm64': { ...LP64, charSigned: false, wcharSigned: false },
  'win32-x64': { ...LLP64, charSigned: true, wcharSigned: false },
  'darwin-arm64': { ...LP64, charSigned: true, wcharSigned: true },
  'darwin-x64': { ...LP64, charSigned: true, wcharSigned: true },
};

const CHILD = `
  const lib = ${JSON.stringify(path.join(__dirname, '..', '..', 'lib'))};
  const { Scope, parse } = require(lib + '/declare');
  const { PLATFORMS } = require(lib + '/types/platform');
  let addon = 'loaded';
  try { require(lib + '/bindings'); } catch (error) { addon = error.message; }
  const layouts = {};
  for (const [name, platform] of Object.entries(PLATFORMS)) {
    const scope = new Scope([], { platform });
    parse(${JSON.stringify(SOURCE)}, scope);
    const probe = scope.tags.get('probe');
    const field = (n) => probe.fields.find((f) => f.name === n);
    layouts[name] = {
      size: probe.size,
      offsets: Object.fromEntries(probe.fields.map((f) => [f.name, f.offset])),
      long: field('l').type.size,
      wchar: field('w').type.size,
      charSigned: field('c').type.signed,
      wcharSigned: field('w').type.signed,
    };
  }
  console.log(JSON.stringify({ addon, layouts }));
`;

test('every named target lays out declarations by its own ABI, with no addon loaded', async () => {
  assert.deepEqual(Object.keys(PLATFORMS).sort(), Object.keys(EXPECTED).sort());
  const empty = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-no-addon-'));
  try {
    const result = await runChild(CHILD, { support: false, env: { VANTREL_BUILD_DIR: empty } });
    assert.equal(result.status, 0, result.stderr);
    const { addon, layouts } = JSON.parse(result.stdout);
    assert.notEqual(addon, 'loaded', 'the child must have no addon to load');
    for (const [name, want] of Object.entries(EXPECTED)) assert.deepEqual(layouts[name], want, name);
  } finally {
    fs.rmSync(empty, { recursive: true, force: true });
  }
});

test('a target is named as prebuilt binaries name it', () => {
  assert.equal(platformNamed('win32-x64', 'declare: target').longBits, 32);
  assert.throws(() => platformNamed('amiga-m68k', 'declare: target'),
    { name: 'TypeError', message: /^declare: target: expected one of linux-x64, .*darwin-x64, got "amiga-m68k"$/ });
  assert.throws(() => platformNamed('toString', 'declare: target'), { name: 'TypeError' });
});
