'use strict';
// A callback that calls native code which calls the same callback again:
// every level shares the closure's one argument storage, yet each reads its
// own arguments (from registers and from the stack) and its result reaches
// its own native caller. A failure deep inside reaches each level above as
// an exception of the call it made, which a level may catch and answer.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare } = require('../../lib');
const { fixturePath } = require('../support/ffi');

const c = declare(`
  typedef double (*reentry_fn)(int32_t depth, double value, int64_t tag, float scale, int8_t narrow,
    uint16_t wide, int32_t a, int32_t b, int32_t c, int32_t d);
  double reentry_call(reentry_fn fn, int32_t depth, double value, int64_t tag, float scale, int8_t narrow,
    uint16_t wide, int32_t a, int32_t b, int32_t c, int32_t d);
`);
const lib = c.open(fixturePath());

// The arguments of each level: every one differs from level to level.
const argumentsAt = (depth) => [depth, 0.5 + depth, BigInt(depth) * 10n ** 12n - 7n, 0.25 * depth, -depth | 0,
  60000 + depth, depth, -2 * depth | 0, 3 * depth, 2 ** 30 + depth];
const own = (args) => args.reduce((sum, x) => sum + Number(x), 0);

// A Callback whose level `depth` calls the level below while depth > 0;
// `bottom(args)` answers the lowest level, `caught(error)` (when given) the
// level right above a failing one. Records the arguments each level saw.
function reentrant({ bottom = own, caught } = {}) {
  const seen = new Map();
  const callback = c.callback('reentry_fn', (...args) => {
    const depth = args[0];
    seen.set(depth, args);
    if (depth === 0) return bottom(args);
    let inner;
    try {
      inner = lib.reentry_call(callback, ...argumentsAt(depth - 1));
    } catch (error) {
      if (caught === undefined) throw error;
      return caught(error);
    }
    return own(args) + 2 * inner;
  });
  return { callback, seen };
}

test('each level of a re-entered callback gets its own arguments and answers its own caller', () => {
  const depth = 6;
  const { callback, seen } = reentrant();
  const expected = (d) => own(argumentsAt(d)) + (d > 0 ? 2 * expected(d - 1) : 0);
  assert.equal(lib.reentry_call(callback, ...argumentsAt(depth)), expected(depth));
  for (let d = 0; d <= depth; d++) assert.deepEqual(seen.get(d), argumentsAt(d), `level ${d}`);
  // The closure answers a plain call afterwards, from the same storage.
  assert.equal(lib.reentry_call(callback, ...argumentsAt(0)), own(argumentsAt(0)));
});

test('a failure at the lowest level reaches every level above; a level that catches it answers', () => {
  const failure = new Error('from the lowest level');
  // Fails the first time it is reached, then answers.
  const failingOnce = () => {
    let failed = false;
    return (args) => {
      if (failed) return own(args);
      failed = true;
      throw failure;
    };
  };
  const expected = (d) => own(argumentsAt(d)) + (d > 0 ? 2 * expected(d - 1) : 0);

  const uncaught = reentrant({ bottom: failingOnce() });
  assert.throws(() => lib.reentry_call(uncaught.callback, ...argumentsAt(3)), (error) => error === failure);
  assert.deepEqual([...uncaught.seen.keys()].sort(), [0, 1, 2, 3]);
  // The same closure then answers in full.
  assert.equal(lib.reentry_call(uncaught.callback, ...argumentsAt(3)), expected(3));

  const answer = 42.5;
  const caughtBy = reentrant({
    bottom: failingOnce(),
    caught: (error) => {
      assert.equal(error, failure);
      return answer;
    },
  });
  // Level 1 catches and answers; levels 2 and 3 add their own on top.
  assert.equal(lib.reentry_call(caughtBy.callback, ...argumentsAt(3)),
    own(argumentsAt(3)) + 2 * (own(argumentsAt(2)) + 2 * answer));
  assert.equal(lib.reentry_call(caughtBy.callback, ...argumentsAt(3)), expected(3));
});
