// Types of vantrel's front end: declare C, open libraries, call, and work
// with memory and pointers. Symbol.dispose comes from the disposable lib,
// referenced here so that a project without @types/node (or with a lib
// list that leaves it out) compiles these types as they are.
/// <reference lib="esnext.disposable" />

/** A C type as the declarations describe it (frozen, shared between sets). */
export type CType =
  | VoidType | IntType | FloatType | BoolType | PointerType | ArrayType
  | RecordType | EnumType | FunctionType;

export interface VoidType { readonly kind: 'void'; readonly name: 'void'; readonly size: undefined; readonly align: undefined }
export interface IntType {
  readonly kind: 'int';
  readonly name: string;
  readonly signed: boolean;
  readonly bits: 8 | 16 | 32 | 64;
  /** The character kind of C strings made of this type, if any. */
  readonly text: 'char' | 'char16' | 'wchar' | null;
  readonly size: number;
  readonly align: number;
}
export interface FloatType { readonly kind: 'float'; readonly name: string; readonly bits: 32 | 64; readonly size: number; readonly align: number }
export interface BoolType { readonly kind: 'bool'; readonly name: 'bool'; readonly size: 1; readonly align: 1 }
export interface PointerType {
  readonly kind: 'pointer';
  readonly name: string;
  readonly target: CType;
  /** `const T *`: a `const char *` result is a string, a `char *` one a Pointer. */
  readonly targetConst: boolean;
  readonly size: number;
  readonly align: number;
}
export interface ArrayType { readonly kind: 'array'; readonly name: string; readonly element: CType; readonly length: number | undefined; readonly size: number | undefined; readonly align: number }
/** name null: an anonymous struct or union member, whose fields are reached as the record's own. */
export interface Field {
  readonly name: string | null; readonly type: CType; readonly offset: number;
  /** A bit-field's first bit, from the record's, and its width. */
  readonly bitOffset?: number; readonly bitWidth?: number;
}
export interface RecordType {
  readonly kind: 'struct' | 'union';
  readonly name: string;
  readonly tag: string | null;
  readonly fields: readonly Field[];
  readonly complete: boolean;
  readonly packed: boolean;
  readonly size: number | undefined;
  readonly align: number | undefined;
}
export interface EnumType { readonly kind: 'enum'; readonly name: string; readonly tag: string | null; readonly base: IntType; readonly members: ReadonlyMap<string, number>; readonly size: number; readonly align: number }
export interface FunctionType {
  readonly kind: 'function';
  readonly name: string;
  readonly result: CType;
  readonly params: readonly { readonly name: string | null; readonly type: CType }[];
  readonly variadic: boolean;
  readonly size: undefined;
  readonly align: undefined;
}

/** A type: its C spelling ("struct timeval *", "int[4]") or a type object. */
export type TypeLike = string | CType;

/**
 * Memory that JavaScript owns (or a view of native memory): see alloc and
 * view. It stays on its thread: cloning it for postMessage throws a
 * DataCloneError (Node 22.10 and later); `toObject` gives a plain copy.
 */
export type Memory = RecordMemory | ArrayMemory | ValueMemory;
/** A struct or union: one property per field (records and arrays as views). */
export interface RecordMemory { [field: string]: any }
export interface ArrayMemory<T = any> extends Iterable<T> {
  readonly length: number;
  get(index: number): T;
  set(index: number, value: T): void;
  /** What JSON.stringify writes: the elements, as toObject copies them. */
  toJSON(): T[];
  /**
   * For arrays of numbers: a typed array over the same memory (what
   * Buffer.from and index access read); a TypeError for other elements.
   */
  readonly typed: TypedArrayOf<T>;
  /** For character arrays (`char[N]`, `wchar_t[N]`): the text up to the first NUL; setting writes it NUL-padded. */
  text: string;
}
/** The typed array over memory of elements read as T. */
export type TypedArrayOf<T> =
  [T] extends [bigint] ? BigInt64Array | BigUint64Array
    : [T] extends [number] ? Int8Array | Uint8Array | Int16Array | Uint16Array | Int32Array | Uint32Array | Float32Array | Float64Array
      : Int8Array | Uint8Array | Int16Array | Uint16Array | Int32Array | Uint32Array | Float32Array | Float64Array | BigInt64Array | BigUint64Array;
