'use strict';
// TypeScript for records passed by value, as the front end's record codec
// (lib/memory/codec-records.js) converts them:
//   Value     what a function returns and a callback is given: a plain
//             object with every field, nested records as such objects,
//             arrays as arrays; a union with every member at once, its
//             own pointer members as Pointers (only one holds a valid
//             value, so none is read as a string);
//   Argument  what a function takes and a callback returns: memory of the
//             record's type (alloc, view), or an object with every field
//             (a missing one is a TypeError, not a zero), arrays as
//             memory of theirs or arrays (a char array as a string too);
//             a union's object holds exactly one of its members.
// Flexible array members are in neither; the fields of anonymous members
// stand among the record's own. `text` is the TypeText of the module: its
// read and write give the other types, and recordValue a record's.

const wrap = (text) => (/[|&]/.test(text) ? `(${text})` : text);
const isRecord = (type) => type.kind === 'struct' || type.kind === 'union';
const isFlexible = (field) => field.type.kind === 'array' && field.type.length === undefined;
const key = (name) => (/^[A-Za-z_$][\w$]*$/.test(name) ? name : JSON.stringify(name));

// The Value of a value of `type`; `raw`: a pointer is a Pointer, as a
// union's member is.
function valueOf(text, type, raw = false) {
  if (isRecord(type)) return text.recordValue(type, 'Value');
  if (type.kind === 'array') return `${wrap(valueOf(text, type.element))}[]`;
  if (raw && type.kind === 'pointer') return 'Pointer | null';
  return text.read(type);
}

function argumentOf(text, type) {
  if (isRecord(type)) return text.recordValue(type, 'Argument');
  if (type.kind === 'array') {
    const chars = type.element.kind === 'int' && type.element.text ? 'string | ' : '';
    return `${chars}ArrayMemory<${text.read(type.element)}> | readonly ${wrap(argumentOf(text, type.element))}[]`;
  }
  return text.write(type);
}

// The properties of a record's Value, one `name: type;` each.
function valueFields(text, record) {
  const raw = record.kind === 'union';
  return record.fields.filter((field) => !isFlexible(field)).flatMap((field) => (field.name === null
    ? valueFields(text, field.type)
    : [`${key(field.name)}: ${valueOf(text, field.type, raw)};`]));
}

// The object type of a record's Value.
function valueBody(text, record, indent) {
  const fields = valueFields(text, record);
  return fields.length ? `{\n${fields.map((f) => `${indent}  ${f}`).join('\n')}\n${indent}}` : '{}';
}

// Every name a union's object may hold (its members', and those of its
// anonymous members).
function memberNames(record) {
  return record.fields.flatMap((field) => (field.name === null ? memberNames(field.type) : [field.name]));
}

// The objects a record's Argument may be, as { own, groups }: the
// properties it must have, and groups of alternatives (each such a shape
// in turn) of which it holds exactly one per group: a union is one group,
// and a struct has one for each anonymous union among its members.
function argumentShape(text, record) {
  if (record.kind === 'union') {
    const alternatives = record.fields.flatMap((field) => {
      if (field.name !== null) return [{ own: [[field.name, argumentOf(text, field.type)]], groups: [] }];
      const inner = argumentShape(text, field.type);
      // An anonymous union's members are this union's own.
      return field.type.kind === 'union' ? inner.groups[0] : [inner];
    });
    // The other members' names are `never`, so that an object naming two
    // is refused.
    const names = memberNames(record);
    for (const alternative of alternatives) {
      const mine = new Set(alternative.own.map(([name]) => name));
      alternative.others = names.filter((name) => !mine.has(name));
    }
    return { own: [], groups: [alternatives] };
  }
  const shape = { own: [], groups: [] };
  for (const field of record.fields) {
    if (isFlexible(field)) continue;
    if (field.name !== null) {
      shape.own.push([field.name, argumentOf(text, field.type)]);
      continue;
    }
    const inner = argumentShape(text, field.type);
    shape.own.push(...inner.own);
    shape.groups.push(...inner.groups);
  }
  return shape;
}

// The type text of a shape of argumentShape.
function shapeText({ own, groups, others = [] }, indent) {
  const lines = [...own.map(([name, type]) => `${key(name)}: ${type};`), ...others.map((name) => `${key(name)}?: never;`)];
  const parts = [];
  if (lines.length || groups.length === 0) parts.push(lines.length ? `{\n${lines.map((l) => `${indent}  ${l}`).join('\n')}\n${indent}}` : '{}');
  for (const group of groups) parts.push(`(${group.map((alternative) => shapeText(alternative, indent)).join(' | ')})`);
  return parts.length === 1 && groups.length === 1 && lines.length === 0 ? parts[0].slice(1, -1) : parts.join(' & ');
}

// The object types a record's Argument may be (its memory aside).
function argumentBody(text, record, indent) {
  return shapeText(argumentShape(text, record), indent);
}

module.exports = { valueOf, argumentOf, valueBody, argumentBody, wrap };
