'use strict';
// bind's `text`: a bound function that takes strings for some of its
// pointer arguments and encodes them as UTF-8 into storage of its own,
// refusing what C text cannot carry, keeping each nesting depth's text apart.
const test = require('node:test');
const assert = require('node:assert/strict');
const t = require('./support/ffi');

const fast = t.bindings[Symbol.for('vantrel.fast')];

// text_copy_two(a, b, out, size) bound with both strings as text
// arguments; `out` is read back after each call.
function copyTwo(options = {}, outSize = 1 << 18) {
  const argTypes = ['pointer', 'pointer', 'pointer', 'uint64'];
  const prepared = t.prepCif('uint64', argTypes);
  const storage = argTypes.map(() => Buffer.alloc(16));
  const rvalue = Buffer.alloc(16);
  const out = Buffer.alloc(outSize);
  t.TYPES.pointer.write(storage[2], out, 0);
  t.TYPES.uint64.write(storage[3], outSize, 0);
  const call = fast.bind(prepared.cif, t.fixture().symbol('text_copy_two'), rvalue, t.pointerArray(storage), {
    name: 'text_copy_two', keep: [prepared.atypes], text: [{ index: 0 }, { index: 1 }], ...options,
  });
  return { call, storage, rvalue, out, result: () => rvalue.readBigUInt64LE(0) };
}

// What text_copy_two writes for a and b.
const expectedCopy = (a, b) => Buffer.concat([Buffer.from(a), Buffer.from([0, 1]), Buffer.from(b), Buffer.from([0])]);

// Built by concatenation, as a rope, which the encoder must flatten.
const rope = ['abc'.repeat(40), 'é'.repeat(20), 'z'].reduce((text, part) => text + part, '');

const STRINGS = [
  ['empty', ''],
  ['one ASCII character', 'a'],
  ['ASCII of many lengths', [40, 126, 127, 128, 383, 384, 5000].map((n) => 'x'.repeat(n))],
  ['two-byte UTF-8', 'grüß'],
  ['three-byte UTF-8', '中文テキスト'],
  ['a surrogate pair', 'a\u{1d11e}b'],
  ['a surrogate pair at the very end', `${'é'.repeat(500)}\u{1f600}`],
  ['U+FFFD itself, short and long', ['a\ufffdb', '\ufffd'.repeat(1000)]],
  ['long non-ASCII', `${'é'.repeat(30000)}中\u{1d11e}`],
  ['long ASCII', 'q'.repeat(70000)],
  ['a rope', rope],
  // Wherever a unit falls in the steps that copy ASCII many units at a
  // time; U+0100 and U+0141 are bytes 0x00 and 0x41 when cut to their
  // low byte.
  ['non-ASCII inside the copy\'s steps', [5, 17, 40, 126, 127, 300, 5000].flatMap((n) => ['é', '\u0100', '\u0141', '中']
    .map((c) => `${'x'.repeat(n >> 1)}${c}${'x'.repeat(n - (n >> 1))}`))],
  ['non-ASCII first', ['\u0141'.padEnd(40, 'x'), '\u0100'.padEnd(500, 'y')]],
  // Short strings copied eight units a step and then one by one: a unit
  // past ASCII at the first and last place of a step and in the rest.
  ['non-ASCII around the short copy\'s steps', [8, 9, 12, 16, 23, 31].flatMap((n) => [0, 7, 8, n - 1]
    .filter((at) => at < n).flatMap((at) => ['\u0100', '\u0141']
      .map((c) => `${'x'.repeat(at)}${c}${'x'.repeat(n - at - 1)}`)))],
].flatMap(([what, texts]) => [texts].flat().map((text) => [`${what} (${text.length})`, text]));

test('strings arrive as their UTF-8 with a NUL, in any argument, through registers or ffi_call', async (s) => {
  for (const registers of [true, false]) {
    await s.test(`registers: ${registers}`, () => {
      const f = copyTwo({ registers });
      for (const [what, text] of STRINGS) {
        for (const [a, b] of [[text, 'tail'], ['head', text], [text, text]]) {
          assert.equal(f.call(a, b), undefined);
          const expected = expectedCopy(a, b);
          assert.equal(f.result(), BigInt(expected.length - 3), what);
          assert.ok(f.out.subarray(0, expected.length).equals(expected), what);
        }
      }
    });
  }
});