/** Memory of `count` scalars, as alloc and view give for a scalar type name. */
export type ScalarArrayMemory<T> = ArrayMemory<T>;
export interface ValueMemory<T = any> {
  value: T;
  /** What JSON.stringify writes: the value. */
  toJSON(): T;
}

/** Scalar type names that give Numbers. */
export type NumberName =
  | 'char' | 'signed char' | 'unsigned char' | 'short' | 'unsigned short' | 'int' | 'unsigned int' | 'unsigned'
  | 'int8_t' | 'uint8_t' | 'int16_t' | 'uint16_t' | 'int32_t' | 'uint32_t' | 'float' | 'double';
/** Scalar type names of 64-bit integers: BigInts (Numbers in a set declared with `{ bigint: false }`). */
export type BigIntName = 'long long' | 'unsigned long long' | 'int64_t' | 'uint64_t';
/** Type names that alloc and view type by themselves. */
export type ScalarName = NumberName | BigIntName | 'bool' | `${string}*`;
/**
 * What memory of a scalar type name holds; `Wide`: what 64-bit integers
 * read as (bigint, or number in a set declared with `{ bigint: false }`).
 */
export type ScalarValue<N extends string, Wide = bigint> =
  N extends NumberName ? number
    : N extends BigIntName ? Wide
      : N extends 'bool' ? boolean
        : N extends `${string}*` ? Pointer | string | null
          : unknown;

/**
 * What a pointer parameter takes; a pointer to C strings (`char **`,
 * `const char *const *`) also an array of strings, NULL-terminated for the
 * call (a null last element ends it; NULL is added otherwise).
 */
export type PointerLike = Pointer | null | ArrayBufferView | ArrayBuffer | Memory | readonly (string | null)[];

/**
 * An address with the type it points to. The null pointer is `null`. A
 * structured clone of a Pointer is an empty object: send its `address`.
 */
export class Pointer {
  /** `address` above 0; `target` a type object (names need declarations). */
  constructor(address: bigint | number, target?: CType);
  readonly address: bigint;
  /** The type pointed to; undefined for `void *`. */
  readonly target: CType | undefined;
  equals(other: Pointer | null): boolean;
  /** The address `bytes` further on; null at address 0. */
  offset(bytes: number | bigint): Pointer | null;
  cast(type: TypeLike): Pointer;
  read(type?: TypeLike): any;
  write(value: unknown, type?: TypeLike): void;
  /** The C string here, by the pointed type's width; `length` in characters. */
  readString(length?: number): string;
  /**
   * `count` elements of the pointed-to type here, or, for a pointer to
   * pointers (`const char **` gives strings), those before the first NULL.
   */
  readArray(count?: number): any[];
  /**
   * A Buffer (typed here as the Uint8Array it is) over `length` bytes
   * here, not copied: inside JavaScript memory a view of it (kept alive);
   * over native memory it keeps nothing alive.
   */
  bytes(length: number): Uint8Array;
  toString(): string;
  /**
   * For a Pointer to a function type: the function here, callable with that
   * signature (made once per address, type and owner). A TypeError for a
   * Pointer to anything else; cast an untyped one to the function type.
   * Its calls throw once the library it was read from is closed, or the
   * Callback it is released.
   */
  readonly fn: PointerFunction;
}

/** A function at a run-time address (`pointer.fn`): errno is read after every call. */
export interface PointerFunction extends DeclaredFunction {
  readonly errno: number;
  readonly async: Required<PoolErrno> & ((...args: any[]) => Promise<any>);
}

/**
 * A declared function bound to a library. Numbers for integers up to 32
 * bits, bigint for 64-bit ones (which also take safe-integer Numbers),
 * strings for `const char *` results, Pointer or null for other pointers,
 * plain objects for structs.
 */
