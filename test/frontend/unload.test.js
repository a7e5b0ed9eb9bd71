'use strict';
// When close() really unloads a library: at once when none of its calls is
// under way, else when the last of them returns (the outermost call on this
// thread, or a Promise-form call on the pool), and never while a call of
// another of its functions made from a callback returns. Seen in the
// process's mappings, on Linux, with a copy of the fixture of its own.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { declare } = require('../../lib');
const { fixturePath } = require('../support/ffi');

const mapped = (file) => fs.readFileSync('/proc/self/maps', 'utf8').includes(file);

test('a closed library is unloaded once no call of its functions is under way', {
  skip: process.platform !== 'linux' && 'reads /proc/self/maps',
}, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-unload-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const c = declare(`
    int32_t cbk_apply(int32_t (*fn)(int32_t), int32_t x);
    int32_t cbk_slow_double(int32_t ms, int32_t value);
    int32_t echo_int(int32_t x);
  `);
  // Each act closes `l` (of `file`) and returns what `file`'s mapping was
  // seen to be meanwhile, while the code that closed it was still in a call.
  const cases = [
    ['closed with no call under way', (l) => { l.close(); return []; }],
    ['closed by a callback', (l, file) => {
      const seen = [];
      assert.equal(l.cbk_apply((x) => { l.close(); seen.push(mapped(file)); return x + 1; }, 4), 5);
      return seen;
    }],
    ['closed by a callback after it called its other functions', (l, file) => {
      const seen = [];
      l.cbk_apply((x) => {
        assert.equal(l.echo_int(x), x);
        assert.equal(l.cbk_apply((y) => y * 2, x), 2 * x);
        l.close();
        // Calls of its functions that begin and return now leave it loaded.
        assert.throws(() => l.echo_int(1), /is closed$/);
        seen.push(mapped(file));
        return x;
      }, 3);
      return seen;
    }],
    ['closed by a nested callback', (l, file) => {
      const seen = [];
      l.cbk_apply((x) => {
        const inner = l.cbk_apply((y) => { l.close(); return y + 1; }, x);
        seen.push(mapped(file));
        return inner;
      }, 1);
      return seen;
    }],
    ['closed after calls whose callbacks threw', (l) => {
      for (let i = 0; i < 3; i++) {
        assert.throws(() => l.cbk_apply(() => { throw new Error('thrown'); }, i), /thrown/);
      }
      assert.throws(() => l.echo_int(1, 2), /expected 1 argument, got 2/);
      l.close();
      return [];
    }],
    ['closed while a Promise-form call is on the pool', async (l, file) => {
      const pending = l.cbk_slow_double.async(30, 4);
      l.close();
      const seen = [mapped(file)];
      assert.equal(await pending, 8);
      return seen;
    }],
  ];
  for (const [label, act] of cases) {
    const file = path.join(dir, `${label.replace(/\W+/g, '-')}${path.extname(fixturePath())}`);
    fs.copyFileSync(fixturePath(), file);
    const l = c.open(file);
    assert.equal(l.echo_int(7), 7, label);
    assert.equal(mapped(file), true, label);
    const seen = await act(l, file);
    assert.ok(seen.every((loaded) => loaded), `${label}: unloaded while a call was under way`);
    assert.equal(l.closed, true, label);
    assert.equal(mapped(file), false, `${label}: still loaded after its calls returned`);
  }
});
