'use strict';
// TypeScript for C types, as the front end converts values of them: what a
// function parameter takes, what a result, a field or a callback argument
// gives. Records and enums get names of their own (an interface, a union
// of the enum's values), given out by `Names`.

const { valueBody, argumentBody, wrap } = require('./record-values');

const RESERVED = new Set(`break case catch class const continue debugger default delete do else enum export extends
false finally for function if import in instanceof new null return super switch this throw true try typeof var void
while with yield let static implements interface package private protected public await any boolean number string
symbol never unknown object undefined arguments eval`.split(/\s+/));

const isRecord = (type) => type.kind === 'struct' || type.kind === 'union';

// The TypeScript names given to the named records and enums of a scope:
// a record's or enum's tag, else its first typedef name; names TypeScript
// reserves or that are taken get a `_` appended.
class Names {
  constructor(scope, reserved = []) {
    this.byType = new Map();
    this.taken = new Set(reserved);
    this.typedefNames = new Map(); // type -> [typedef names]
    for (const [name, type] of scope.typedefs) {
      if (!this.typedefNames.has(type)) this.typedefNames.set(type, []);
      this.typedefNames.get(type).push(name);
    }
  }

  // The name of a record or enum type, or undefined for an anonymous one
  // that no typedef names.
  of(type) {
    if (this.byType.has(type)) return this.byType.get(type);
    const base = type.tag ?? this.typedefNames.get(type)?.[0];
    let name;
    if (base !== undefined) {
      name = base;
      while (this.taken.has(name) || RESERVED.has(name)) name += '_';
      this.taken.add(name);
    }
    this.byType.set(type, name);
    return name;
  }
}

// A parameter name TypeScript accepts, unique among `used`.
function parameterName(name, index, used) {
  let out = name && /^[A-Za-z_$][\w$]*$/.test(name) ? name : `arg${index}`;
  if (RESERVED.has(out)) out += '_';
  while (used.has(out)) out += '_';
  used.add(out);
  return out;
}

const textTarget = (type) => type.kind === 'pointer' && type.targetConst && type.target.kind === 'int' && type.target.text;

// What values of C types are in TypeScript. `names` gives records and
// enums their names and `onNamed(type)` hears of each one named, so that
// their declarations get written; `onValue(type)` of each named record
// passed by value, whose Value and Argument types (record-values.js) get
// written as `name.Value` and `name.Argument`.
class TypeText {
  // `memberDocs`: record type -> Map member name -> comment.
  constructor(names, onNamed, memberDocs = new Map(), onValue = () => {}) {
    this.names = names;
    this.onNamed = onNamed;
    this.memberDocs = memberDocs;
    this.onValue = onValue;
  }

  // A record by value: `which` is 'Value' (read) or 'Argument' (written).
  // A record without a name has its object type written out.
  recordValue(type, which) {
    if (!type.complete) return 'never';
    const name = this.named(type);
    if (name !== undefined) {
      this.onValue(type);
      return `${name}.${which}`;
    }
    return which === 'Value' ? valueBody(this, type, '  ') : argumentBody(this, type, '  ');
  }

  named(type) {
    const name = this.names.of(type);
    if (name !== undefined) this.onNamed(type);
    return name;
  }

  // What reading a value of `type` gives (results, fields, callback
  // arguments).
  read(type) {
    switch (type.kind) {
      case 'void': return 'void';
      case 'bool': return 'boolean';
      case 'int': return type.bits > 32 ? 'bigint' : 'number';
      case 'float': return 'number';
      case 'enum': return this.named(type) ?? 'number';
      case 'complex': return 'never';
      case 'pointer':
        if (textTarget(type)) return 'string | null';
        return 'Pointer | null';
      case 'array': return `ArrayMemory<${this.read(type.element)}>`;
      case 'struct': case 'union':
        return this.named(type) ?? this.recordBody(type);
      default: return 'unknown';
    }
  }