export interface DeclaredFunction {
  (...args: any[]): any;
  readonly type: FunctionType;
  /** The function's address. */
  readonly pointer: Pointer;
  /**
   * errno after the last call of the function or of any of its variadic
   * forms, for functions opened with `errno`; a variadic form's is the same.
   */
  readonly errno?: number;
  /** Windows: GetLastError after the last call, as `errno`. */
  readonly lastError?: number;
  /**
   * For `...` functions: the function taking these extra argument types;
   * its calls set the function's `errno`. A function without `...` has
   * none at run time (`type.variadic` tells).
   */
  variadic(...types: TypeLike[]): DeclaredFunction;
  /**
   * The same call on libuv's worker pool: settles with the decoded result,
   * rejects on bad arguments before anything is queued. `errno` and
   * `lastError` are not updated by it (they belong to the pool thread);
   * its own `errno` and `lastError` give the pool thread's.
   */
  readonly async: PoolErrno & ((...args: any[]) => Promise<any>);
}

/**
 * For functions opened with `errno`: errno (and on Windows GetLastError) as
 * the pool thread left them right after the call of the function (or of any
 * of its variadic forms) that settled last, so read it straight after
 * awaiting that call.
 */
export interface PoolErrno {
  readonly errno?: number;
  readonly lastError?: number;
}

/** The Promise form of a function: the same call made on libuv's pool. */
export type AsyncForm<F> = F extends (...args: infer A) => infer R ? PoolErrno & ((...args: A) => Promise<R>) : never;

/**
 * A C-callable function pointer running a JavaScript function, made by
 * `declarations.callback(type, fn)`. It is a Pointer to its function type,
 * accepted wherever that function-pointer type is expected (parameters,
 * struct fields, memory). It lives while reachable, or until `release()`
 * or `Symbol.dispose`; calls already under way that were given it keep it
 * until they are done, but native code that kept it beyond such a call
 * must not call it after that. It stays
 * on its thread: cloning it for postMessage throws a DataCloneError (Node
 * 22.10 and later).
 */
export class Callback extends Pointer {
  private constructor();
  readonly target: FunctionType;
  readonly released: boolean;
  /**
   * Returns at once: calls passing it are refused from now on. Once no call
   * given it is under way, lets the JavaScript function go; the code is
   * freed by the next collection. Repeating it is harmless.
   */
  release(): void;
  [Symbol.dispose](): void;
}

/**
 * What a function-pointer parameter takes: a JavaScript function (a
 * closure for the duration of the call only), a Callback, a Pointer to a
 * function of the same type (or of one taking data pointers as untyped
 * memory or bytes, `const void *` for `const char *`), or null. Memory and
 * untyped Pointers are refused; an address becomes a function's through
 * `cast` to the function type.
 */
export type FunctionPointerLike = ((...args: any[]) => unknown) | Callback | Pointer | null;

export interface OpenOptions {
  /** Bind symbols when first called (RTLD_LAZY) instead of at once. */
  lazy?: boolean;
  /** Make the library's symbols available to libraries loaded later. */
  global?: boolean;
  /** Linux: the library resolves its own calls to itself first (RTLD_DEEPBIND). */
  deepBind?: boolean;
  /** Functions that read errno right after each call (true: all). */
  errno?: boolean | string[];
}

export interface LibraryMethods {
  /** The path open was given; null for the process. */
  readonly path: string | null;
  readonly closed: boolean;
  /** The address of a symbol (a variable, say), untyped; it casts by the declarations' type names. */
  symbol(name: string): Pointer;
  /**
   * Whether the library has the symbol `name` (a declared function, a
   * variable). A declared function it lacks still reads as a function,
   * which throws when called.
   */
  has(name: string): boolean;
  /** Calls under way finish first; the library is unloaded when the last returns. */
  close(): void;
  [Symbol.dispose](): void;
}

