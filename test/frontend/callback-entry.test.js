'use strict';
// Callbacks of scalar signatures, called by native code through the ABI:
// each argument reaches the function from its register or stack word, past
// the register limits and with integer and floating-point arguments
// interleaved, and each result goes back in the register its type uses.
// Many closures made and collected in turn each still run their own function.
const test = require('node:test');
const assert = require('node:assert/strict');
const { declare, Pointer, bindings } = require('../../lib');
const pelmor = require('../../pelmor');
const { runChild } = require('../support/child');

const fast = bindings[Symbol.for('vantrel.fast')];
// The target where scalar closures take our own entry rather than libffi's.
const OWN_ENTRY = process.platform === 'linux' && process.arch === 'x64';

const c = declare('');
const target = c.alloc('int32_t', 4);
const targetAddress = c.addressOf(target).address;

// Values per type, edge values first; a signature takes them in turn.
const VALUES = {
  int8_t: [-128, 127, -1],
  uint8_t: [255, 0, 7],
  int16_t: [-32768, 32767, -2],
  uint16_t: [65535, 1, 300],
  int32_t: [-(2 ** 31), 2 ** 31 - 1, -3],
  uint32_t: [2 ** 32 - 1, 0, 65536],
  int64_t: [-(2n ** 63n), 2n ** 63n - 1n, -4n],
  uint64_t: [2n ** 64n - 1n, 0n, 2n ** 40n],
  float: [1.5, -0.25, 3e38],
  double: [-2.5, 1e300, 2 ** -1074],
  bool: [true, false],
  'void *': [target, null],
};

// [result, parameters]: past six integer and eight floating-point registers,
// integers and floats interleaved, every width, narrow results of both signs.
const SIGNATURES = [
  ['int32_t', []],
  ['int8_t', ['int8_t']],
  ['uint8_t', ['uint8_t', 'bool']],
  ['int16_t', ['double', 'int16_t']],
  ['uint16_t', ['float', 'uint16_t', 'float']],
  ['uint32_t', ['uint32_t', 'int64_t', 'uint64_t']],
  ['int64_t', ['int8_t', 'int16_t', 'int32_t', 'int64_t', 'uint8_t', 'uint16_t', 'uint32_t', 'uint64_t', 'int32_t']],
  ['uint64_t', Array(12).fill('uint64_t')],
  ['float', Array(11).fill('float')],
  ['double', Array(10).fill('double')],
  ['double', ['int8_t', 'float', 'uint16_t', 'double', 'int32_t', 'float', 'int64_t', 'double', 'uint8_t', 'float',
    'uint32_t', 'double', 'int16_t', 'float', 'uint64_t', 'double', 'void *', 'float', 'bool', 'double']],
  ['void *', ['void *', 'double', 'void *', 'float', 'void *', 'int32_t', 'void *', 'int64_t', 'void *']],
  ['bool', ['float', 'double', 'float', 'double', 'float', 'double', 'float', 'double', 'float', 'int8_t', 'double']],
  ['void', ['int32_t', 'double', 'int32_t', 'double', 'int32_t', 'double', 'int32_t', 'double']],
];

const RESULTS = {
  int32_t: -7,
  int8_t: -100,
  uint8_t: 200,
  int16_t: -30000,
  uint16_t: 60000,
  uint32_t: 4000000000,
  int64_t: -(2n ** 62n) - 3n,
  uint64_t: 2n ** 64n - 2n,
  float: -0.75,
  double: 1e-300,
  'void *': target,
  bool: true,
};

// What a parameter of `type` reads as in the callback.
function asRead(type, value) {
  if (type === 'void *') return value === null ? null : targetAddress;
  if (type === 'float') return Math.fround(value);
  return value;
}

