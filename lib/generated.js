'use strict';
// Functions compiled from generated source (callers written out per
// arity, closure runners, record readers). Each gets source of its own, a
// serial number in a leading comment: V8 reuses a function compiled from
// the same source together with its type feedback, so two callers of one
// shape would share their call sites, which then see both callers' codecs
// and stop being inlined (Node 26's V8 does this; it doubled a call's cost).
// The serial numbers of a copy of this module (a second copy of the front
// end in one process) start apart from another copy's by a random stamp.
// `source`, where given, names the code in stack traces and profiles (a
// sourceURL, which ends at whitespace: spaces become underscores), as
// `vantrel:` and what it is, e.g. "vantrel:strlen_size_t_(const_char_*)".
const stamp = Math.random().toString(36).slice(2);
let serial = 0;

function compile(params, body, source) {
  serial += 1;
  const url = source === undefined ? '' : `\n//# sourceURL=vantrel:${source.replace(/\s+/g, '_')}`;
  // eslint-disable-next-line no-new-func
  return new Function(...params, `// generated ${stamp}-${serial}\n${body}${url}`);
}

module.exports = { compile };
