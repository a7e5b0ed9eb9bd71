'use strict';
// Opens a system library that a target may lack (zlib, sqlite3), for tests
// that then run or skip.

// { lib } when `set.open(file, options)` opens it, else { skip: reason }.
function tryOpen(set, file, options) {
  try {
    return { lib: set.open(file, options) };
  } catch (error) {
    return { skip: `${file} is not available here (${error.message})` };
  }
}

module.exports = { tryOpen };
