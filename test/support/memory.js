'use strict';
// Memory moves the tests make happen on purpose: a full garbage collection,
// and an ArrayBuffer detached as postMessage's transfer does.
const v8 = require('node:v8');
const vm = require('node:vm');

// The collector's gc(), without starting the process with --expose-gc.
v8.setFlagsFromString('--expose-gc');
const gc = vm.runInNewContext('gc');

// Detaches an ArrayBuffer, handing its memory to a new one (returned).
function transfer(arrayBuffer) {
  return typeof arrayBuffer.transfer === 'function'
    ? arrayBuffer.transfer()
    : structuredClone(arrayBuffer, { transfer: [arrayBuffer] });
}

module.exports = { gc, transfer };