/**
 * An opened library: its declared functions as properties, each with its
 * Promise form, and its declared variables as properties that read and
 * write the library's object: a scalar's value, a pointer variable's
 * Pointer (or null), a view (Memory) of a record or array, a Pointer to the
 * first element of an array of unknown length; a const one reads as its
 * value and refuses writes. Give `Functions` as e.g.
 * `{ timezone: bigint; tzset: DeclaredFunction }` to type them.
 */
export type Library<Functions = Record<string, DeclaredFunction>> = LibraryMethods & {
  [K in keyof Functions]: Functions[K] extends (...args: any[]) => any
    ? Functions[K] & { readonly async: AsyncForm<Functions[K]> }
    : Functions[K];
};

/**
 * A record's fields in the object form: [name, type] or [name, type, bits]
 * (a bit-field), { name, type, bits?, align? } (name null: an anonymous
 * member, or with bits an unnamed bit-field), or { name: type | { type, align } }.
 */
export type FieldsDescription =
  | Record<string, TypeLike | Description | { type: TypeLike | Description; align?: number }>
  | ([string, TypeLike | Description] | [string, TypeLike | Description, number]
    | { name: string | null; type: TypeLike | Description; bits?: number; align?: number }
    | { type: TypeLike | Description; bits: number })[];

/** The JavaScript-object form of declarations. */
export type Description =
  | { struct: string | null; fields?: FieldsDescription; packed?: boolean; pack?: number; align?: number }
  | { union: string | null; fields?: FieldsDescription; packed?: boolean; pack?: number; align?: number }
  | { enum: string | null; members: (string | [string, number])[] | Record<string, number> }
  | { function: string; result: TypeLike | Description; params?: (TypeLike | Description | { name: string; type: TypeLike | Description })[]; variadic?: boolean }
  | { typedef: string; type: TypeLike | Description }
  | { pointer: TypeLike | Description; const?: boolean }
  | { array: TypeLike | Description; length?: number }
  | { constant: string; value: number | bigint };

/** A set of declarations; `Wide`: what its 64-bit integers read as. */
export interface Declarations<Wide extends bigint | number = bigint> {
  /** `#define` constants (integer, floating, string) and enum members, in a frozen object without a prototype. */
  readonly constants: Readonly<Record<string, number | bigint | string>>;
  /** What this set's text passed over: macros and pragmas, and with `skip` what did not parse. */
  readonly skipped: readonly Skipped[];
  /** A set with more declarations that shares this one's types (and reads 64-bit integers as this one, unless `options` say). */
  declare(source: string | Description | Description[], options: DeclareOptions & { bigint: false }): Declarations<number>;
  declare(source: string | Description | Description[], options: DeclareOptions & { bigint: true }): Declarations<bigint>;
  declare(source: string | Description | Description[], options?: DeclareOptions): Declarations<Wide>;
  /** A library by path, or the process itself for null. */
  open<Functions = Record<string, DeclaredFunction>>(path: string | null, options?: OpenOptions): Library<Functions>;
  type(name: TypeLike): CType;
  /**
   * Zeroed, garbage-collected memory for one `type`, or an array of
   * `count`. Scalar type names type themselves (`alloc('int')` is a
   * `ValueMemory<number>`); otherwise say what it holds:
   * `alloc<{ tv_sec: bigint; tv_usec: bigint }>('struct timeval')`, or
   * `alloc<number>('int', 4)` for an `ArrayMemory<number>`.
   */
  alloc<const N extends ScalarName>(type: N): ValueMemory<ScalarValue<N, Wide>>;
  alloc<T = Memory>(type: TypeLike): T;
  alloc<const N extends ScalarName>(type: N, count: number): ScalarArrayMemory<ScalarValue<N, Wide>>;
  alloc<T = any>(type: TypeLike, count: number): ArrayMemory<T>;
  /** One struct with `flexible` elements in its flexible array member. */
  alloc<T = Memory>(type: TypeLike, count: { flexible: number }): T;
  /** A view of memory at `pointer`, typed as alloc's. */
  view<const N extends ScalarName>(pointer: Pointer, type: N): ValueMemory<ScalarValue<N, Wide>>;
  view<T = Memory>(pointer: Pointer, type?: TypeLike): T;
  view<const N extends ScalarName>(pointer: Pointer, type: N, count: number): ScalarArrayMemory<ScalarValue<N, Wide>>;
  view<T = any>(pointer: Pointer, type: TypeLike | undefined, count: number): ArrayMemory<T>;
  view<T = Memory>(pointer: Pointer, type: TypeLike | undefined, count: { flexible: number }): T;
  /**
   * The Pointer to memory's first byte (an array's first element); for a
   * Buffer, TypedArray, DataView or ArrayBuffer an untyped Pointer that
   * keeps it alive and is refused once its ArrayBuffer is detached.
   */
  addressOf(memory: Memory | ArrayBufferView | ArrayBuffer): Pointer;
  /**
   * A plain copy of what memory holds now: an object for a struct or union,
   * an array for an array, the value otherwise (as a function returning
   * that type gives it). Memory's `toJSON` gives the same.
   */
  toObject(memory: Memory): any;
  /**
   * A Callback of a function type or a pointer to one ("compare_fn",
   * "int (*)(int)"): arguments decoded and the result encoded by its types.
   */
  callback(type: TypeLike, fn: (...args: any[]) => unknown): Callback;
  sizeof(type: TypeLike): number;
  alignof(type: TypeLike): number;
  offsetof(type: TypeLike, field: string): number;
}

