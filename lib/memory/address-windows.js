'use strict';
// Windows onto memory for reads at an address: one Buffer over each
// 64 KiB-aligned block of the address space (reaching a block further, so
// any read of up to a block that starts in it fits), with its DataView and
// BigInt views, made on first use and kept in a small process-wide table.
// A read through a window makes no Buffer, DataView or context of its own,
// which is what made a comparator's `*(const int *)a` cost microseconds.
//
// A window only names addresses: making one touches no memory, so it may
// span unmapped pages; a read touches just the bytes it reads, which the
// reader vouches for as for any read of a Pointer. Windows own nothing and
// keep nothing alive: the Pointer being read keeps its memory alive while
// it is read, as before. Writes do not go through windows: what a written
// pointer or string refers to must be kept by the memory written.
const pelmor = require('../../pelmor');
const { wideViews } = require('./context');

const BLOCK_BITS = 16n;
const BLOCK = 1 << 16;
const OFFSET_MASK = BigInt(BLOCK - 1);
const KEPT = 64; // windows in the table; the table is emptied when full

const table = new Map(); // block number (BigInt) -> window
let lastBlock = -1n;
let lastWindow;

function makeWindow(block) {
  const bytes = pelmor.view(block << BLOCK_BITS, 2 * BLOCK);
  // A block starts at a multiple of 8, so the codec's aligned 64-bit
  // values may go through its BigInt views.
  return { dataView: new DataView(bytes.buffer, bytes.byteOffset, bytes.length), ...wideViews(bytes), context: null };
}

// The window holding `length` bytes at `address` (a BigInt), or undefined
// where none serves (the first block, reads longer than a block): read
// at offset Number(address & OFFSET_MASK) of it.
function windowAt(address, length) {
  if (length > BLOCK) return undefined;
  const block = address >> BLOCK_BITS;
  if (block === lastBlock) return lastWindow;
  if (block === 0n) return undefined;
  let window = table.get(block);
  if (window === undefined) {
    if (table.size >= KEPT) table.clear();
    window = makeWindow(block);
    table.set(block, window);
  }
  lastBlock = block;
  lastWindow = window;
  return window;
}

// What the codec reads with from a window: its BigInt views, and the type
// names that Pointers it reads resolve and the library function Pointers
// it reads carry (symbols.js). Each window keeps the context of its last
// read, which a run of reads through one Pointer shares.
class WindowContext {
  constructor(window, resolve, library) {
    this.signed64 = window.signed64;
    this.unsigned64 = window.unsigned64;
    this.resolve = resolve;
    this.library = library;
  }
}

// The value `codec` reads at `address`, or NO_WINDOW where no window serves.
const NO_WINDOW = Symbol('vantrel.noWindow');
function readAt(address, codec, resolve, library) {
  const window = windowAt(address, codec.size);
  if (window === undefined) return NO_WINDOW;
  let { context } = window;
  if (context === null || context.resolve !== resolve || context.library !== library) {
    context = new WindowContext(window, resolve, library);
    window.context = context;
  }
  return codec.read(window.dataView, Number(address & OFFSET_MASK), context);
}

module.exports = { readAt, NO_WINDOW };