test('a value that is no string leaves the slot as it was written', () => {
  const f = copyTwo();
  const written = Buffer.from('from the slot\0');
  t.TYPES.pointer.write(f.storage[0], written, 0);
  for (const value of [undefined, null, 5, {}, written]) {
    f.call(value, 'b');
    assert.ok(f.out.subarray(0, 17).equals(expectedCopy('from the slot', 'b')), String(value));
  }
  // Arguments not given are undefined.
  t.TYPES.pointer.write(f.storage[1], written, 0);
  f.call();
  assert.ok(f.out.subarray(0, 29).equals(expectedCopy('from the slot', 'from the slot')));
});

const NUL = 'expected a string without NUL characters, got a string';
const LONE = 'expected a string without lone surrogates (UTF-8 has no form for them), got a string';
const long = 'é'.repeat(600);
// [text, the problem]
const BAD = [
  ['a\0b', NUL],
  ['\0', NUL],
  [`${'x'.repeat(1000)}\0`, NUL],
  // A NUL inside the steps that copy ASCII many units at a time.
  ...[20, 40, 126, 127, 300, 5000].map((n) => [`${'x'.repeat(n >> 1)}\0${'x'.repeat(n - (n >> 1))}`, NUL]),
  ...[300, 1000].flatMap((n) => [[`\0${'x'.repeat(n)}`, NUL], [`\udc00${'x'.repeat(n)}`, LONE]]),
  // Past ASCII of every length around the steps that check many bytes at
  // a time, in the last few bytes.
  ...[15, 16, 17, 31, 32, 33, 127, 128, 129, 1000].flatMap((n) => [[`${'x'.repeat(n)}\ud800`, LONE],
    [`${'x'.repeat(n)}\0x`, NUL]]),
  // A NUL at the first and last place of the short copy's eight-unit
  // steps, and in the units after them.
  ...[8, 12, 16, 31].flatMap((n) => [0, 7, 8, n - 1].filter((at) => at < n).map((at) => [`${'x'.repeat(at)}\0${'x'.repeat(n - at - 1)}`, NUL])),
  ['\ud800', LONE],
  ['a\udc00b', LONE],
  ['\udc00\ud800', LONE], // a pair the wrong way round
  [`${long}\ud834`, LONE], // a high surrogate at the very end
  [`${'\ufffd'.repeat(600)}\udfff`, LONE], // beside U+FFFD itself
  ['\ud800\0', NUL], // both: the NUL is named, wherever it is
  [`${long}\ud800${long}\0`, NUL],
];

test('text C cannot carry is refused before the call, naming the argument', async (s) => {
  const cases = [
    ['default labels', {}, (position) => `text_copy_two: parameter ${position}`],
    ['labels given', { text: [{ index: 0, label: 'copy: a' }, { index: 1, label: 'copy: b' }] },
      (position) => `copy: ${position === 1 ? 'a' : 'b'}`],
  ];
  for (const [what, options, label] of cases) {
    await s.test(what, () => {
      const f = copyTwo(options, 64);
      f.rvalue.fill(0xaa);
      f.out.fill(0xaa);
      for (const [text, problem] of BAD) {
        for (const [args, position] of [[[text, 'ok'], 1], [['ok', text], 2]]) {
          assert.throws(() => f.call(...args), { name: 'TypeError', message: `${label(position)}: ${problem}` },
            JSON.stringify(args).slice(0, 40));
          assert.ok(f.out.every((byte) => byte === 0xaa) && f.rvalue.every((byte) => byte === 0xaa),
            'nothing was called');
        }
      }
    });
  }
});

