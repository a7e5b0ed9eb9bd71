'use strict';
// Memory objects and Callbacks mean something only on the thread that made
// them: a structured clone (postMessage to a worker, structuredClone) would
// copy none of their state and deliver an empty object. Where Node can mark
// an object as not cloneable (22.10 and later), such a clone throws a
// DataCloneError instead; before that they arrive empty, as documented.
// Pointers are not marked: they are made on every pointer result, and the
// mark would cost more than the rest of such a call. Their `address` (a
// BigInt) crosses threads.
const { markAsUncloneable } = require('node:worker_threads');

const markUncloneable = typeof markAsUncloneable === 'function' ? markAsUncloneable : () => {};

module.exports = { markUncloneable, cloneRefused: typeof markAsUncloneable === 'function' };
