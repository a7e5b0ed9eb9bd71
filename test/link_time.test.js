'use strict';
// The addon built with link-time optimization, as a packager's flags may
// build it: it links, and its closures (whose entry is reached from
// assembly only on x86-64 Linux) run.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { runChild } = require('./support/child');
const { toolEnvironment } = require('./support/tool-environment');
const { hasCompiler, NO_COMPILER } = require('./support/compiler');

const root = path.join(__dirname, '..');

// The build uses the host's compiler, which makes modules for x86-64 Linux
// here (the arm64 suite runs under emulation beside it), the one target
// where closures have that entry.
const skip = process.versions.bun !== undefined || process.versions.deno !== undefined
  ? 'builds with Node only'
  : process.platform !== 'linux' || process.arch !== 'x64' ? "the closures' own entry is built for x86-64 Linux only"
    : !hasCompiler() && NO_COMPILER;

test('built with link-time optimization, the addon links and its closures run', { skip, timeout: 600000 }, async () => {
  const buildDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-lto-'));
  try {
    const built = spawnSync(process.execPath, [path.join(root, 'scripts', 'build.js'), '--build-dir', buildDir,
      '--', '-DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON'], { cwd: root, env: toolEnvironment(), encoding: 'utf8' });
    assert.equal(built.status, 0, `${built.stdout}\n${built.stderr}`);
    // Closures of scalar signatures, from this thread and one of the
    // fixture's, and past the registers.
    const result = await runChild(`
      const c = require('./test/support/closures');
      const fx = c.fixtureFunctions();
      const closure = c.answering((a, b) => a * 10 + b);
      const answers = [fx.callHere(closure, 4, 2), fx.callInThread.async(closure, 5, 3)];
      const many = t.callback('double', Array(20).fill('double'), (...args) => args.reduce((s, v) => s + v, 0));
      const sum = t.func(many.pointer, 'double', Array(20).fill('double'))(...Array.from({ length: 20 }, (_, i) => i));
      // A declared callback: the fast closure's direct path from the entry.
      const d = require('./lib').declare('int32_t cbk_apply(int32_t (*fn)(int32_t), int32_t x);');
      const applied = d.open(t.fixturePath()).cbk_apply((x) => x * 3, 7);
      Promise.all(answers).then((values) => {
        console.log(JSON.stringify([...values, sum, applied]));
        c.keepAlive(closure);
        c.keepAlive(many);
      });
    `, { env: { ...toolEnvironment(), VANTREL_BUILD_DIR: buildDir } });
    assert.equal(result.status, 0, `${result.signal ?? ''} ${result.stderr}`);
    assert.deepEqual(JSON.parse(result.stdout), [42, 53, 190, 21]);
  } finally {
    fs.rmSync(buildDir, { recursive: true, force: true });
  }
});
