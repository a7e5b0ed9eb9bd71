'use strict';
// Calls through registers give the same bits as ffi_call: the arguments the
// callee sees and every byte of the return slot, over a generated table of
// signatures (float/double mixes, narrow and negative integers, the
// argument-register limits of this target and arguments past them, on the
// stack) and over C functions.
const test = require('node:test');
const assert = require('node:assert/strict');
const t = require('./support/ffi');

const { bindings, pelmor, sizeOf } = t;
const fast = bindings[Symbol.for('vantrel.fast')];
const P = t.POINTER_SIZE;

// Argument registers per target: independent integer and vector counts, or
// (Windows x64) four positions shared by both.
const REGISTERS = {
  'linux-x64': { integer: 6, vector: 8 },
  'darwin-x64': { integer: 6, vector: 8 },
  'linux-arm64': { integer: 8, vector: 8 },
  'darwin-arm64': { integer: 8, vector: 8 },
  'win32-x64': { positions: 4 },
}[`${process.platform}-${process.arch}`];

const VECTOR = new Set(['float', 'double']);
const SCALARS = ['int8', 'uint8', 'int16', 'uint16', 'int32', 'uint32', 'int64', 'uint64',
  'pointer', 'float', 'double'];

// The most arguments a plan takes (in registers and on the stack).
const MAX_PLANNED = 16;

// Whether a signature of scalars is called through a plan on this target.
function fitsInRegisters(argTypes) {
  return REGISTERS !== undefined && argTypes.length <= MAX_PLANNED;
}

// A small deterministic generator, so a failure names a case that reruns.
function generator(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let x = state;
    x = Math.imul(x ^ (x >>> 15), x | 1);
    x ^= x + Math.imul(x ^ (x >>> 7), x | 61);
    return ((x ^ (x >>> 14)) >>> 0) / 2 ** 32;
  };
  return { below: (n) => Math.floor(next() * n), pick: (list) => list[Math.floor(next() * list.length)] };
}

// Bit patterns that matter per width: zero, all bits, sign bits, small
// negatives, and for floats signed zero, infinities, NaNs with payloads and
// subnormals.
const EDGES = {
  1: ['00', 'ff', '80', '7f', 'fe'],
  2: ['0000', 'ffff', '0080', 'ff7f', 'feff'],
  4: ['00000000', 'ffffffff', '00000080', 'ffffff7f', '0100c07f', '01000000', '0000c0ff'],
  8: ['0000000000000000', 'ffffffffffffffff', '0000000000000080', 'ffffffffffffff7f',
    '010000000000f87f', '0100000000000000', '000000000000f0ff', 'feffffffffffffff'],
};

function randomBytes(random, size) {
  if (random.below(3) === 0) return Buffer.from(random.pick(EDGES[size]), 'hex');
  return Buffer.from(Array.from({ length: size }, () => random.below(256)));
}

// Signatures around the register limits: counts of integer and vector
// arguments from none to several past the limit (some past MAX_PLANNED in
// all), in shuffled order.
function signatures(count, random) {
  const limitI = REGISTERS?.integer ?? REGISTERS?.positions ?? 6;
  const limitV = REGISTERS?.vector ?? REGISTERS?.positions ?? 8;
  const integers = SCALARS.filter((type) => !VECTOR.has(type));
  return Array.from({ length: count }, () => {
    const ni = random.below(limitI + 8);
    const nv = random.below(limitV + 6);
    const args = [
      ...Array.from({ length: ni }, () => random.pick(integers)),
      ...Array.from({ length: nv }, () => random.pick(['float', 'double'])),
    ];
    for (let i = args.length - 1; i > 0; i--) {
      const j = random.below(i + 1);
      [args[i], args[j]] = [args[j], args[i]];
    }
    return { rtype: random.pick([...SCALARS, 'void']), args };
  });
}

