'use strict';
// pelmor hands back a still-live Buffer it made before for the same address
// and length. These tests pin down what that must never change: every
// Buffer views exactly the range asked for, writes reach memory, collected
// Buffers are not kept alive and are made again, and closures built on
// cached views behave as before.
const test = require('node:test');
const assert = require('node:assert/strict');
const t = require('./support/ffi');
const { runChild } = require('./support/child');

const { pelmor, bindings } = t;

test('the same address and length give a Buffer that views that memory', () => {
  const memory = Buffer.alloc(32);
  const address = pelmor.address(memory);
  const first = pelmor.view(address + 8n, 8);
  const second = pelmor.view(address + 8n, 8);
  assert.equal(second, first, 'a live view is handed back');
  for (const view of [first, second]) {
    assert.equal(view.length, 8);
    assert.equal(pelmor.address(view), address + 8n);
  }
  second.writeUInt32LE(0xdeadbeef, 0);
  assert.equal(memory.readUInt32LE(8), 0xdeadbeef);
  memory.writeUInt32LE(0x01020304, 12);
  assert.equal(first.readUInt32LE(4), 0x01020304);
});

test('views of other lengths or addresses never alias', () => {
  const memory = Buffer.alloc(64);
  const address = pelmor.address(memory);
  const cases = [
    [address, 0], [address, 1], [address, 8], [address, 16], [address + 1n, 8], [address + 8n, 8],
  ];
  const views = cases.map(([at, length]) => pelmor.view(at, length));
  views.forEach((view, i) => {
    const [at, length] = cases[i];
    assert.equal(view.length, length, `case ${i}`);
    assert.equal(pelmor.address(view), at, `case ${i}`);
  });
  assert.equal(new Set(views).size, views.length);
  // A zero-length view keeps reporting its address, also when asked again.
  assert.equal(pelmor.address(pelmor.view(address, 0)), address);
});

test('views pushed out of the bounded cache stay valid, and new ones are right', () => {
  const memory = Buffer.alloc(4096);
  const address = pelmor.address(memory);
  // Far more keys than the cache holds, all alive at once.
  const views = [];
  for (let length = 1; length <= 2000; length++) views.push(pelmor.view(address, length));
  views.forEach((view, i) => {
    assert.equal(view.length, i + 1);
    assert.equal(pelmor.address(view), address);
  });
  views[0][0] = 0x5a;
  assert.equal(memory[0], 0x5a);
  for (const length of [1, 7, 1999]) {
    const again = pelmor.view(address, length);
    assert.equal(again.length, length);
    assert.equal(pelmor.address(again), address);
  }
});

test('a collected view is not kept alive and is made again', async () => {
  const result = await runChild(`
    const { pelmor } = t;
    const settle = () => new Promise(setImmediate);
    async function collect(ref) {
      for (let i = 0; i < 50 && ref.deref() !== undefined; i++) { await settle(); gc(); }
      if (ref.deref() !== undefined) throw new Error('the cached view stayed alive');
    }
    (async () => {
      const memory = Buffer.alloc(16);
      const address = pelmor.address(memory);
      let view = pelmor.view(address, 8);
      const ref = new WeakRef(view);
      view = null;
      await collect(ref);
      const again = pelmor.view(address, 8);
      if (again.length !== 8 || pelmor.address(again) !== address) throw new Error('wrong view');
      again[3] = 0x77;
      if (memory[3] !== 0x77) throw new Error('write did not reach memory');
      console.log('ok');
    })().catch((error) => { console.error(error); process.exit(1); });
  `, { args: ['--expose-gc'] });
  assert.equal(result.status, 0, result.stderr);
  assert.equal(result.stdout.trim(), 'ok');
});

test('a closure called again and again gets working views of its slots', () => {
  const call = t.fixture().func('fixture_cache_call', 'int32', ['pointer', 'int32']);
  const seen = { ret: new Set(), args: new Set() };
  const triple = t.callback('int32', ['int32'], (x) => x * 3);
  const spy = bindings.Callback(triple.prepared.cif, 8, 1, () => {}, (ret, args) => {
    seen.ret.add(ret);
    seen.args.add(args);
    const x = pelmor.readPointer(args, 0, 4).readInt32LE(0);
    ret.writeInt32LE(x * 5, 0);
  });
  for (let i = -500; i < 500; i++) {
    assert.equal(call(triple.pointer, i), i * 3);
    assert.equal(call(spy, i), i * 5);
  }
  // The views were handed back rather than made per call.
  assert.ok(seen.ret.size < 10 && seen.args.size < 10, `${seen.ret.size} ${seen.args.size}`);
});

test('closures whose views share addresses but not lengths see their own lengths', () => {
  const call = t.fixture().func('fixture_cb_call_here', 'int32', ['pointer', 'int32', 'int32']);
  // The whole prepared record stays alive: the cif points into its Buffers.
  const prepared = t.prepCif('int32', ['int32', 'int32']);
  const lengths = [];
  const make = (resultSize, argCount, factor) => bindings.Callback(prepared.cif, resultSize, argCount, () => {}, (ret, args) => {
    lengths.push([ret.length, args.length]);
    const x = pelmor.readPointer(args, 0, 4).readInt32LE(0);
    ret.writeInt32LE(x * factor, 0);
  });
  const narrow = make(4, 1, 2);
  const wide = make(8, 2, 7);
  for (let i = 0; i < 20; i++) {
    assert.equal(call(narrow, i, -1), i * 2);
    assert.equal(call(wide, i, -1), i * 7);
  }
  for (let i = 0; i < lengths.length; i++) {
    assert.deepEqual(lengths[i], i % 2 === 0 ? [4, 8] : [8, 16]);
  }
});

test('a closure Buffer seen through the cache is still released when dropped', async () => {
  const result = await runChild(`
    const { pelmor, bindings } = t;
    const settle = () => new Promise(setImmediate);
    const call = t.fixture().func('fixture_cache_call', 'int32', ['pointer', 'int32']);
    const prepared = t.prepCif('int32', ['int32']);
    let released = 0;
    const registry = new FinalizationRegistry(() => { released++; });
    function makeAndDrop(round) {
      let fn = (ret, args) => { ret.writeInt32LE(pelmor.readPointer(args, 0, 4).readInt32LE(0) + round, 0); };
      registry.register(fn, round);
      let closure = bindings.Callback(prepared.cif, 8, 1, () => {}, fn);
      fn = null;
      // The same range asked for again is the closure Buffer itself.
      const seen = pelmor.view(pelmor.address(closure), 8);
      if (seen !== closure) throw new Error('expected the closure Buffer back');
      if (call(seen, 1) !== 1 + round) throw new Error('closure gave a wrong result');
      closure = null;
    }
    (async () => {
      const rounds = 20;
      for (let round = 0; round < rounds; round++) {
        makeAndDrop(round);
        await settle(); gc();
      }
      for (let i = 0; i < 100 && released < rounds; i++) { await settle(); gc(); }
      if (released !== rounds) throw new Error('released ' + released + ' of ' + rounds);
      console.log('ok');
    })().catch((error) => { console.error(error); process.exit(1); });
  `, { args: ['--expose-gc'] });
  assert.equal(result.status, 0, result.stderr);
  assert.equal(result.stdout.trim(), 'ok');
});
