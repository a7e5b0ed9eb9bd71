'use strict';
// How fast declare() reads a big header, in MB/s (median of several runs):
//   node bench/declare.js [--lib path/to/lib] [header ...]
// Without headers it reads a generated one of about 1 MB made of the
// constructs real headers are made of (prototypes, records, enums,
// typedefs, #defines, comments), each with names of its own; given
// headers (preprocessor output) are read in the tolerant mode too, and
// what they leave out is counted. Doubling the generated header shows
// whether the time stays linear.
const path = require('node:path');
const fs = require('node:fs');

const args = process.argv.slice(2);
const libAt = args.indexOf('--lib');
const lib = libAt === -1 ? path.join(__dirname, '..', 'lib') : path.resolve(args.splice(libAt, 2)[1]);
const { declare } = require(lib);
const RUNS = 7;

function block(i) {
  return `/* block ${i}: a record, its enum, a callback type and functions */
#define CONST_${i} (1u << 3 | 0x10)
struct rec_${i} {
  int a;
  const char *name;
  double values[4];
  struct rec_${i} *next;
  unsigned long long flags;
};
#define LIMIT_${i} (CONST_${i} * 4 + sizeof(struct rec_${i}))
enum mode_${i} { MODE_${i}_A, MODE_${i}_B = 4, MODE_${i}_C };
typedef int (*callback_${i})(void *user, const struct rec_${i} *rec, size_t len);
extern int function_${i}(struct rec_${i} *r, callback_${i} cb, const char *fmt, ...) __attribute__((nonnull(1)));
const char *name_of_${i}(enum mode_${i} m);
typedef struct { unsigned short lo, hi; } pair_${i}_t;
`;
}

function generated(bytes) {
  const parts = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const text = block(i);
    parts.push(text);
    size += text.length;
  }
  return parts.join('');
}

function measure(label, text, options) {
  const times = [];
  let set;
  for (let run = 0; run < RUNS; run++) {
    const start = process.hrtime.bigint();
    set = options === undefined ? declare(text) : declare(text, options);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  times.sort((a, b) => a - b);
  const ms = times[RUNS >> 1];
  const mb = text.length / 1e6;
  const skipped = set.skipped === undefined ? '' : `, ${set.skipped.length} passed over`;
  console.log(`${label}: ${mb.toFixed(2)} MB in ${ms.toFixed(1)} ms (min ${times[0].toFixed(1)}), ${(mb / (ms / 1000)).toFixed(1)} MB/s${skipped}`);
}

if (args.length === 0) {
  measure('generated', generated(1e6));
  measure('generated, twice as long', generated(2e6));
} else {
  const text = args.map((file) => fs.readFileSync(file, 'utf8')).join('\n');
  measure(args.map((file) => path.basename(file)).join(' + '), text, { skip: true });
}