test('each argument arrives from its register or stack word and the result goes back', () => {
  for (const [result, params] of SIGNATURES) {
    const name = `${result} (${params.join(', ') || 'void'})`;
    const args = params.map((type, i) => VALUES[type][i % VALUES[type].length]);
    let seen;
    const callback = c.callback(`${result} (*)(${params.join(', ') || 'void'})`, (...received) => {
      seen = received.map((value) => (value instanceof Pointer ? value.address : value));
      return result === 'void' ? undefined : RESULTS[result];
    });
    const answer = callback.fn(...args);
    assert.deepEqual(seen, params.map((type, i) => asRead(type, args[i])), `${name}: arguments`);
    if (result === 'void') assert.equal(answer, undefined, name);
    else if (result === 'void *') assert.equal(answer.address, targetAddress, name);
    else assert.equal(answer, RESULTS[result], `${name}: result`);
    callback.release();
  }
});

// Every test above passes whichever entry a closure takes; this one tells
// them apart, by the code address native code is given.
test('scalar signatures take our own closure entry on x86-64 Linux; records and long double take libffi\'s', () => {
  const records = declare(`
    struct pair { int32_t a; double b; };
    struct wide { int64_t a, b, c; };
  `);
  const entryOf = (callback) => fast.ownClosureEntry(pelmor.view(callback.address, 8));
  for (const [result, params] of SIGNATURES) {
    const callback = c.callback(`${result} (*)(${params.join(', ') || 'void'})`, () => {
      return result === 'void' ? undefined : RESULTS[result];
    });
    assert.equal(entryOf(callback), OWN_ENTRY, `${result} (${params.join(', ') || 'void'})`);
    callback.release();
  }
  const fallbacks = [
    ['struct pair (*)(int32_t)', (x) => ({ a: x, b: 0.5 }), [7], { a: 7, b: 0.5 }],
    ['int32_t (*)(struct pair)', (p) => p.a * 2, [{ a: 21, b: 1 }], 42],
    ['struct wide (*)(void)', () => ({ a: 1n, b: 2n, c: 3n }), [], { a: 1n, b: 2n, c: 3n }],
    ['double (*)(int32_t, struct wide)', (x, w) => x + Number(w.c), [1, { a: 0n, b: 0n, c: 9n }], 10],
    ['long double (*)(double)', (x) => x * 2, [1.25], 2.5],
  ];
  for (const [type, fn, args, expected] of fallbacks) {
    const callback = records.callback(type, fn);
    assert.equal(entryOf(callback), false, type);
    // libffi's entry still runs the function.
    const answer = callback.fn(...args);
    assert.deepEqual(typeof answer === 'object' ? { ...answer } : answer, expected, type);
    callback.release();
  }
  // Memory that is no closure is no entry of ours.
  assert.equal(fast.ownClosureEntry(Buffer.alloc(8)), false);
  assert.throws(() => fast.ownClosureEntry(8n), {
    name: 'TypeError', message: 'ownClosureEntry: parameter 1 (closure): expected a Buffer, got bigint',
  });
});

test('closures made and collected in turn each run their own function', async () => {
  const result = await runChild(`
    const { declare } = require('./lib');
    const c = declare('');
    const type = 'int32_t (*)(int32_t, double)';
    const live = [];
    const make = (count, from) => {
      for (let i = 0; i < count; i++) {
        const id = from + i;
        live.push({ id, callback: c.callback(type, (x, y) => id * 1000 + x + y) });
      }
    };
    const wrong = () => live.filter(({ id, callback }) => callback.fn(7, 0.5 + 0.5) !== id * 1000 + 8).length;
    (async () => {
      const report = [];
      make(600, 0);
      report.push(wrong());
      // Let every other one go, collect them, and make more in their place.
      for (let i = live.length - 1; i >= 0; i -= 2) live.splice(i, 1);
      for (let i = 0; i < 5; i++) { globalThis.gc(); await new Promise(setImmediate); }
      make(600, 600);
      report.push(live.length, wrong());
      console.log(JSON.stringify(report));
    })();
  `, { args: ['--expose-gc'], support: false });
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(JSON.parse(result.stdout), [0, 900, 0]);
});