  // What a parameter (or a write of memory, or a callback's result) takes.
  write(type) {
    switch (type.kind) {
      case 'void': return 'void';
      case 'bool': return 'boolean';
      case 'int': return type.bits > 32 ? 'bigint | number' : 'number';
      case 'float': return 'number';
      case 'enum': return this.named(type) ?? 'number';
      case 'complex': return 'never';
      case 'pointer': {
        if (type.target.kind === 'function') return `${this.callback(type.target)} | Callback | Pointer | null`;
        if (textTarget(type)) return 'string | PointerLike';
        return 'PointerLike';
      }
      case 'array': return `ArrayMemory<${this.read(type.element)}> | readonly ${wrap(this.write(type.element))}[]`;
      case 'struct': case 'union': return this.recordValue(type, 'Argument');
      default: return 'unknown';
    }
  }

  // What a function returns or a callback is given: a record by value is
  // a plain object (its Value), anything else reads as `read` says.
  given(type) {
    return isRecord(type) ? this.recordValue(type, 'Value') : this.read(type);
  }

  // A JavaScript function a C function type calls.
  callback(fn) {
    const used = new Set();
    const params = fn.params.map((p, i) => `${parameterName(p.name, i, used)}: ${this.given(p.type)}`);
    const result = fn.result.kind === 'void' ? 'void' : this.write(fn.result);
    return `((${params.join(', ')}) => ${result})`;
  }

  // The call signature of a declared function.
  signature(fn) {
    const used = new Set();
    const params = fn.params.map((p, i) => `${parameterName(p.name, i, used)}: ${this.write(p.type)}`);
    return `(${params.join(', ')}) => ${this.given(fn.result)}`;
  }

  // What a variable's property reads (see memory/variable.js): a const one
  // its value, an aggregate a view, a pointer a Pointer (char * too), an
  // array of unknown length a Pointer to its first element.
  variable(type, constQual) {
    if (type.kind === 'array' && type.length === undefined) return 'Pointer';
    if (isRecord(type) && !type.complete) return 'Pointer';
    if (type.kind === 'pointer') return 'Pointer | null';
    if (constQual && isRecord(type)) return this.read(type);
    return this.read(type);
  }

  // The members of a record's interface: a field that reads as it is
  // written is a property; otherwise a getter and a setter.
  // Nested records without a name of their own take the docs of the one
  // they are written in (`docs`).
  members(record, indent = '  ', docs = this.memberDocs.get(record)) {
    const lines = [];
    for (const field of record.fields) {
      if (!field.name) {
        // An anonymous member: its members are reached by their names.
        if (isRecord(field.type)) lines.push(...this.members(field.type, indent, docs));
        continue;
      }
      const doc = docs?.get(field.name);
      if (doc) lines.push(docComment(doc, indent).trimEnd());
      const name = /^[A-Za-z_$][\w$]*$/.test(field.name) ? field.name : JSON.stringify(field.name);
      const read = this.read(field.type);
      const write = isRecord(field.type) || field.type.kind === 'array' || field.type.kind === 'complex'
        ? undefined : this.write(field.type);
      if (write === undefined) lines.push(`${indent}readonly ${name}: ${read};`);
      else if (write === read) lines.push(`${indent}${name}: ${read};`);
      else lines.push(`${indent}get ${name}(): ${read};`, `${indent}set ${name}(value: ${write});`);
    }
    return lines;
  }

  recordBody(record) {
    if (!record.complete) return 'RecordMemory';
    return `{\n${this.members(record, '    ').join('\n')}\n  }`;
  }
}

// A literal type of a constant's value.
function literalType(value) {
  if (typeof value === 'string') return JSON.stringify(value);
  if (typeof value === 'bigint') return `${value}n`;
  if (typeof value === 'number' && Number.isFinite(value)) return Object.is(value, -0) ? '0' : String(value);
  return 'number';
}

// A doc comment of C comment text.
function docComment(text, indent = '') {
  if (!text) return '';
  const lines = text.replace(/\*\//g, '*\\/').split('\n');
  if (lines.length === 1) return `${indent}/** ${lines[0]} */\n`;
  return `${indent}/**\n${lines.map((line) => `${indent} *${line ? ` ${line}` : ''}`).join('\n')}\n${indent} */\n`;
}

module.exports = { Names, TypeText, literalType, docComment, parameterName, isRecord, RESERVED };
