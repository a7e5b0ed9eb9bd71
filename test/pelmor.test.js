'use strict';
// pelmor's raw-memory helpers: addresses <-> Buffers, pointers in memory,
// C strings, and the errors for bad input.
const test = require('node:test');
const assert = require('node:assert/strict');
const { isExternal } = require('node:util').types;
const pelmor = require('../pelmor');

const ALL_BITS = 0xffffffffffffffffn;
const PTR = pelmor.pointerSize;

test('a zero-length view keeps its address, whatever the address', () => {
  const real = Buffer.alloc(32);
  const addresses = [
    0n, 1n, 8n, ALL_BITS, ALL_BITS - 1n, ALL_BITS - 4n,
    0x7fffffffffffffffn, 0x8000000000000000n, 0x0000deadbeef1230n,
    pelmor.address(real), pelmor.address(real) + 3n,
  ];
  for (const at of addresses) {
    const view = pelmor.view(at, 0);
    assert.ok(Buffer.isBuffer(view));
    assert.equal(view.length, 0);
    assert.equal(pelmor.address(view), at, `0x${at.toString(16)}`);
  }
});

test('view accepts a safe integer Number as the address, and defaults length to 0', () => {
  const view = pelmor.view(4096);
  assert.equal(view.length, 0);
  assert.equal(pelmor.address(view), 4096n);
});

test('a view of a real Buffer shares its memory both ways', () => {
  const real = Buffer.alloc(16);
  const at = pelmor.address(real);
  const view = pelmor.view(at + 4n, 8);
  assert.equal(view.length, 8);
  assert.equal(pelmor.address(view), at + 4n);
  view.writeUInt32LE(0xa1b2c3d4, 0);
  assert.equal(real.readUInt32LE(4), 0xa1b2c3d4);
  real[11] = 0x5a;
  assert.equal(view[7], 0x5a);
});

test('address of a Buffer is the address of its bytes, also for slices', () => {
  const real = Buffer.alloc(64);
  assert.equal(pelmor.address(real.subarray(10)), pelmor.address(real) + 10n);
  assert.notEqual(pelmor.address(real), 0n);
});

test('writePointer and readPointer at offsets', () => {
  const target = Buffer.alloc(16);
  const slots = Buffer.alloc(4 * PTR, 0xee);
  pelmor.writePointer(slots, PTR, target);
  pelmor.writePointer(slots, 2 * PTR, pelmor.view(ALL_BITS));
  pelmor.writePointer(slots, 3 * PTR, null);

  assert.equal(slots.readBigUInt64LE(0), 0xeeeeeeeeeeeeeeeen, 'the slot before is untouched');
  assert.equal(slots.readBigUInt64LE(PTR), pelmor.address(target));
  assert.equal(slots.readBigUInt64LE(2 * PTR), ALL_BITS);
  assert.equal(slots.readBigUInt64LE(3 * PTR), 0n);

  const back = pelmor.readPointer(slots, PTR, 16);
  assert.equal(back.length, 16);
  back[15] = 9;
  assert.equal(target[15], 9, 'the read pointer views the target');
  assert.equal(pelmor.address(pelmor.readPointer(slots, 2 * PTR)), ALL_BITS);
  assert.ok(pelmor.isNull(pelmor.readPointer(slots, 3 * PTR)));
  assert.equal(pelmor.readPointer(slots, 3 * PTR).length, 0);
});

test('writePointer at an unaligned offset and at the last slot that fits', () => {
  const slots = Buffer.alloc(PTR + 3);
  pelmor.writePointer(slots, 3, pelmor.view(0x0102030405060708n));
  assert.equal(slots.readBigUInt64LE(3), 0x0102030405060708n);
  assert.equal(pelmor.address(pelmor.readPointer(slots, 3)), 0x0102030405060708n);
});

test('C strings in and out', async (s) => {
  await s.test('allocCString is UTF-8 with one NUL at the end', () => {
    const text = 'héllo, 世界 🙂';
    const c = pelmor.allocCString(text);
    assert.deepEqual(c, Buffer.concat([Buffer.from(text, 'utf8'), Buffer.from([0])]));
    assert.equal(pelmor.readCString(c), text);
  });

  await s.test('the empty string is a lone NUL', () => {
    assert.deepEqual(pelmor.allocCString(''), Buffer.from([0]));
    assert.equal(pelmor.readCString(pelmor.allocCString('')), '');
  });

  await s.test('reading stops at the first NUL, also from an offset', () => {
    const c = pelmor.allocCString('abc\0def');
    assert.equal(pelmor.readCString(c), 'abc');
    assert.equal(pelmor.readCString(c, 4), 'def');
  });

  await s.test('a zero-length address Buffer is read up to its terminator', () => {
    const c = pelmor.allocCString('behind an address');
    const bare = pelmor.view(pelmor.address(c), 0);
    assert.equal(pelmor.readCString(bare), 'behind an address');
    const slot = Buffer.alloc(PTR);
    pelmor.writePointer(slot, 0, c);
    assert.equal(pelmor.readCString(pelmor.readPointer(slot, 0)), 'behind an address');
  });

  await s.test('the null address reads as null', () => {
    assert.equal(pelmor.readCString(pelmor.NULL), null);
    assert.equal(pelmor.readCString(pelmor.view(0n, 0)), null);
  });
});

