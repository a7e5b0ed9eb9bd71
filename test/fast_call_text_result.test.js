'use strict';
// bind's `textResult`: a bound function whose pointer result it returns as
// the UTF-8 text it points to (null for NULL), on each of the bound
// function's paths: plain, with errno, with text arguments.
const test = require('node:test');
const assert = require('node:assert/strict');
const pelmor = require('../pelmor');
const t = require('./support/ffi');

const fast = t.bindings[Symbol.for('vantrel.fast')];

// `name` bound with `options`, a pointer result; `storage` holds the
// argument slots, which a test fills before a call.
function binding(name, argTypes, options, bind = fast.bind) {
  const prepared = t.prepCif('pointer', argTypes);
  const storage = argTypes.map(() => Buffer.alloc(16));
  const rvalue = Buffer.alloc(16);
  const call = bind(prepared.cif, t.fixture().symbol(name), rvalue, t.pointerArray(storage), {
    name, keep: [prepared.atypes], ...options,
  });
  return { call, storage, rvalue };
}

// text_result(i) for each i, as text (null: NULL).
const TEXTS = ['', 'plain ascii', 'été', 'café', 'a中b', '\u{1d11e}', 'bad \ufffd byte', '0123456789abcdef'.repeat(12), null];

test('the text a pointer result points to is the bound function\'s value, the address still in the slot', async (s) => {
  for (const [label, options] of [['plain', {}], ['through ffi_call', { registers: false }],
    ['with errno', { errno: Buffer.alloc(8) }]]) {
    await s.test(label, () => {
      const f = binding('text_result', ['int32'], { textResult: true, ...options });
      for (const [which, expected] of TEXTS.entries()) {
        f.storage[0].writeInt32LE(which, 0);
        assert.equal(f.call(), expected, `text ${which}`);
        const address = f.rvalue.readBigUInt64LE(0);
        assert.equal(address === 0n ? null : pelmor.readCString(pelmor.view(address, 0)), expected);
      }
    });
  }
  await s.test('with one text argument, and its long entry', () => {
    const f = binding('review_same_text', ['pointer'], { textResult: true, text: [{ index: 0 }] });
    for (const text of ['short', 'grüß', 'x'.repeat(5000)]) {
      assert.equal(f.call(text), text);
      assert.equal(f.call.long(text), text);
    }
  });
  await s.test('with two text arguments', () => {
    const f = binding('text_result_pick', ['pointer', 'pointer', 'int32'],
      { textResult: true, text: [{ index: 0 }, { index: 1 }] });
    for (const which of [0, 1]) {
      f.storage[2].writeInt32LE(which, 0);
      assert.equal(f.call('first', 'zweite'), which === 0 ? 'first' : 'zweite');
    }
  });
  await s.test('without it the value is undefined', () => {
    const f = binding('text_result', ['int32'], { textResult: false });
    f.storage[0].writeInt32LE(1, 0);
    assert.equal(f.call(), undefined);
    assert.notEqual(f.rvalue.readBigUInt64LE(0), 0n);
  });
});

test('textResult is refused where it cannot apply, before any call', () => {
  const cif = t.cifFor('int32', ['int32', 'int32']);
  const fn = t.fixture().symbol('fixture_add');
  const av = t.pointerArray([Buffer.alloc(8), Buffer.alloc(8)]);
  const pointerCif = t.cifFor('pointer', ['int32']);
  const textFn = t.fixture().symbol('text_result');
  const cases = [
    ['bind', [pointerCif, textFn, Buffer.alloc(8), t.pointerArray([Buffer.alloc(8)]), { textResult: 1 }], TypeError,
      'bind: parameter 5 (options.textResult): expected a boolean, got number'],
    ['bind', [cif, fn, Buffer.alloc(8), av, { textResult: true }], RangeError,
      'bind: parameter 5 (options.textResult): only bind, with a pointer result, returns text'],
    ['bindAsync', [pointerCif, textFn, Buffer.alloc(8), t.pointerArray([Buffer.alloc(8)]), { textResult: true }],
      RangeError, 'bindAsync: parameter 5 (options.textResult): only bind, with a pointer result, returns text'],
  ];
  for (const [name, args, type, message] of cases) {
    assert.throws(() => fast[name](...args), (e) => e instanceof type && e.message === message, message);
  }
});