// A closure of the signature that records the bytes of every argument it
// gets and answers with the bytes it is told to.
function recordingCallee(rtype, args) {
  const state = { seen: null, answer: null };
  const cif = t.prepCif(rtype, args);
  // A record's slot is its own size; a scalar's at least an ffi_arg.
  const resultSize = rtype === 'void' ? 0 : rtype?.elements !== undefined ? rtype.size : Math.max(8, sizeOf(rtype));
  const closure = bindings.Callback(cif.cif, resultSize, args.length, () => {}, (ret, argv) => {
    state.seen = args.map((type, i) => pelmor.readPointer(argv, i * P, sizeOf(type)).toString('hex'));
    if (rtype !== 'void') state.answer.copy(ret, 0);
  });
  return { state, closure, cif };
}

// One call both ways with the same argument bytes: what the callee saw and
// the whole return slot (pre-filled so untouched bytes count too).
function callBothWays(cif, fn, args, values, { callee, answer } = {}) {
  const storage = args.map((type, i) => {
    const slot = Buffer.alloc(16, 0xcc);
    values[i].copy(slot, 0);
    return slot;
  });
  const avalue = t.pointerArray(storage);
  const outcome = {};
  for (const way of ['registers', 'ffi_call']) {
    const rvalue = Buffer.alloc(24, 0xa5);
    if (callee) callee.state.answer = answer;
    if (way === 'registers') fast.bind(cif, fn, rvalue, avalue, { name: 'f' })();
    else bindings.ffi_call(cif, fn, rvalue, avalue);
    outcome[way] = { rvalue: rvalue.toString('hex'), seen: callee?.state.seen };
  }
  return outcome;
}

test('a generated table of signatures: registers and ffi_call agree bit for bit', () => {
  const random = generator(12);
  const table = signatures(240, random);
  let direct = 0;
  for (const [index, { rtype, args }] of table.entries()) {
    const callee = recordingCallee(rtype, args);
    const label = `#${index} ${rtype} (${args.join(', ')})`;
    assert.equal(fast.callsThroughRegisters(callee.cif.cif), fitsInRegisters(args), label);
    if (fitsInRegisters(args)) direct++;
    for (let round = 0; round < 3; round++) {
      const values = args.map((type) => randomBytes(random, sizeOf(type)));
      const answer = rtype === 'void' ? null : randomBytes(random, sizeOf(rtype));
      const { registers, ffi_call: reference } = callBothWays(callee.cif.cif, callee.closure, args, values,
        { callee, answer });
      assert.deepEqual(registers, reference, `${label} round ${round}`);
      // The callee saw exactly the bytes that were stored.
      assert.deepEqual(registers.seen, values.map((v) => v.toString('hex')), label);
    }
  }
  if (REGISTERS) assert.ok(direct > 0 && direct < table.length, 'the table has both kinds');
});

// The low `bytes` bytes of n in two's complement.
const int = (n, bytes) => {
  const b = Buffer.alloc(8);
  b.writeBigUInt64LE(BigInt.asUintN(64, BigInt(n)));
  return b.subarray(0, bytes);
};
const flt = (x) => { const b = Buffer.alloc(4); b.writeFloatLE(x); return b; };
const dbl = (x) => { const b = Buffer.alloc(8); b.writeDoubleLE(x); return b; };
const words = (n) => Array.from({ length: n }, () => 'uint64');
const wordValues = (n, base) => Array.from({ length: n }, (_, i) => int(base * (i + 1) - 3 * i, 8));