test('NULL and isNull', () => {
  assert.ok(Buffer.isBuffer(pelmor.NULL));
  assert.equal(pelmor.NULL.length, 0);
  assert.equal(pelmor.address(pelmor.NULL), 0n);
  assert.ok(pelmor.isNull(pelmor.NULL));
  assert.ok(pelmor.isNull(pelmor.view(0n)));
  assert.ok(!pelmor.isNull(pelmor.view(1n)));
  assert.ok(!pelmor.isNull(pelmor.view(ALL_BITS)));
  assert.ok(!pelmor.isNull(Buffer.alloc(1)));
});

test('the instance is an External for initializeBindings', () => {
  assert.equal(typeof pelmor.instance, 'object');
  // Node's Externals have no prototype; Bun's have one without members.
  if (isExternal) assert.ok(isExternal(pelmor.instance));
  else assert.equal(Object.getPrototypeOf(pelmor.instance), null);
});

// Every view that napi_is_buffer accepts, as the bindings take them, over
// `length` bytes at byte 8 of a larger ArrayBuffer (so the offset counts).
const VIEW_KINDS = {
  Buffer: (ab, length) => Buffer.from(ab, 8, length),
  DataView: (ab, length) => new DataView(ab, 8, length),
  Float64Array: (ab, length) => new Float64Array(ab, 8, length / 8),
  Uint16Array: (ab, length) => new Uint16Array(ab, 8, length / 2),
  BigInt64Array: (ab, length) => new BigInt64Array(ab, 8, length / 8),
};

test('every kind of view works where a Buffer does, by its bytes', () => {
  for (const [kind, make] of Object.entries(VIEW_KINDS)) {
    const ab = new ArrayBuffer(64);
    const bytes = Buffer.from(ab, 8, 24);
    const view = make(ab, 24);
    const target = Buffer.alloc(4);
    assert.equal(pelmor.address(view), pelmor.address(bytes), kind);
    assert.ok(!pelmor.isNull(view), kind);

    pelmor.writePointer(view, 16, target);
    assert.equal(bytes.readBigUInt64LE(16), pelmor.address(target), `${kind}: written at byte 16`);
    assert.equal(pelmor.address(pelmor.readPointer(view, 16)), pelmor.address(target), kind);
    assert.throws(() => pelmor.writePointer(view, 17, null), RangeError, `${kind}: the length is in bytes`);

    pelmor.writePointer(bytes, 0, view);
    assert.equal(bytes.readBigUInt64LE(0), pelmor.address(bytes), `${kind} as the pointer`);

    bytes.fill(0).write('in a view', 2);
    assert.equal(pelmor.readCString(view, 2), 'in a view', kind);

    // readCStringAt's offset is in bytes too, whatever the element size.
    const text = pelmor.allocCString('pointed to');
    pelmor.writePointer(view, 16, text);
    assert.equal(pelmor.readCStringAt(view, 16), 'pointed to', kind);
    pelmor.writePointer(view, 8, null);
    assert.equal(pelmor.readCStringAt(view, 8), null, kind);
  }
});

