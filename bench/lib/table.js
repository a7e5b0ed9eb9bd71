'use strict';
// Formatting of the result table.

function fixed(value) {
  if (value >= 1e6) return `${(value / 1e6).toFixed(2)}M`;
  if (value >= 1e4) return value.toFixed(0);
  return value.toFixed(1);
}

// A summary as "median (min–max)".
function cell(summary, unit) {
  if (!summary) return '—';
  return `${fixed(summary.median)} ${unit} (${fixed(summary.min)}–${fixed(summary.max)})`;
}

// ns per call -> calls per second (the spread turns round).
function throughput(summary) {
  return { median: 1e9 / summary.median, min: 1e9 / summary.max, max: 1e9 / summary.min };
}

function render(header, rows) {
  const all = [header, ...rows];
  const widths = header.map((_, i) => Math.max(...all.map((row) => String(row[i]).length)));
  const line = (row) => row.map((text, i) => String(text).padEnd(widths[i])).join('  ').trimEnd();
  return [line(header), widths.map((w) => '-'.repeat(w)).join('  '), ...rows.map(line)].join('\n');
}

module.exports = { cell, throughput, render };
