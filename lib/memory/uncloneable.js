'use strict';
// Memory objects and Callbacks mean something only on the thread that made
// them: a structured clone (postMessage to a worker, structuredClone) would
// copy none of their state and deliver an empty object. Where Node can mark
// an object as not cloneable (22.10 and later), such a clone throws a
// DataCloneError instead; before that they arrive empty, as documented,
// and so they do where the mark is there but does not hold inside a
// message (Deno's: a marked object nested in another is copied), which one
// probe clone tells when this module loads.
// Pointers are not marked: they are made on every pointer result, and the
// mark would cost more than the rest of such a call. Their `address` (a
// BigInt) crosses threads.
const { markAsUncloneable } = require('node:worker_threads');

function markRefusesClone() {
  if (typeof markAsUncloneable !== 'function') return false;
  const probe = {};
  markAsUncloneable(probe);
  try {
    structuredClone({ inside: [probe] });
    return false;
  } catch {
    return true;
  }
}

const cloneRefused = markRefusesClone();
const markUncloneable = cloneRefused ? markAsUncloneable : () => {};

module.exports = { markUncloneable, cloneRefused };