test('bad input throws TypeError or RangeError', () => {
  const b8 = Buffer.alloc(8);
  const noNul = Buffer.from('abc');
  const dv8 = new DataView(new ArrayBuffer(8));
  const { MAX_LENGTH } = require('node:buffer').constants;
  const slotTo4096 = Buffer.alloc(8);
  slotTo4096.writeBigUInt64LE(4096n);
  const cases = [
    // not a Buffer
    ['address(undefined)', () => pelmor.address(), TypeError],
    ['address(number)', () => pelmor.address(5), TypeError],
    ['address(ArrayBuffer)', () => pelmor.address(new ArrayBuffer(8)), TypeError],
    ['readPointer(string)', () => pelmor.readPointer('abc', 0), TypeError],
    ['writePointer(null target)', () => pelmor.writePointer(null, 0, b8), TypeError],
    ['writePointer(pointer number)', () => pelmor.writePointer(b8, 0, 5), TypeError],
    ['writePointer(pointer missing)', () => pelmor.writePointer(b8, 0), TypeError],
    ['readCString({})', () => pelmor.readCString({}), TypeError],
    ['readCStringAt({})', () => pelmor.readCStringAt({}, 0), TypeError],
    ['readCStringAt(ArrayBuffer)', () => pelmor.readCStringAt(new ArrayBuffer(8), 0), TypeError],
    ['readCStringAt(offset missing)', () => pelmor.readCStringAt(b8), TypeError],
    ['readCStringAt(offset "0")', () => pelmor.readCStringAt(b8, '0'), TypeError],
    ['isNull(string)', () => pelmor.isNull('x'), TypeError],
    ['allocCString(number)', () => pelmor.allocCString(3), TypeError],
    ['allocCString(null)', () => pelmor.allocCString(null), TypeError],
    // addresses
    ['view(string address)', () => pelmor.view('0x10', 0), TypeError],
    ['view(missing address)', () => pelmor.view(), TypeError],
    ['view(2^64)', () => pelmor.view(1n << 64n, 0), RangeError],
    ['view(-1n)', () => pelmor.view(-1n, 0), RangeError],
    ['view(-1)', () => pelmor.view(-1, 0), RangeError],
    ['view(1.5)', () => pelmor.view(1.5, 0), RangeError],
    ['view(2^53)', () => pelmor.view(2 ** 53, 0), RangeError],
    ['view(null address, length 1)', () => pelmor.view(0n, 1), RangeError],
    // lengths
    ['view(length -1)', () => pelmor.view(16n, -1), RangeError],
    ['view(length 1.5)', () => pelmor.view(16n, 1.5), RangeError],
    ['view(length NaN)', () => pelmor.view(16n, NaN), RangeError],
    ['view(length Infinity)', () => pelmor.view(16n, Infinity), RangeError],
    ['view(length "4")', () => pelmor.view(16n, '4'), TypeError],
    ['view(length 4n)', () => pelmor.view(16n, 4n), TypeError],
    ['readPointer(length -1)', () => pelmor.readPointer(b8, 0, -1), RangeError],
    ['readPointer(null pointer, length 4)', () => pelmor.readPointer(Buffer.alloc(8), 0, 4), RangeError],
    ['view(length beyond the largest Buffer)', () => pelmor.view(4096n, MAX_LENGTH + 1), RangeError],
    ['readPointer(length beyond the largest Buffer)', () => pelmor.readPointer(slotTo4096, 0, MAX_LENGTH + 1), RangeError],
    // offsets
    ['readPointer(offset 1 of 8)', () => pelmor.readPointer(b8, 1), RangeError],
    ['readPointer(offset 8 of 8)', () => pelmor.readPointer(b8, 8), RangeError],
    ['readPointer(offset 2^53-1)', () => pelmor.readPointer(b8, 2 ** 53 - 1), RangeError],
    ['readPointer(short Buffer)', () => pelmor.readPointer(Buffer.alloc(4), 0), RangeError],
    ['readPointer(offset -8)', () => pelmor.readPointer(b8, -8), RangeError],
    ['readPointer(offset NaN)', () => pelmor.readPointer(b8, NaN), RangeError],
    ['readPointer(offset "0")', () => pelmor.readPointer(b8, '0'), TypeError],
    ['writePointer(offset 1 of 8)', () => pelmor.writePointer(b8, 1, null), RangeError],
    ['writePointer(offset 0.5)', () => pelmor.writePointer(Buffer.alloc(16), 0.5, null), RangeError],
    ['writePointer(zero-length target)', () => pelmor.writePointer(pelmor.NULL, 0, null), RangeError],
    ['readCString(offset past end)', () => pelmor.readCString(noNul, 4), RangeError],
    ['readCString(offset on address Buffer)', () => pelmor.readCString(pelmor.view(16n), 1), RangeError],
    ['readCString(no NUL inside)', () => pelmor.readCString(noNul), RangeError],
    ['readCString(offset at end)', () => pelmor.readCString(noNul, 3), RangeError],
    ['readCStringAt(offset 1 of 8)', () => pelmor.readCStringAt(b8, 1), RangeError],
    ['readCStringAt(offset -8)', () => pelmor.readCStringAt(b8, -8), RangeError],
    ['readCStringAt(offset 0.5)', () => pelmor.readCStringAt(Buffer.alloc(16), 0.5), RangeError],
    ['readCStringAt(offset NaN)', () => pelmor.readCStringAt(b8, NaN), RangeError],
    ['readCStringAt(short Buffer)', () => pelmor.readCStringAt(Buffer.alloc(4), 0), RangeError],
    // DataViews are measured in bytes like any other view
    ['readPointer(DataView, offset 1 of 8)', () => pelmor.readPointer(dv8, 1), RangeError],
    ['writePointer(DataView, offset 8 of 8)', () => pelmor.writePointer(dv8, 8, null), RangeError],
    ['readCStringAt(DataView, offset 1 of 8)', () => pelmor.readCStringAt(dv8, 1), RangeError],
    ['readCString(DataView without NUL)', () => pelmor.readCString(new DataView(noNul.buffer, noNul.byteOffset, 3)), RangeError],
    ['writePointer(ArrayBuffer pointer)', () => pelmor.writePointer(b8, 0, new ArrayBuffer(8)), TypeError],
    ['address({})', () => pelmor.address({}), TypeError],
  ];
  for (const [label, run, type] of cases) {
    assert.throws(run, (error) => error.constructor === type, label);
  }
  assert.deepEqual(b8, Buffer.alloc(8), 'failed writes leave the Buffer untouched');
});