// [function, result, arguments, rows of argument bytes]
const C_FUNCTIONS = [
  ['fixture_regs_mixed', 'double', ['float', 'double', 'int8', 'float', 'int16', 'double', 'uint8', 'float'], [
    [flt(1.5), dbl(-2.25), int(-1, 1), flt(-0.5), int(-32768, 2), dbl(1e300), int(255, 1), flt(3.25)],
    [flt(-0), dbl(0.1), int(-128, 1), flt(1e-40), int(-2, 2), dbl(-0), int(128, 1), flt(-7)],
  ]],
  ['fixture_regs_widen', 'int64', ['int8', 'uint8', 'int16', 'uint16', 'int32', 'uint32'], [
    [int(-1, 1), int(-1, 1), int(-1, 2), int(-1, 2), int(-1, 4), int(-1, 4)],
    [int(-128, 1), int(127, 1), int(-32768, 2), int(32767, 2), int(-2147483648, 4), int(2147483647, 4)],
  ]],
  ['fixture_regs_words4', 'uint64', words(4), [wordValues(4, 0x1234567), wordValues(4, -5)]],
  ['fixture_regs_words6', 'uint64', words(6), [wordValues(6, 0x7654321), wordValues(6, -9)]],
  ['fixture_regs_words7', 'uint64', words(7), [wordValues(7, 0x1111111)]],
  ['fixture_regs_words8', 'uint64', words(8), [wordValues(8, -0x2222222)]],
  ['fixture_regs_words9', 'uint64', words(9), [wordValues(9, 0x3333333)]],
  ['fixture_regs_doubles8', 'double', Array(8).fill('double'), [[1, 2, 3, 4, 5, 6, 7, 8].map((x) => dbl(x / 3))]],
  ['fixture_regs_doubles9', 'double', Array(9).fill('double'), [[1, 2, 3, 4, 5, 6, 7, 8, 9].map((x) => dbl(-x / 7))]],
  ['fixture_regs_full', 'double',
    ['int64', 'double', 'int64', 'double', 'int64', 'double', 'int64', 'double', 'int64', 'double', 'int64',
      'double', 'double', 'double'],
    [[int(-1, 8), dbl(0.5), int(2, 8), dbl(1.5), int(-3, 8), dbl(2.5), int(4, 8), dbl(3.5), int(-5, 8),
      dbl(4.5), int(6, 8), dbl(5.5), dbl(6.5), dbl(7.5)]]],
  ['fixture_regs_floats', 'float', ['float', 'float', 'int32', 'float'], [
    [flt(1.25), flt(-3.5), int(-7, 4), flt(0.125)],
  ]],
  ['fixture_stack_mixed', 'double', [...Array(6).fill('int64'), ...Array(8).fill('double'),
    'int8', 'float', 'int16', 'double', 'uint8', 'float'], [
    [...[1, -2, 3, -4, 5, -6].map((v) => int(v, 8)), ...[1, 2, 3, 4, 5, 6, 7, 8].map((x) => dbl(x / 3)),
      int(-7, 1), flt(2.5), int(-300, 2), dbl(-1e10), int(200, 1), flt(-0.75)],
    [...[0, 0, 0, 0, 0, 0].map((v) => int(v, 8)), ...Array(8).fill(dbl(0)),
      int(-128, 1), flt(1e-40), int(32767, 2), dbl(0.5), int(255, 1), flt(3)],
  ]],
  ['fixture_stack_ints12', 'int32', Array(12).fill('int32'), [
    [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12].map((v) => int(v, 4)),
    [-1, 2147483647, -2147483648, 0, -5, 6, -7, 8, -9, 10, -11, 12].map((v) => int(v, 4)),
  ]],
  ['fixture_stack_floats17', 'float', Array(17).fill('float'), [
    Array.from({ length: 17 }, (_, i) => flt(i / 4 - 1)),
  ]],
  ['fixture_regs_to_int8', 'int8', ['int32'], [[int(-1, 4)], [int(0x17f, 4)], [int(-129, 4)]]],
  ['fixture_regs_to_uint8', 'uint8', ['int32'], [[int(-1, 4)], [int(0x180, 4)]]],
  ['fixture_regs_to_int16', 'int16', ['int32'], [[int(-1, 4)], [int(0x18000, 4)]]],
  ['fixture_regs_to_uint16', 'uint16', ['int32'], [[int(-1, 4)], [int(0x1ffff, 4)]]],
  ['fixture_regs_to_int32', 'int32', ['int64'], [[int(-1, 8)], [int(0x180000000, 8)]]],
  ['fixture_regs_to_uint32', 'uint32', ['int64'], [[int(-1, 8)], [int(0x1ffffffff, 8)]]],
  ['fixture_regs_to_float', 'float', ['double'], [[dbl(1 / 3)], [dbl(-1e39)], [dbl(NaN)]]],
];

