'use strict';
// The real libraries `vantrel generate` is checked on: for each, the header
// of test/support/real-headers.js whose package holds it, the header named
// to the command, its --only filter, one real call through the generated
// module (`check(module, t)` asserts what it returns), and a strict
// TypeScript program against the module's .d.ts with a call whose argument
// has the wrong type (`wrong`).
const assert = require('node:assert/strict');
const nodeZlib = require('node:zlib');
const crypto = require('node:crypto');
const { HEADERS } = require('./real-headers');

const headerFlags = (name) => HEADERS.find((h) => h.name === name).cflags();

const ZLIB_ONLY = '/^(?:z_|Z_|zlib|ZLIB|deflate|inflate|crc32|adler32|compress|uncompress|gz|get_crc_table|MAX_(?:WBITS|MEM_LEVEL))/';

// The CRC-32 of "hello, world": node:zlib's where it has one (Node 22.2 and later).
const HELLO = Buffer.from('hello, world');
const helloCrc = typeof nodeZlib.crc32 === 'function' ? nodeZlib.crc32(HELLO) : 0xffab723a;

const MODULES = [
  {
    name: 'zlib',
    header: 'zlib.h',
    package: 'zlib.h',
    library: 'libz.so.1',
    only: [ZLIB_ONLY],
    uses: ['crc32', 'zlibVersion', 'deflateInit_', 'z_stream'],
    check({ open, constants }) {
      const lib = open();
      assert.equal(Number(lib.crc32(0, HELLO, HELLO.length)), helloCrc);
      assert.equal(lib.zlibVersion(), constants.ZLIB_VERSION);
    },
    ts: `const lib = open();
const crc: bigint = lib.crc32(0, new Uint8Array(4), 4);
const version: string | null = lib.zlibVersion();
const z: z_stream = alloc('z_stream');
const avail: number = z.avail_in;
const ok: 0 = constants.Z_OK;
const later: Promise<bigint> = lib.crc32.async(0n, null, 0);`,
    imports: 'open, alloc, constants, type z_stream',
    wrong: "open().crc32(0, null, 'four');",
  },
  {
    name: 'sqlite3',
    header: 'sqlite3.h',
    package: 'sqlite3.h',
    library: 'libsqlite3.so.0',
    only: ['sqlite3', 'SQLITE'],
    uses: ['sqlite3_open', 'sqlite3_prepare_v2', 'sqlite3_step', 'sqlite3_column_int', 'sqlite3_exec'],
    check({ open, constants, declarations }) {
      const lib = open();
      const db = declarations.alloc('sqlite3 *');
      assert.equal(lib.sqlite3_open(':memory:', db), constants.SQLITE_OK);
      try {
        const stmt = declarations.alloc('sqlite3_stmt *');
        assert.equal(lib.sqlite3_prepare_v2(db.value, 'select 6 * 7, sqlite_version()', -1, stmt, null), constants.SQLITE_OK);
        assert.equal(lib.sqlite3_step(stmt.value), constants.SQLITE_ROW);
        assert.equal(lib.sqlite3_column_int(stmt.value, 0), 42);
        assert.equal(lib.sqlite3_column_text(stmt.value, 1), constants.SQLITE_VERSION);
        // A variable: `extern const char sqlite3_version[];`.
        assert.equal(lib.sqlite3_version.readString(), constants.SQLITE_VERSION);
        assert.equal(lib.sqlite3_finalize(stmt.value), constants.SQLITE_OK);
      } finally {
        lib.sqlite3_close(db.value);
      }
    },
    ts: `const lib = open();
const version: string | null = lib.sqlite3_libversion();
const rc: number = lib.sqlite3_open(':memory:', null);
lib.sqlite3_exec(null, 'select 1', (data, count, values, names) => 0, null, null);
const row: 100 = constants.SQLITE_ROW;
const text: string = lib.sqlite3_version.readString();
const later: Promise<number> = lib.sqlite3_close.async(null);`,
    imports: 'open, constants',
    wrong: 'open().sqlite3_exec(null, 42, null, null, null);',
  },
  {
    name: 'expat',
    header: 'expat.h',
    package: 'expat.h',
    library: 'libexpat.so.1',
    only: ['XML_', '/^XML/'],
    uses: ['XML_ParserCreate', 'XML_SetElementHandler', 'XML_Parse', 'XML_StartElementHandler'],
    check({ open, declarations, constants }) {
      const lib = open();
      const parser = lib.XML_ParserCreate(null);
      const seen = [];
      const start = declarations.callback('XML_StartElementHandler', (data, name) => seen.push(`<${name}>`));
      const end = declarations.callback('XML_EndElementHandler', (data, name) => seen.push(`</${name}>`));
      try {
        lib.XML_SetElementHandler(parser, start, end);
        const xml = '<a><b x="1"/><c/></a>';
        assert.equal(lib.XML_Parse(parser, xml, Buffer.byteLength(xml), 1), constants.XML_STATUS_OK ?? 1);
        assert.deepEqual(seen, ['<a>', '<b>', '</b>', '<c>', '</c>', '</a>']);
      } finally {
        lib.XML_ParserFree(parser);
        start.release();
        end.release();
      }
    },
    ts: `const lib = open();
const parser: Pointer | null = lib.XML_ParserCreate(null);
lib.XML_SetElementHandler(parser, (data, name, attributes) => {}, null);
const status: number = lib.XML_Parse(parser, '<a/>', 4, 1);
const major: number = constants.XML_MAJOR_VERSION;`,
    imports: 'open, constants',
    wrong: "open().XML_Parse(null, '<a/>', '4', 1);",
  },
  {
    name: 'lzma',
    header: 'lzma.h',
    package: 'lzma.h',
    library: 'liblzma.so.5',
    only: ['lzma_', 'LZMA_'],
    uses: ['lzma_easy_buffer_encode', 'lzma_stream_buffer_decode', 'lzma_stream', 'lzma_check'],
    check({ open, declarations, lzma_check, lzma_ret }) {
      const lib = open();
      const input = Buffer.from('lzma round trip '.repeat(64));
      const packed = Buffer.alloc(input.length + 256);
      const packedSize = declarations.alloc('size_t');
      assert.equal(lib.lzma_easy_buffer_encode(6, lzma_check.LZMA_CHECK_CRC64, null, input, input.length,
        packed, packedSize, packed.length), lzma_ret.LZMA_OK);
      assert.ok(packedSize.value < BigInt(input.length));
      const memlimit = declarations.alloc('uint64_t');
      memlimit.value = 1n << 26n;
      const inPos = declarations.alloc('size_t');
      const outPos = declarations.alloc('size_t');
      const output = Buffer.alloc(input.length);
      assert.equal(lib.lzma_stream_buffer_decode(memlimit, 0, null, packed, inPos, packedSize.value,
        output, outPos, output.length), lzma_ret.LZMA_OK);
      assert.equal(outPos.value, BigInt(input.length));
      assert.deepEqual(output, input);
    },
    ts: `const lib = open();
const ret: lzma_ret = lib.lzma_easy_buffer_encode(6, lzma_check.LZMA_CHECK_CRC64, null, null, 0, null, null, 0);
const version: string | null = lib.lzma_version_string();
const stream: lzma_stream = alloc('lzma_stream');
const avail: bigint = stream.avail_in;
const ok: 0 = lzma_ret.LZMA_OK;`,
    imports: 'open, alloc, lzma_check, lzma_ret, type lzma_stream',
    wrong: "open().lzma_easy_buffer_encode(6, 'crc64', null, null, 0, null, null, 0);",
  },
  {
    name: 'libcrypto',
    header: 'openssl/evp.h',
    package: 'openssl/evp.h',
    library: 'libcrypto.so.3',
    only: ['EVP_', 'OPENSSL_', 'OpenSSL_'],
    uses: ['EVP_Digest', 'EVP_sha256', 'EVP_MD_CTX_new', 'EVP_DigestUpdate'],
    check({ open }) {
      const lib = open();
      const data = Buffer.from('a digest through a generated module');
      const md = Buffer.alloc(32);
      assert.equal(lib.EVP_Digest(data, data.length, md, null, lib.EVP_sha256(), null), 1);
      assert.equal(md.toString('hex'), crypto.createHash('sha256').update(data).digest('hex'));
    },
    ts: `const lib = open();
const md: Pointer | null = lib.EVP_sha256();
const ok: number = lib.EVP_Digest(new Uint8Array(1), 1, new Uint8Array(32), null, md, null);
const ctx: Pointer | null = lib.EVP_MD_CTX_new();
const max: 64 = constants.EVP_MAX_MD_SIZE;`,
    imports: 'open, constants',
    wrong: 'open().EVP_Digest(new Uint8Array(1), 1, new Uint8Array(32), null, 256, null);',
  },
  {
    name: 'libxml2',
    header: 'libxml/parser.h',
    package: 'libxml2',
    // Its headers are under a directory of their own, which pkg-config names.
    includes: () => headerFlags('libxml2').filter((f) => f.startsWith('-I')).map((f) => f.slice(2)),
    library: 'libxml2.so.2',
    only: ['xml', 'XML_', 'LIBXML_'],
    uses: ['xmlReadMemory', 'xmlDocGetRootElement', 'xmlFreeDoc', 'xmlNode'],
    check({ open, view }) {
      const lib = open();
      const text = '<catalog><book/><book/></catalog>';
      const doc = lib.xmlReadMemory(text, text.length, 'memory.xml', null, 0);
      assert.ok(doc !== null);
      try {
        const root = view(lib.xmlDocGetRootElement(doc), 'xmlNode');
        assert.equal(root.name, 'catalog');
        assert.equal(Number(lib.xmlChildElementCount(root.self ?? lib.xmlDocGetRootElement(doc))), 2);
      } finally {
        lib.xmlFreeDoc(doc);
      }
    },
    ts: `const lib = open();
const doc: Pointer | null = lib.xmlReadMemory('<a/>', 4, null, null, 0);
const root: xmlNode = view(lib.xmlDocGetRootElement(doc)!, 'xmlNode');
const name: string | null = root.name;
lib.xmlFreeDoc(doc);`,
    imports: 'open, view, type xmlNode',
    wrong: "open().xmlReadMemory('<a/>', '4', null, null, 0);",
  },
  {
    name: 'libyaml',
    header: 'yaml.h',
    package: 'yaml.h',
    library: 'libyaml-0.so.2',
    only: ['yaml_', 'YAML_'],
    uses: ['yaml_parser_initialize', 'yaml_parser_parse', 'yaml_event_t', 'yaml_event_type_t'],
    check({ open, alloc, declarations, yaml_event_type_e: types }) {
      const lib = open();
      const parser = alloc('yaml_parser_t');
      const event = alloc('yaml_event_t');
      assert.equal(lib.yaml_parser_initialize(parser), 1);
      const input = Buffer.from('name: vantrel\nlist: [1, 2]\n');
      const seen = [];
      try {
        lib.yaml_parser_set_input_string(parser, input, input.length);
        for (;;) {
          assert.equal(lib.yaml_parser_parse(parser, event), 1);
          const type = event.type;
          if (type === types.YAML_SCALAR_EVENT) {
            const scalar = event.data.scalar;
            seen.push(scalar.value.readString(Number(scalar.length)));
          }
          lib.yaml_event_delete(event);
          if (type === types.YAML_STREAM_END_EVENT) break;
        }
      } finally {
        lib.yaml_parser_delete(parser);
      }
      assert.deepEqual(seen, ['name', 'vantrel', 'list', '1', '2']);
      assert.ok(declarations.sizeof('yaml_parser_t') > 0);
    },
    ts: `const lib = open();
const parser: yaml_parser_s = alloc('yaml_parser_t');
const ok: number = lib.yaml_parser_initialize(parser);
const event: yaml_event_s = alloc('yaml_event_t');
const done: boolean = event.type === yaml_event_type_e.YAML_STREAM_END_EVENT;`,
    imports: 'open, alloc, yaml_event_type_e, type yaml_parser_s, type yaml_event_s',
    wrong: "open().yaml_parser_set_input_string(null, null, 'ten');",
  },
];

module.exports = { MODULES };