test('bad text options are refused when binding', async () => {
  const argTypes = ['pointer', 'int32'];
  const prepared = t.prepCif('int32', argTypes);
  const fn = t.fixture().symbol('text_copy_two');
  const av = t.pointerArray([Buffer.alloc(16), Buffer.alloc(16)]);
  const where = 'bind: parameter 5';
  const CASES = [
    [{}, TypeError, `${where} (options.text): expected an array, got object`],
    [[3], TypeError, `${where} (options.text[0]): expected an object, got number`],
    [[{ index: '0' }], TypeError, `${where} (options.text[0].index): expected an integer, got string`],
    [[{ index: 0.5 }], TypeError, `${where} (options.text[0].index): expected an integer, got number`],
    [[{ index: 2 }], RangeError, `${where} (options.text[0].index): 2 is no argument of a cif of 2`],
    [[{ index: -1 }], RangeError, `${where} (options.text[0].index): -1 is no argument of a cif of 2`],
    [[{ index: 1 }], RangeError, `${where} (options.text[0].index): argument 1 is not a pointer`],
    [[{ index: 0 }, { index: 0 }], RangeError, `${where} (options.text[1].index): argument 0 is named twice`],
    [[{ index: 0, label: 7 }], TypeError, `${where} (options.text[0].label): expected a string, got number`],
  ];
  for (const [text, type, message] of CASES) {
    assert.throws(() => fast.bind(prepared.cif, fn, Buffer.alloc(16), av, { text }),
      (e) => e instanceof type && e.message === message, message);
  }
  assert.throws(() => fast.bindAsync(prepared.cif, fn, Buffer.alloc(16), av, { text: [{ index: 0 }] }), {
    name: 'TypeError', message: 'bindAsync: parameter 5 (options.text): only bind takes strings',
  });
});

test('a call nested in a call of the same binding keeps the outer call\'s text', () => {
  // text_copy_around(s, during, out, size): `during` runs before s is read.
  const argTypes = ['pointer', 'pointer', 'pointer', 'uint64'];
  const prepared = t.prepCif('uint64', argTypes);
  const storage = argTypes.map(() => Buffer.alloc(16));
  const rvalue = Buffer.alloc(16);
  const call = fast.bind(prepared.cif, t.fixture().symbol('text_copy_around'), rvalue, t.pointerArray(storage), {
    name: 'text_copy_around', keep: [prepared.atypes], text: [{ index: 0 }],
  });
  const texts = ['outer', 'x'.repeat(3000), 'é'.repeat(70), 'innermost, longest of all: '.repeat(20)];
  const outs = texts.map(() => Buffer.alloc(1 << 14));
  const during = t.prepCif('void', []);
  let level = 0;
  // Each level's callback calls the binding once more, one level down.
  const closure = fast.closure(during.cif, Buffer.alloc(fast.storageLayout(during.cif).size), () => {
    level += 1;
    enter(level);
  }, () => {});
  // Through the short entry alone, then the long one at every other level
  // (each entry works with any string).
  let entry;
  function enter(at) {
    t.TYPES.pointer.write(storage[1], at + 1 < texts.length ? closure : null, 0);
    t.TYPES.pointer.write(storage[2], outs[at], 0);
    t.TYPES.uint64.write(storage[3], outs[at].length, 0);
    entry(at)(texts[at]);
  }
  for (const pick of [() => call, (at) => (at % 2 === 0 ? call.long : call), (at) => (at % 2 === 1 ? call.long : call)]) {
    entry = pick;
    level = 0;
    for (const buffer of outs) buffer.fill(0xaa);
    enter(0);
    assert.equal(level, texts.length - 1);
    texts.forEach((text, at) => {
      const expected = Buffer.from(`${text}\0`);
      assert.ok(outs[at].subarray(0, expected.length).equals(expected), `level ${at}`);
    });
  }
});