test('C functions at the register limits: registers and ffi_call agree bit for bit', () => {
  for (const [name, rtype, args, rows] of C_FUNCTIONS) {
    const fn = t.fixture().symbol(name);
    const cif = t.cifFor(rtype, args);
    assert.equal(fast.callsThroughRegisters(cif), fitsInRegisters(args), name);
    for (const [i, values] of rows.entries()) {
      const { registers, ffi_call: reference } = callBothWays(cif, fn, args, values);
      assert.deepEqual(registers, reference, `${name} row ${i}`);
      assert.notEqual(registers.rvalue, 'a5'.repeat(24), `${name} wrote a result`);
    }
  }
});

test('a void function called through registers stores through its pointer', () => {
  const out = Buffer.alloc(8);
  const cif = t.cifFor('void', ['pointer', 'double', 'int8']);
  const fn = t.fixture().symbol('fixture_regs_store');
  const storage = [Buffer.alloc(8), dbl(2.5), int(-3, 1)];
  pelmor.writePointer(storage[0], 0, out);
  const rvalue = Buffer.alloc(8, 0xa5);
  assert.equal(fast.callsThroughRegisters(cif), fitsInRegisters(['pointer', 'double', 'int8']));
  fast.bind(cif, fn, rvalue, t.pointerArray(storage))();
  assert.equal(out.readDoubleLE(0), -7.5);
  assert.equal(rvalue.toString('hex'), 'a5'.repeat(8), 'a void call leaves the slot alone');
});

test('what goes through ffi_call instead', async (s) => {
  const pair = t.structType(['int32', 'double']);
  const cases = [
    ['a structure result returned in memory', () => t.prepCif(t.structType(['int32', 'double', 'double']), ['int32'])],
    ['a structure argument', () => t.prepCif('int32', [pair])],
    ['a variadic signature, when bound as one', () => t.prepCif('int32', ['pointer', 'double'], { variadicFixed: 1 }),
      { variadic: true }],
    ['any signature with registers: false', () => t.prepCif('int32', ['int32']), { registers: false }],
    [`more than ${MAX_PLANNED} arguments`, () => t.prepCif('int32', words(MAX_PLANNED + 1))],
  ];
  for (const [name, prepare, options] of cases) {
    await s.test(name, () => {
      const prepared = prepare(); // keeps the type records the cif points into
      assert.equal(fast.callsThroughRegisters(prepared.cif, options), false);
    });
  }
  await s.test('a non-native ABI', { skip: process.arch !== 'x64' || process.platform === 'win32' }, () => {
    // FFI_WIN64 on x86-64 Linux calls Microsoft-convention code.
    const prepared = t.prepCif('int32', ['int32'], { abi: bindings.FFI_UNIX64 + 1 });
    assert.equal(fast.callsThroughRegisters(prepared.cif), false);
  });
});

// x86-64 System V returns a structure of up to 16 bytes in registers, each
// eightbyte in %rax/%rdx when any integer member lies in it and in
// %xmm0/%xmm1 when only float and double members do; a plan calls such
// functions itself. Elsewhere structure results go through ffi_call.
const SYSV64 = process.arch === 'x64' && process.platform !== 'win32';

// [function, members, what x86-64 System V returns it in]
const STRUCT_RESULTS = [
  ['fixture_sr_make_id', ['int32', 'double'], 'rax, xmm0'],
  ['fixture_sr_make_di', ['double', 'int32'], 'xmm0, rax'],
  ['fixture_sr_make_ll', ['int64', 'int64'], 'rax, rdx'],
  ['fixture_sr_make_dd', ['double', 'double'], 'xmm0, xmm1'],
  ['fixture_sr_make_fff', ['float', 'float', 'float'], 'xmm0, xmm1 (12 bytes)'],
  ['fixture_sr_make_small', ['int8', 'int16'], 'rax (4 bytes)'],
  ['fixture_sr_make_fi', ['float', 'int32'], 'rax (a float before an integer)'],
  ['fixture_sr_make_if', ['int32', 'float'], 'rax (an integer before a float)'],
  ['fixture_sr_make_ff', ['float', 'float'], 'xmm0 (two floats)'],
  ['fixture_sr_make_iii', ['int32', 'int32', 'int32'], 'rax, rdx (12 bytes)'],
];

