'use strict';
// The parser's rules for attributes: GNU `__attribute__((...))`, C2x
// `[[...]]` and Windows `__declspec(...)`, wherever a header may put them
// (mixed into Parser in grammar.js; `this` is the parser), and asm labels.
// What each attribute does here is in one table, ATTRIBUTES.
const { describeToken } = require('./tokens');
const { parseConstant } = require('./constants');

// Every attribute the parser knows, by its name without the `__` around
// it, to what it does with it:
//   'ignored'   it changes neither the layout of a type nor how a function
//               is called: warnings, optimisation hints, linkage, symbol
//               visibility, checks of arguments;
//   'honoured'  packed, aligned (and __declspec's align), mode: read and
//               applied (see `attributes`);
//   a function  of the platform, giving 'ignored' or why it is refused;
//   a string    it changes layout or calls in a way not modelled: the
//               SyntaxError says so, naming it.
// A name not in the table is refused too: its effect is not known.
const IGNORED = [
  // checks and warnings
  'nonnull', 'nonnull_if_nonzero', 'format', 'format_arg', 'sentinel', 'warn_unused_result', 'nodiscard',
  'deprecated', 'unavailable', 'warning', 'error', 'access', 'fd_arg', 'fd_arg_read', 'fd_arg_write',
  'null_terminated_string_arg', 'returns_nonnull', 'alloc_size', 'alloc_align', 'assume_aligned',
  'warn_if_not_aligned', 'tainted_args', 'counted_by', 'nonstring', 'designated_init', 'unused',
  'maybe_unused', 'used', 'fallthrough', 'noreturn', 'returns_twice', 'malloc', 'pure', 'const',
  'nothrow', 'leaf', 'reproducible', 'unsequenced',
  // optimisation and code generation inside the callee
  'cold', 'hot', 'always_inline', 'gnu_inline', 'noinline', 'artificial', 'flatten', 'noclone', 'noipa',
  'no_instrument_function', 'no_profile_instrument_function', 'no_sanitize', 'no_sanitize_address',
  'no_sanitize_thread', 'no_sanitize_undefined', 'no_address_safety_analysis', 'no_split_stack',
  'no_stack_protector', 'stack_protect', 'optimize', 'target', 'target_clones', 'nocf_check', 'noplt',
  'zero_call_used_regs', 'no_reorder', 'no_icf', 'strub', 'may_alias', 'cleanup', 'constructor',
  'destructor', 'expected_throw', 'no_dangling',
  // linkage and symbols: which symbol a name is stays the asm label's
  'visibility', 'weak', 'weakref', 'alias', 'ifunc', 'section', 'externally_visible', 'symver',
  'dllimport', 'dllexport', 'selectany', 'retain', 'copy', 'common', 'nocommon', 'noinit', 'persistent',
  'tls_model',
  // __declspec words of Windows headers that say nothing about layout
  'restrict', 'noalias', 'novtable', 'uuid', 'thread', 'safebuffers', 'allocator', 'property',
  'code_seg', 'empty_bases', 'guard',
  // conventions of 32-bit x86, which x86-64 gcc ignores (with a warning)
  'stdcall', 'cdecl', 'fastcall', 'thiscall', 'regparm', 'sseregparm', 'force_align_arg_pointer', 'naked',
];

const HONOURED = ['packed', 'aligned', 'align', 'mode'];

// Attributes that change layout or calls. ms_abi and sysv_abi are the
// default convention on their own target only.
const REFUSED = {
  vector_size: 'vector types are not supported',
  transparent_union: 'it changes how the union is passed',
  scalar_storage_order: 'it changes the byte order of members',
  ms_struct: 'it changes the layout of bit-fields and members',
  gcc_struct: 'it changes the layout of bit-fields and members',
  hardbool: 'it changes the values a bool holds',
  ms_abi: (platform) => (platform.os === 'win32' ? 'ignored' : 'it calls by the Windows x64 convention'),
  sysv_abi: (platform) => (platform.os === 'win32' ? 'it calls by the System V convention' : 'ignored'),
  interrupt: 'it is not called as a function',
  pcs: (platform) => (platform.arch === 'arm64' ? 'it changes the calling convention' : 'ignored'),
  aarch64_vector_pcs: (platform) => (platform.arch === 'arm64' ? 'it changes the calling convention' : 'ignored'),
};

const ATTRIBUTES = new Map([
  ...IGNORED.map((name) => [name, 'ignored']),
  ...HONOURED.map((name) => [name, 'honoured']),
  ...Object.entries(REFUSED),
]);

