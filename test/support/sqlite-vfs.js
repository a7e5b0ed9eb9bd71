'use strict';
// sqlite3's default VFS, whose methods are function pointers in the struct
// that sqlite3_vfs_find(NULL) returns: its declaration, the library's file
// on this platform, and the two opened (or the reason to skip).
const { declare } = require('../../lib');
const { tryOpen } = require('./optional-library');

const SQLITE_VFS = `
  typedef struct sqlite3_vfs sqlite3_vfs;
  typedef long long sqlite3_int64;
  struct sqlite3_vfs {
    int iVersion;
    int szOsFile;
    int mxPathname;
    sqlite3_vfs *pNext;
    const char *zName;
    void *pAppData;
    int (*xOpen)(sqlite3_vfs *, const char *zName, void *file, int flags, int *pOutFlags);
    int (*xDelete)(sqlite3_vfs *, const char *zName, int syncDir);
    int (*xAccess)(sqlite3_vfs *, const char *zName, int flags, int *pResOut);
    int (*xFullPathname)(sqlite3_vfs *, const char *zName, int nOut, char *zOut);
    void *(*xDlOpen)(sqlite3_vfs *, const char *zFilename);
    void (*xDlError)(sqlite3_vfs *, int nByte, char *zErrMsg);
    void *xDlSym;
    void (*xDlClose)(sqlite3_vfs *, void *);
    int (*xRandomness)(sqlite3_vfs *, int nByte, char *zOut);
    int (*xSleep)(sqlite3_vfs *, int microseconds);
    int (*xCurrentTime)(sqlite3_vfs *, double *);
  };
  sqlite3_vfs *sqlite3_vfs_find(const char *zVfsName);
`;
const SQLITE_FILE = process.platform === 'win32' ? 'sqlite3.dll' : 'libsqlite3.so.0';

// { set, lib } with the declarations and the library open, or { set, skip }.
function openSqliteVfs() {
  const set = declare(SQLITE_VFS);
  return { set, ...tryOpen(set, SQLITE_FILE) };
}

module.exports = { SQLITE_VFS, SQLITE_FILE, openSqliteVfs };