export interface DeclareOptions {
  /**
   * false: 64-bit integers read as Numbers (results, fields, memory,
   * callback arguments), a RangeError beyond 2^53 - 1. Default true: BigInts.
   */
  bigint?: boolean;
  /** Leave out what does not parse and list it in `skipped` (default: strict). */
  skip?: boolean;
}

/** One thing a set passed over; `line` and `column` count in the text given. */
export interface Skipped {
  readonly kind: 'macro' | 'pragma' | 'declaration' | 'directive';
  readonly name: string | null;
  readonly reason: string;
  readonly line: number;
  readonly column: number;
  /** The original file and line, from the text's line markers. */
  readonly file?: string;
  readonly fileLine?: number;
}


/** Reads C declarations (or object-form descriptions) into a new set. */
export function declare(source: string | Description | Description[], options: DeclareOptions & { bigint: false }): Declarations<number>;
export function declare(source: string | Description | Description[], options?: DeclareOptions): Declarations;

/** The raw bindings object (also `require('vantrel/bindings')`). */
export const bindings: Bindings;

export interface Bindings {
  readonly version: string;
  ffi_prep_cif(cif: ArrayBufferView, nargs: number, rtype: ArrayBufferView, atypes: ArrayBufferView, abi: number): number;
  ffi_prep_cif_var(cif: ArrayBufferView, nfixedargs: number, ntotalargs: number, rtype: ArrayBufferView, atypes: ArrayBufferView, abi: number): number;
  ffi_call(cif: ArrayBufferView, fn: ArrayBufferView, rvalue: ArrayBufferView, avalue: ArrayBufferView): void;
  ffi_call_async(cif: ArrayBufferView, fn: ArrayBufferView, rvalue: ArrayBufferView, avalue: ArrayBufferView,
    callback: (error: string | null) => void): void;
  Callback(cif: ArrayBufferView, resultSize: number, argumentCount: number, onError: (error: unknown) => void,
    fn: (ret: Uint8Array, args: Uint8Array) => void): Uint8Array;
  readonly FFI_TYPES: Readonly<Record<'void' | 'uint8' | 'int8' | 'uint16' | 'int16' | 'uint32' | 'int32' | 'uint64' | 'int64'
    | 'uchar' | 'char' | 'ushort' | 'short' | 'uint' | 'int' | 'float' | 'double' | 'pointer' | 'ulonglong' | 'longlong', Uint8Array>>;
  readonly StaticFunctions: Readonly<Record<'dlopen' | 'dlclose' | 'dlsym' | 'dlerror' | '_errno', Uint8Array>>;
  readonly [name: string]: unknown;
}