test('structure results in registers: a plan where the ABI returns them so, the same bytes as ffi_call', () => {
  const rows = [[int(5, 8), dbl(2.75)], [int(-1, 8), dbl(-1e300)], [int(0x7fffffff, 8), dbl(-0)],
    [int(-0x123456789, 8), dbl(NaN)]];
  const nested = ['fixture_sr_make_nested', [t.structType(['float', 'float']), 'int32'], 'xmm0, rax (nested)'];
  for (const [name, members, where] of [...STRUCT_RESULTS, nested]) {
    const label = `${name}: ${where}`;
    const result = t.structType(members);
    const prepared = t.prepCif(result, ['int64', 'double']);
    assert.equal(fast.callsThroughRegisters(prepared.cif), SYSV64, label);
    const fn = t.fixture().symbol(name);
    for (const [i, values] of rows.entries()) {
      const { registers, ffi_call: reference } = callBothWays(prepared.cif, fn, ['int64', 'double'], values);
      assert.deepEqual(registers, reference, `${label} row ${i}`);
      assert.notEqual(registers.rvalue.slice(0, 2 * result.size), 'a5'.repeat(result.size), `${label} wrote a result`);
      assert.equal(registers.rvalue.slice(2 * result.size), 'a5'.repeat(24 - result.size),
        `${label} stored its ${result.size} bytes alone`);
    }
  }
});

test('structure results from closures answering every bit pattern: registers and ffi_call agree', () => {
  const random = generator(31);
  for (const [, members, where] of STRUCT_RESULTS) {
    const result = t.structType(members);
    const callee = recordingCallee(result, ['int32']);
    assert.equal(fast.callsThroughRegisters(callee.cif.cif), SYSV64, where);
    for (let round = 0; round < 4; round++) {
      const answer = Buffer.concat(members.map((type) => randomBytes(random, sizeOf(type))));
      const bytes = Buffer.alloc(result.size);
      // Members at their offsets, as the closure writes its answer.
      let at = 0;
      let from = 0;
      for (const type of members) {
        at = Math.ceil(at / sizeOf(type)) * sizeOf(type);
        answer.copy(bytes, at, from, from + sizeOf(type));
        at += sizeOf(type);
        from += sizeOf(type);
      }
      const { registers, ffi_call: reference } = callBothWays(callee.cif.cif, callee.closure, ['int32'], [int(round, 4)],
        { callee, answer: bytes });
      assert.deepEqual(registers, reference, `${where} round ${round}`);
      assert.equal(registers.rvalue.slice(0, 2 * result.size), bytes.toString('hex'), `${where} round ${round}`);
    }
  }
});

test('variadic functions: through registers where they fit, the same bits as ffi_call', () => {
  const fn = t.fixture().symbol('fixture_variadic_sum');
  // [ints, doubles] after the two fixed counts
  for (const [nints, ndoubles] of [[0, 1], [1, 1], [0, 2], [2, 0], [2, 3], [3, 6]]) {
    const extras = [...Array(nints).fill('int32'), ...Array(ndoubles).fill('double')];
    const args = ['int32', 'int32', ...extras];
    const prepared = t.prepCif('double', args, { variadicFixed: 2 });
    assert.equal(fast.callsThroughRegisters(prepared.cif), fitsInRegisters(args), `${nints}/${ndoubles}`);
    assert.equal(fast.callsThroughRegisters(prepared.cif, { variadic: true }), false);
    const ints = Array.from({ length: nints }, (_, i) => -3 * i - 1);
    const doubles = Array.from({ length: ndoubles }, (_, i) => i + 0.25);
    const values = [int(nints, 4), int(ndoubles, 4), ...ints.map((v) => int(v, 4)), ...doubles.map(dbl)];
    const { registers, ffi_call: reference } = callBothWays(prepared.cif, fn, args, values);
    assert.deepEqual(registers, reference, `${nints}/${ndoubles}`);
    const sum = [...ints, ...doubles].reduce((a, b) => a + b, 0);
    assert.equal(Buffer.from(registers.rvalue, 'hex').readDoubleLE(0), sum, `${nints}/${ndoubles}`);
  }
});
