'use strict';
// Running a closure's JavaScript function: directly when native code calls
// it on the loop thread, handed over when it calls from any other thread.
const test = require('node:test');
const assert = require('node:assert/strict');
const t = require('./support/ffi');
const c = require('./support/closures');
const { runChild } = require('./support/child');

const { bindings } = t;
const fx = c.fixtureFunctions();
const fn = () => {};

test('direct path: the function runs inside ffi_call and answers the native caller', () => {
  const calls = [];
  const closure = c.binaryClosure((ret, args, self) => {
    calls.push({ self, retLength: ret.length, argsLength: args.length, args: c.readBinaryArgs(args) });
    const [a, b] = c.readBinaryArgs(args);
    ret.writeBigInt64LE(BigInt(a * 2 - b), 0);
  });
  // fixture_cb_call_twice returns fn(a, b) + fn(b, a).
  assert.equal(fx.callTwice(closure, 50, 8), (100 - 8) + (16 - 50));
  assert.equal(fx.callHere(closure, 25, 8), 42);
  assert.equal(calls.length, 3);
  assert.deepEqual(calls.map((call) => call.args), [[50, 8], [8, 50], [25, 8]]);
  for (const call of calls) {
    assert.equal(call.retLength, 8);
    assert.equal(call.argsLength, 16);
    assert.equal(typeof call.self, 'object');
    assert.equal(Object.getPrototypeOf(call.self), Object.prototype);
    assert.deepEqual(Reflect.ownKeys(call.self), []);
  }
  assert.notEqual(calls[0].self, calls[1].self);
});

test('direct path: a closure without arguments gets an empty arguments Buffer', () => {
  let argsLength;
  const closure = bindings.Callback(c.noArgsCif.cif, 8, 0, fn, (ret, args) => {
    argsLength = args.length;
    ret.writeBigInt64LE(-7n, 0);
  });
  assert.equal(fx.callNoArgs(closure), -7);
  assert.equal(argsLength, 0);
});

test('direct path: a result other than undefined is an Error out of ffi_call', () => {
  for (const [value, message] of [[null, 'null'], [0, '0'], [false, 'false'], ['bad row', 'bad row']]) {
    let errorCalls = 0;
    const closure = c.binaryClosure(() => value, () => { errorCalls++; });
    assert.throws(() => fx.callHere(closure, 1, 2), (error) => {
      assert.equal(Object.getPrototypeOf(error), Error.prototype);
      assert.equal(error.message, message);
      return true;
    }, message);
    assert.equal(errorCalls, 0, message);
  }
});

test('direct path: an exception thrown by the function comes out of ffi_call', () => {
  const thrown = new RangeError('from the closure');
  let errorCalls = 0;
  const closure = c.binaryClosure(() => { throw thrown; }, () => { errorCalls++; });
  assert.throws(() => fx.callHere(closure, 1, 2), (error) => error === thrown);
  // Native code calling it again after the throw does not run it again.
  assert.throws(() => fx.callTwice(closure, 1, 2), (error) => error === thrown);
  assert.equal(errorCalls, 0);
  // The next call is unaffected.
  assert.equal(fx.callHere(c.answering((a, b) => a + b), 1, 2), 3);
});

test('foreign path: the function runs later on the loop thread and answers the native thread', async () => {
  const { isMainThread } = require('node:worker_threads');
  const seen = [];
  let returned = false;
  const closure = c.binaryClosure((ret, args, self) => {
    seen.push({ returned, isMainThread, args: c.readBinaryArgs(args), self });
    const [a, b] = c.readBinaryArgs(args);
    ret.writeBigInt64LE(BigInt(a * b), 0);
  });
  const fromThread = fx.callInThread.async(closure, 6, -7);
  const fromPool = fx.callHere.async(closure, 3, 5);
  returned = true;
  assert.deepEqual(await Promise.all([fromThread, fromPool]), [-42, 15]);
  assert.equal(seen.length, 2);
  for (const call of seen) {
    assert.equal(call.returned, true);
    assert.equal(call.isMainThread, true);
    assert.deepEqual(Reflect.ownKeys(call.self), []);
  }
  assert.deepEqual(seen.map((call) => call.args).sort(), [[3, 5], [6, -7]]);
  c.keepAlive(closure);
});

test('foreign path: a result other than undefined goes to the error function once', async () => {
  const marker = { reason: 'an object' };
  for (const value of [null, 0, false, 'text', marker]) {
    const errors = [];
    const closure = c.binaryClosure((ret) => {
      ret.writeBigInt64LE(5n, 0);
      return value;
    }, function onError(...args) { errors.push({ self: this, args }); });
    assert.equal(await fx.callInThread.async(closure, 1, 2), 5, String(value));
    assert.equal(errors.length, 1, String(value));
    assert.equal(errors[0].self, undefined);
    assert.equal(errors[0].args.length, 1);
    assert.equal(errors[0].args[0], value);
    c.keepAlive(closure);
  }
});

test('foreign path: a throwing function releases its thread and reaches uncaughtException', async () => {
  const result = await runChild(`
    const c = require('./test/support/closures');
    const fx = c.fixtureFunctions();
    const thrown = new Error('thrown on the loop thread');
    const uncaught = [];
    process.on('uncaughtException', (error) => uncaught.push(error));
    let errorCalls = 0;
    const closure = c.binaryClosure((ret) => {
      ret.writeBigInt64LE(11n, 0);
      throw thrown;
    }, () => { errorCalls++; });
    (async () => {
      const released = await fx.callInThread.async(closure, 1, 2);
      const sync = fx.callHere(c.answering((a, b) => a + b), 20, 22);
      const asyncResult = await fx.callHere.async(c.answering((a, b) => a - b), 50, 8);
      const plain = await t.fixture().func('fixture_add', 'int32', ['int32', 'int32']).async(2, 3);
      console.log(JSON.stringify({
        released, sync, asyncResult, plain, errorCalls,
        uncaught: uncaught.map((e) => e === thrown),
      }));
    })();
  `);
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(JSON.parse(result.stdout), {
    released: 11, sync: 42, asyncResult: 42, plain: 5, errorCalls: 0, uncaught: [true],
  });
});

test('a closure called from an ffi_call_async job on the pool; the call then completes', async () => {
  let ran = 0;
  const closure = c.answering((a, b) => { ran++; return a * 10 + b; });
  const results = await Promise.all([1, 2, 3, 4].map((i) => fx.callTwice.async(closure, i, 0)));
  assert.deepEqual(results, [11, 22, 33, 44]);
  assert.equal(ran, 8);
  c.keepAlive(closure);
});