// The widths of the integer machine modes (`word` and `pointer` are 64-bit
// on every target we build for) and the floating ones we have.
const INTEGER_MODES = new Map([
  ['QI', 8], ['HI', 16], ['SI', 32], ['DI', 64], ['TI', 128], ['byte', 8], ['word', 64], ['pointer', 64],
  ['unwind_word', 64],
]);
const FLOAT_MODES = new Map([['SF', 'float'], ['DF', 'double']]);

// The target's biggest alignment: `aligned` with no argument.
const BIGGEST_ALIGNMENT = 16;

const isPowerOfTwo = (n) => n > 0n && (n & (n - 1n)) === 0n;

// The attributes of two places taken together (either may be null): the
// larger alignment, packed if either is, the later mode.
function mergeAttributes(a, b) {
  if (!a || !b) return a ?? b ?? null;
  const align = a.align === undefined ? b.align : Math.max(a.align, b.align ?? 0);
  return {
    packed: a.packed || b.packed, packedPos: a.packedPos ?? b.packedPos, align, mode: b.mode ?? a.mode, pos: a.pos,
  };
}

class AttributeRules {
  // Whether the next tokens begin attributes.
  atAttribute() {
    const token = this.peek();
    if (token.type === 'name') {
      return token.value === '__attribute__' || token.value === '__attribute' || token.value === '__declspec';
    }
    return this.is(token, '[') && this.is(this.peek(1), '[');
  }

  // Reads every attribute list at this point, wherever that is (before
  // and after specifiers, struct keywords and tags, record bodies,
  // declarators, pointers, parameters, enumerators): packed and aligned
  // matter to records, members and typedefs, which the caller applies;
  // elsewhere it passes them over. Returns
  // { packed, packedPos, align, mode, pos } with what the honoured ones
  // said (align: the largest `aligned` given, or undefined; mode: { mode,
  // pos }), or null when there were none.
  attributes() {
    let found = null;
    while (this.atAttribute()) {
      found ??= { packed: false, packedPos: undefined, align: undefined, mode: undefined, pos: this.peek().pos };
      const token = this.next();
      if (token.value === '[') {
        this.next();
        this.attributeList(found, ']', { scoped: true });
        this.expect(']', "']]' after attributes");
        this.expect(']', "']]' after attributes");
      } else if (token.value === '__declspec') {
        this.expect('(', "'(' after __declspec");
        this.attributeList(found, ')', { spaced: true });
        this.expect(')');
      } else {
        this.expect('(', "'((' after __attribute__");
        this.expect('(', "'((' after __attribute__");
        this.attributeList(found, ')', {});
        this.expect(')');
        this.expect(')');
      }
    }
    return found;
  }

  // Attributes separated by commas (by spaces in __declspec: `spaced`) up
  // to `close`; C2x ones may have a vendor (`gnu::`: `scoped`).
  attributeList(found, close, { scoped = false, spaced = false }) {
    while (!this.is(this.peek(), close)) {
      if (this.accept(',')) continue;
      const token = this.next();
      if (token.type !== 'name') this.raise(token.pos, `expected an attribute name, got ${describeToken(token)}`);
      let spelled = token.value;
      if (scoped && this.is(this.peek(), ':') && this.is(this.peek(1), ':')) {
        this.next();
        this.next();
        const inner = this.next();
        if (inner.type !== 'name') this.raise(inner.pos, `expected an attribute name, got ${describeToken(inner)}`);
        const vendor = spelled.replace(/^__(.*)__$/, '$1');
        spelled = `${spelled}::${inner.value}`;
        // Attributes of other compilers (clang::, msvc::) mean nothing to gcc.
        if (vendor !== 'gnu') {
          if (this.is(this.peek(), '(')) this.skipBalanced();
          continue;
        }
        this.attribute(inner.value, spelled, token.pos, found);
      } else {
        this.attribute(spelled, spelled, token.pos, found);
      }
      if (!spaced && !this.is(this.peek(), close)) this.expect(',', `',' or '${close}' after an attribute`);
    }
  }