test('a binding of one text argument takes the same through its entry for long strings', () => {
  // text_copy_around(s, during, out, size), with no `during`.
  const argTypes = ['pointer', 'pointer', 'pointer', 'uint64'];
  const prepared = t.prepCif('uint64', argTypes);
  const storage = argTypes.map(() => Buffer.alloc(16));
  const rvalue = Buffer.alloc(16);
  const out = Buffer.alloc(1 << 18);
  t.TYPES.pointer.write(storage[1], null, 0);
  t.TYPES.pointer.write(storage[2], out, 0);
  t.TYPES.uint64.write(storage[3], out.length, 0);
  const call = fast.bind(prepared.cif, t.fixture().symbol('text_copy_around'), rvalue, t.pointerArray(storage), {
    name: 'text_copy_around', keep: [prepared.atypes], text: [{ index: 0, label: 'around: s' }],
  });
  assert.equal(typeof call.long, 'function');
  assert.ok(Number.isInteger(fast.longTextUnits) && fast.longTextUnits > 0);
  for (const [name, entry] of [['call', call], ['call.long', call.long]]) {
    for (const [what, text] of STRINGS) {
      out.fill(0xaa);
      entry(text);
      const expected = Buffer.from(`${text}\0`);
      assert.ok(out.subarray(0, expected.length).equals(expected), `${name}: ${what}`);
    }
    for (const [text, problem] of BAD) {
      out.fill(0xaa);
      assert.throws(() => entry(text), { name: 'TypeError', message: `around: s: ${problem}` },
        `${name}: ${JSON.stringify(text).slice(0, 40)}`);
      assert.equal(out[0], 0xaa, 'nothing was called');
    }
    // A value that is no string leaves the slot as it was written.
    const written = Buffer.from('from the slot\0');
    for (const value of [undefined, null, 5, written]) {
      t.TYPES.pointer.write(storage[0], written, 0);
      entry(value);
      assert.ok(out.subarray(0, written.length).equals(written), `${name}: ${String(value)}`);
    }
  }
  // A binding of two text arguments has no such entry.
  assert.equal(copyTwo().call.long, undefined);
});

test('long strings that fit the storage the last call left, just fit, or do not', () => {
  // text_copy_around(s, during, out, size), with no `during`, through the
  // entry for long strings, which writes into the storage as the last
  // call left it: text that fits it with room to spare, with none, and
  // that does not, ending in characters of one to four bytes.
  const argTypes = ['pointer', 'pointer', 'pointer', 'uint64'];
  const prepared = t.prepCif('uint64', argTypes);
  const out = Buffer.alloc(1 << 14);
  const bind = () => {
    const storage = argTypes.map(() => Buffer.alloc(16));
    t.TYPES.pointer.write(storage[1], null, 0);
    t.TYPES.pointer.write(storage[2], out, 0);
    t.TYPES.uint64.write(storage[3], out.length, 0);
    return fast.bind(prepared.cif, t.fixture().symbol('text_copy_around'), Buffer.alloc(16),
      t.pointerArray(storage), { name: 'text_copy_around', keep: [prepared.atypes], text: [{ index: 0 }] });
  };
  const check = (call, text, what) => {
    out.fill(0xaa, 0, 3 * text.length + 8);
    if (text.endsWith('\ud800')) {
      assert.throws(() => call.long(text), { name: 'TypeError', message: `text_copy_around: parameter 1: ${LONE}` });
      assert.equal(out[0], 0xaa, `nothing was called: ${what}`);
      return;
    }
    call.long(text);
    const expected = Buffer.from(`${text}\0`);
    assert.ok(out.subarray(0, expected.length).equals(expected), what);
  };
  for (const last of ['x', 'é', '中', '\u{1f600}', '\ud800']) {
    // Storage made by a short string (256 bytes), then one long string of
    // each length around it.
    for (let n = 236; n < 262; n++) {
      const call = bind();
      call('a');
      check(call, `${'y'.repeat(n)}${last}`, `after a short string: ${n} and ${JSON.stringify(last)}`);
    }
    // One length after another: the storage grows as it must.
    const call = bind();
    for (let n = 100; n < 1100; n++) {
      check(call, `${'y'.repeat(n)}${last}`, `growing: ${n} and ${JSON.stringify(last)}`);
    }
  }
});

test('text longer than the storage kept between calls, then short text again', () => {
  const f = copyTwo({}, (3 << 20) + 64);
  const huge = 'h'.repeat((1 << 20) + 1);
  for (const [a, b] of [[huge, 'b'], ['a', 'b'], [huge, huge], ['é', huge], ['a', 'b']]) {
    f.call(a, b);
    const expected = expectedCopy(a, b);
    assert.equal(f.result(), BigInt(expected.length - 3));
    assert.ok(f.out.subarray(0, expected.length).equals(expected), `${a.length}, ${b.length}`);
  }
});
