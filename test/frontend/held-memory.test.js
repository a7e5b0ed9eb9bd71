'use strict';
// Memory an argument hands to a call must still be there when the call
// runs, although reading a later argument (a getter, a Proxy trap) runs
// JavaScript that may detach it, release it or drop the last reference to
// it and collect it. Each case either is refused with a TypeError naming
// the argument whose memory went, or gives the right sum: never a read of
// freed memory (the sanitizer suite runs these too).
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare } = require('../../lib');
const pelmor = require('../../pelmor');
const { fixturePath } = require('../support/ffi');
const { gc, transfer } = require('../support/memory');

const c = declare(`
  struct held_pair { int x; int y; };
  struct held_span { const int *values; int count; };
  struct held_spans { const int *values[2]; int count; };
  long long held_sum(const int *values, int count, struct held_pair pair);
  long long held_sum_span(struct held_span span);
  long long held_sum_spans(struct held_spans spans);
  long long held_sum_two(const int *first, const int *second, int count);
  int held_apply(int (*fn)(int), int value, struct held_pair pair);
  const void *held_returned(const void *(*fn)(void));
  struct held_texts { const char *first; const char *second; int unused; };
  int held_compare(struct held_texts texts);
`);
const lib = c.open(fixturePath());

// Large enough that its memory is the allocator's own, freed when detached.
const COUNT = 1 << 14;
const ints = () => new Int32Array(COUNT).fill(1);

// Runs `action` (JavaScript an argument runs while it is read), then lets
// the collector free whatever nothing holds any more.
function meanwhile(action) {
  action();
  gc();
}

// An object whose `key` is `value`, read through a getter that first runs `action`.
function readingRuns(action, key, value, rest = {}) {
  return Object.defineProperty({ ...rest }, key, {
    enumerable: true,
    get() { meanwhile(action); return value; },
  });
}

// [label, call(fn), expected]: expected is the sum, or a RegExp for the
// TypeError's message.
function cases(form) {
  return [
    (() => {
      const a = ints();
      return ['a struct field\'s getter detaches an earlier parameter',
        () => form(lib.held_sum)(a, COUNT, readingRuns(() => transfer(a.buffer), 'y', 2, { x: 1 })),
        /^held_sum: parameter 1 \(values\): .*detached/];
    })(),
    (() => {
      const a = ints();
      const span = { values: a };
      return ['a getter detaches a pointer field of the same struct',
        () => form(lib.held_sum_span)(readingRuns(() => transfer(a.buffer), 'count', COUNT, span)),
        /^held_sum_span: parameter 1 \(span\)\.values: .*detached/];
    })(),
    (() => {
      const a = ints();
      const b = ints();
      const values = [a, b];
      Object.defineProperty(values, 1, { get() { meanwhile(() => transfer(a.buffer)); return b; } });
      return ['an array element\'s getter detaches an earlier element',
        () => form(lib.held_sum_spans)({ values, count: COUNT }),
        /^held_sum_spans: parameter 1 \(spans\)\.values\[0\]: .*detached/];
    })(),
    (() => {
      const a = ints();
      const memory = c.alloc('int', COUNT);
      const second = new Proxy(memory, {
        get(target, key) { meanwhile(() => transfer(a.buffer)); return Reflect.get(target, key); },
      });
      return ['a Proxy in a later parameter detaches an earlier one',
        () => form(lib.held_sum_two)(a, second, COUNT),
        /^held_sum_two: parameter 1 \(first\): .*detached/];
    })(),
    ['memory only a getter returned stays alive for the call',
      () => form(lib.held_sum_span)(readingRuns(() => {}, 'count', COUNT, {
        get values() { return ints(); },
      })),
      BigInt(COUNT)],
    ['elements only getters returned stay alive for the call',
      () => {
        const values = [];
        Object.defineProperty(values, 0, { get: ints });
        Object.defineProperty(values, 1, { get() { meanwhile(() => {}); return ints(); } });
        return form(lib.held_sum_spans)({ values, count: COUNT });
      },
      BigInt(2 * COUNT)],
    ['a getter that changes nothing leaves the call as it was',
      () => {
        const a = ints();
        return form(lib.held_sum)(a, COUNT, readingRuns(() => a.fill(2), 'y', 2, { x: 1 }));
      },
      BigInt(2 * COUNT + 3)],
  ];
}

test('memory an argument hands over outlives the JavaScript later arguments run', () => {
  for (const [label, call, expected] of cases((fn) => fn)) {
    if (expected instanceof RegExp) assert.throws(call, { name: 'TypeError', message: expected }, label);
    else assert.equal(call(), expected, label);
  }
});

test('the same holds up to the moment a Promise-form call is queued', async () => {
  for (const [label, call, expected] of cases((fn) => fn.async)) {
    if (expected instanceof RegExp) await assert.rejects(call(), { name: 'TypeError', message: expected }, label);
    else assert.equal(await call(), expected, label);
  }
});

test('a callback released, or a library closed, while later arguments are read is not called', () => {
  const cb = c.callback('int (*)(int)', (v) => v * 2);
  const pair = readingRuns(() => cb.release(), 'y', 0, { x: 0 });
  assert.throws(() => lib.held_apply(cb, 1, pair),
    { name: 'TypeError', message: /^held_apply: parameter 1 \(fn\): .*released/ });
  const other = c.declare('int echo_int(int value);').open(fixturePath());
  const closing = readingRuns(() => other.close(), 'y', 0, { x: 0 });
  assert.throws(() => lib.held_apply(other.echo_int.pointer, 1, closing),
    { name: 'TypeError', message: /^held_apply: parameter 1 \(fn\): .*library .*closed/ });
  const kept = c.callback('int (*)(int)', (v) => v * 2);
  assert.equal(lib.held_apply(kept, 21, readingRuns(() => {}, 'y', 1, { x: 1 })), 44);
});

test('a callback returns JavaScript memory and memory from alloc as a pointer result', () => {
  const bytes = Buffer.alloc(8);
  const memory = c.alloc('int');
  for (const [label, value, address] of [
    ['a Buffer', bytes, () => pelmor.address(bytes)],
    ['memory', memory, () => c.addressOf(memory).address],
  ]) {
    assert.equal(lib.held_returned(() => value).address, address(), label);
  }
});

test('text of a call stays where it was written while later text and getters follow', () => {
  // The second string outgrows the room the first went to; a getter after
  // both lets the collector run before the call.
  const first = 'x'.repeat(300);
  const second = `${'x'.repeat(70000)}y`;
  for (const [a, b, order] of [[first, second, -1], [second, first, 1], [first, first, 0]]) {
    assert.equal(lib.held_compare(readingRuns(() => {}, 'unused', 0, { first: a, second: b })), order);
  }
});