  // One attribute `word` (spelled `spelled`, at `pos`), with its arguments.
  attribute(word, spelled, pos, found) {
    const name = word.replace(/^__(.*)__$/, '$1');
    let effect = ATTRIBUTES.get(name);
    if (typeof effect === 'function') effect = effect(this.platform);
    if (effect === undefined) this.raise(pos, `attribute '${spelled}' is not supported: its effect on layout and calls is not known`);
    if (effect !== 'ignored' && effect !== 'honoured') this.raise(pos, `attribute '${spelled}' is not supported: ${effect}`);
    if (effect === 'ignored') {
      if (this.is(this.peek(), '(')) this.skipBalanced();
      return;
    }
    if (name === 'packed') {
      found.packed = true;
      found.packedPos ??= pos;
    } else if (name === 'aligned' || name === 'align') {
      const align = this.alignArgument(spelled, pos);
      found.align = Math.max(found.align ?? 0, align);
    } else {
      found.mode = this.modeArgument(pos);
    }
  }

  // `aligned(N)`, or `aligned` alone (the biggest alignment).
  alignArgument(spelled, pos) {
    if (!this.accept('(')) return BIGGEST_ALIGNMENT;
    this.enter(pos);
    const at = this.peek().pos;
    const { value } = this.arithmetic.evaluate(parseConstant(this));
    this.leave();
    this.expect(')');
    if (!isPowerOfTwo(value) || value > 2n ** 28n) this.raise(at, `'${spelled}' needs a power of two up to 2^28, got ${value}`);
    return Number(value);
  }

  modeArgument(pos) {
    this.expect('(', "'(' after mode");
    const token = this.next();
    if (token.type !== 'name') this.raise(token.pos, `expected a machine mode, got ${describeToken(token)}`);
    this.expect(')');
    const mode = token.value.replace(/^__(.*)__$/, '$1');
    if (!INTEGER_MODES.has(mode) && !FLOAT_MODES.has(mode)) this.raise(token.pos, `mode '${token.value}' is not supported`);
    return { mode, pos: token.pos ?? pos };
  }

  // `type` as a `mode` attribute makes it: an integer of the mode's width
  // with the same signedness, or float/double.
  applyMode(type, { mode, pos }) {
    if (FLOAT_MODES.has(mode)) {
      if (type.kind !== 'float') this.raise(pos, `mode '${mode}' applies to floating types only, not to '${type.name}'`);
      return this.builtins.get(FLOAT_MODES.get(mode));
    }
    if (type.kind !== 'int' && type.kind !== 'enum') this.raise(pos, `mode '${mode}' applies to integer types only, not to '${type.name}'`);
    const signed = type.kind === 'enum' ? type.base.signed : type.signed;
    const bits = INTEGER_MODES.get(mode);
    if (bits === 128) {
      const wide = this.builtins.get(signed ? '__int128' : 'unsigned __int128');
      if (wide === undefined) this.raise(pos, `mode '${mode}' needs 128-bit integers`);
      return wide;
    }
    return this.builtins.get(`${signed ? '' : 'u'}int${bits}_t`);
  }

  // `_Alignas(N)` or `_Alignas(type)`: the alignment it asks for.
  alignas() {
    const token = this.next();
    this.expect('(', `'(' after '${token.value}'`);
    this.enter(token.pos);
    let align;
    if (this.startsType(this.peek())) {
      const type = this.typeName();
      if (type.align === undefined) this.raise(token.pos, `${token.value} of incomplete type '${type.name}'`);
      align = type.align;
    } else {
      const at = this.peek().pos;
      const { value } = this.arithmetic.evaluate(parseConstant(this));
      if (value !== 0n && (!isPowerOfTwo(value) || value > 2n ** 28n)) this.raise(at, `${token.value} needs a power of two, got ${value}`);
      align = Number(value);
    }
    this.leave();
    this.expect(')');
    return align;
  }

  // An asm label, `__asm__("name")` (adjacent strings join): the symbol
  // the declared name stands for, or undefined when there is none.
  asmLabel() {
    const token = this.peek();
    if (token.type !== 'name' || !['__asm__', '__asm', 'asm'].includes(token.value)) return undefined;
    this.next();
    this.expect('(', `'(' after '${token.value}'`);
    let label = '';
    do {
      const part = this.next();
      if (part.type !== 'string') this.raise(part.pos, `expected the symbol's name as a string, got ${describeToken(part)}`);
      label += part.text;
    } while (this.peek().type === 'string');
    this.expect(')', "')' after the asm label");
    if (label === '') this.raise(token.pos, 'an asm label names no symbol');
    return label;
  }
}

module.exports = { AttributeRules, ATTRIBUTES, BIGGEST_ALIGNMENT, mergeAttributes };
