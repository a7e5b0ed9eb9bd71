#include "fast_call/register_call.h"

#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

#include "ffi/check.h"

namespace FFI {

namespace {

// The target's argument registers. Windows x64 has four positions, each
// taken by an integer or a vector register; the other two ABIs count
// integer and vector registers independently.
#if defined(_WIN64) && (defined(__x86_64__) || defined(_M_X64))
#define VANTREL_REGISTERS_WIN64 1
constexpr int kIntegerRegisters = 4;
constexpr int kVectorRegisters = 4;
constexpr bool kPositional = true;
bool IsNativeAbi(ffi_abi abi) { return abi == FFI_WIN64 || abi == FFI_GNUW64; }
#elif defined(__x86_64__) && !defined(_WIN32)
#define VANTREL_REGISTERS_SYSV64 1
constexpr int kIntegerRegisters = 6;
constexpr int kVectorRegisters = 8;
constexpr bool kPositional = false;
bool IsNativeAbi(ffi_abi abi) { return abi == FFI_UNIX64; }
#elif defined(__aarch64__) && !defined(_WIN32) && !defined(__APPLE__)
// (Apple's arm64 passes variadic arguments on the stack, and a cif does not
// say that it is variadic: there every call goes through ffi_call.)
#define VANTREL_REGISTERS_AAPCS64 1
constexpr int kIntegerRegisters = 8;
constexpr int kVectorRegisters = 8;
constexpr bool kPositional = false;
bool IsNativeAbi(ffi_abi abi) { return abi == FFI_SYSV; }
#else
constexpr int kIntegerRegisters = 0;
constexpr int kVectorRegisters = 0;
constexpr bool kPositional = false;
bool IsNativeAbi(ffi_abi) { return false; }
#endif

// Windows x64: libffi widens every integer argument by its size, without
// sign; the others widen by the type's sign. Callees read only the declared
// width, but the same bits go into the registers either way.
#if defined(VANTREL_REGISTERS_WIN64)
constexpr bool kSignExtendArguments = false;
#else
constexpr bool kSignExtendArguments = true;
#endif

struct Scalar {
  bool known;
  size_t size;
  ArgumentLoad load;
  ResultStore store;
};

// Scalar types by libffi type code. FFI_TYPE_INT and long double are left
// to ffi_call: libffi treats them differently per target.
Scalar ScalarOf(const ffi_type& type) {
  const bool sign = kSignExtendArguments;
  switch (type.type) {
    case FFI_TYPE_UINT8:
      return {true, 1, ArgumentLoad::kUint8, ResultStore::kUint8};
    case FFI_TYPE_SINT8:
      return {true, 1, sign ? ArgumentLoad::kSint8 : ArgumentLoad::kUint8,
              ResultStore::kSint8};
    case FFI_TYPE_UINT16:
      return {true, 2, ArgumentLoad::kUint16, ResultStore::kUint16};
    case FFI_TYPE_SINT16:
      return {true, 2, sign ? ArgumentLoad::kSint16 : ArgumentLoad::kUint16,
              ResultStore::kSint16};
    case FFI_TYPE_UINT32:
      return {true, 4, ArgumentLoad::kUint32, ResultStore::kUint32};
    case FFI_TYPE_SINT32:
      return {true, 4, sign ? ArgumentLoad::kSint32 : ArgumentLoad::kUint32,
              ResultStore::kSint32};
    case FFI_TYPE_UINT64:
    case FFI_TYPE_SINT64:
      return {true, 8, ArgumentLoad::kWord, ResultStore::kWord};
    case FFI_TYPE_POINTER:
      return {true, sizeof(void*), ArgumentLoad::kWord, ResultStore::kWord};
    case FFI_TYPE_FLOAT:
      return {true, 4, ArgumentLoad::kFloat, ResultStore::kFloat};
    case FFI_TYPE_DOUBLE:
      return {true, 8, ArgumentLoad::kDouble, ResultStore::kDouble};
    default:
      return {false, 0, ArgumentLoad::kWord, ResultStore::kVoid};
  }
}

// A scalar whose record has the size its code implies (a record laid out
// by hand could say otherwise, and libffi would then copy by size).
bool IsPlainScalar(const ffi_type* type, Scalar* scalar) {
  if (type == nullptr) return false;
  *scalar = ScalarOf(*type);
  return scalar->known && type->size == scalar->size;
}

bool IsVector(ArgumentLoad load) {
  return load == ArgumentLoad::kFloat || load == ArgumentLoad::kDouble;
}

#if defined(VANTREL_REGISTERS_SYSV64)
// The class of each eightbyte of a structure, as the x86-64 System V ABI
// (and libffi, for the same record) assigns them: kNone where nothing lies
// yet, kSse where only float and double members lie, kInteger where any
// other scalar does. Members are placed as libffi places them, each at the
// next offset aligned to it.
enum class EightbyteClass : uint8_t { kNone, kSse, kInteger };

// Classifies `type`'s members at `offset` into `classes` (two eightbytes);
// false for anything the ABI would return in memory or this code does not
// classify (long double, complex types, a misplaced member).
bool ClassifyMembers(const ffi_type& type, size_t offset,
                     EightbyteClass* classes) {
  if (type.type == FFI_TYPE_STRUCT) {
    if (type.elements == nullptr) return false;
    size_t at = offset;
    for (ffi_type** element = type.elements; *element != nullptr; ++element) {
      const ffi_type& member = **element;
      if (member.alignment == 0) return false;
      at = (at + member.alignment - 1) / member.alignment * member.alignment;
      if (!ClassifyMembers(member, at, classes)) return false;
      at += member.size;
    }
    return true;
  }
  Scalar scalar;
  if (!IsPlainScalar(&type, &scalar)) return false;
  if (offset % scalar.size != 0 || offset + scalar.size > 16) return false;
  EightbyteClass& slot = classes[offset / 8];
  EightbyteClass own =
      IsVector(scalar.load) ? EightbyteClass::kSse : EightbyteClass::kInteger;
  if (slot != EightbyteClass::kInteger) slot = own;
  return true;
}

// The way a structure result comes back in registers, or false when it
// comes back in memory (or is not classified here: ffi_call takes it).
bool StructResult(const ffi_type& type, ResultStore* store, uint8_t* size) {
  if (type.type != FFI_TYPE_STRUCT || type.size == 0 || type.size > 16) {
    return false;
  }
  EightbyteClass classes[2] = {EightbyteClass::kNone, EightbyteClass::kNone};
  if (!ClassifyMembers(type, 0, classes)) return false;
  const int words = type.size > 8 ? 2 : 1;
  for (int i = 0; i < words; ++i) {
    if (classes[i] == EightbyteClass::kNone) return false;
  }
  // A single eightbyte reads its one register; the second is not stored.
  const bool first_sse = classes[0] == EightbyteClass::kSse;
  const bool second_sse =
      words == 2 ? classes[1] == EightbyteClass::kSse : first_sse;
  *store = first_sse
               ? (second_sse ? ResultStore::kStructSS : ResultStore::kStructSI)
               : (second_sse ? ResultStore::kStructIS : ResultStore::kStructII);
  *size = static_cast<uint8_t>(type.size);
  return true;
}
#else
bool StructResult(const ffi_type&, ResultStore*, uint8_t*) { return false; }
#endif

constexpr int kStackWords = RegisterPlan::kStackWords;

// Made zeroed by Cleared(), a call's registers that its plan does not load
// included, so that the callee gets no indeterminate bits.
struct Registers {
  uint64_t integer[kIntegerRegisters > 0 ? kIntegerRegisters : 1];
  uint64_t vector[kVectorRegisters > 0 ? kVectorRegisters : 1];
  unsigned vector_positions;  // Windows x64: which positions are vectors

  // Each array is cleared by its own few vector stores: a value-initialised
  // record as a whole is large enough for the compiler to clear it with
  // `rep stos`, whose start-up is a large share of a call.
  static Registers Cleared() {
    Registers registers;
    std::memset(registers.integer, 0, sizeof registers.integer);
    std::memset(registers.vector, 0, sizeof registers.vector);
    registers.vector_positions = 0;
    return registers;
  }
};

// The stack arguments of a call, in the order they go on the stack.
struct StackWords {
  uint64_t word[kStackWords];
};

template <typename T>
T Read(const void* from) {
  T value;
  std::memcpy(&value, from, sizeof value);
  return value;
}

uint64_t LoadBits(ArgumentLoad load, const void* from) {
  switch (load) {
    case ArgumentLoad::kUint8:
      return Read<uint8_t>(from);
    case ArgumentLoad::kSint8:
      return static_cast<uint64_t>(static_cast<int64_t>(Read<int8_t>(from)));
    case ArgumentLoad::kUint16:
      return Read<uint16_t>(from);
    case ArgumentLoad::kSint16:
      return static_cast<uint64_t>(static_cast<int64_t>(Read<int16_t>(from)));
    case ArgumentLoad::kUint32:
    case ArgumentLoad::kFloat:  // the float's bits in the low half
      return Read<uint32_t>(from);
    case ArgumentLoad::kSint32:
      return static_cast<uint64_t>(static_cast<int64_t>(Read<int32_t>(from)));
    case ArgumentLoad::kWord:
    case ArgumentLoad::kDouble:
      return Read<uint64_t>(from);
  }
  return 0;
}

#if defined(VANTREL_REGISTERS_SYSV64) || defined(VANTREL_REGISTERS_AAPCS64) || \
    defined(VANTREL_REGISTERS_WIN64)
// Bits moved into a vector register as they are; no arithmetic touches them.
inline double AsDouble(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// `call(words...)` with the kStackWords stack words of `s`, in order.
template <typename Call, size_t... Index>
decltype(auto) WithStackWords(const StackWords& s, const Call& call,
                              std::index_sequence<Index...>) {
  return call(s.word[Index]...);
}

template <typename Call>
decltype(auto) WithStackWords(const StackWords& s, const Call& call) {
  return WithStackWords(s, call, std::make_index_sequence<kStackWords>());
}
#endif

#if defined(VANTREL_REGISTERS_SYSV64) || defined(VANTREL_REGISTERS_AAPCS64)
// One prototype covers every register signature: the callee reads the
// registers it declares and ignores the rest, which the caller may set.
// On x86-64 the prototype is variadic, so the caller also sets %al to the
// number of vector registers (8): a variadic callee, whose arguments travel
// in the same registers, needs it to find its floating-point arguments.
// AArch64 passes variadic arguments as it passes the others.
//
// With stack arguments, the prototype goes on with the `words` (none, or
// kStackWords), which the caller stores in order after the registers are
// taken (on x86-64 as variadic arguments, each a word on the stack as a
// named one would be).
template <typename Result, typename... Words>
Result CallWithWords(void (*fn)(), const Registers& r, Words... words) {
  const uint64_t* g = r.integer;
  const uint64_t* v = r.vector;
#if defined(VANTREL_REGISTERS_SYSV64)
  using Prototype = Result (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                               uint64_t, double, double, double, double, double,
                               double, double, double, ...);
  return reinterpret_cast<Prototype>(fn)(
      g[0], g[1], g[2], g[3], g[4], g[5], AsDouble(v[0]), AsDouble(v[1]),
      AsDouble(v[2]), AsDouble(v[3]), AsDouble(v[4]), AsDouble(v[5]),
      AsDouble(v[6]), AsDouble(v[7]), words...);
#else
  using Prototype =
      Result (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                 uint64_t, uint64_t, double, double, double, double, double,
                 double, double, double, Words...);
  return reinterpret_cast<Prototype>(fn)(
      g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7], AsDouble(v[0]),
      AsDouble(v[1]), AsDouble(v[2]), AsDouble(v[3]), AsDouble(v[4]),
      AsDouble(v[5]), AsDouble(v[6]), AsDouble(v[7]), words...);
#endif
}

template <typename Result>
Result CallWith(void (*fn)(), const Registers& r) {
  return CallWithWords<Result>(fn, r);
}

template <typename Result>
Result CallWith(void (*fn)(), const Registers& r, const StackWords& s) {
  return WithStackWords(s, [fn, &r](auto... words) {
    return CallWithWords<Result>(fn, r, words...);
  });
}
#elif defined(VANTREL_REGISTERS_WIN64)
// Each of the four positions is an integer or a vector register, so there
// is one call per mix: bit i of Mask set means position i is a double.
// Positions 1 to 3 go through the variadic part of the prototype, so the
// caller puts each double there in its integer register too, as a variadic
// callee reads it; other callees ignore that register. Position 0 is named:
// a variadic function's first parameter is always a named one, and GCC
// treats a call through a prototype of "..." alone as unprototyped, without
// the duplication.
template <unsigned Mask, int Position>
using Slot =
    std::conditional_t<((Mask >> Position) & 1) != 0, double, uint64_t>;

template <unsigned Mask, int Position>
Slot<Mask, Position> SlotValue(const Registers& r) {
  if constexpr (((Mask >> Position) & 1) != 0) {
    return AsDouble(r.vector[Position]);
  } else {
    return r.integer[Position];
  }
}

// Past the four positions every argument is a stack word, in order: the
// `words` (none, or kStackWords) through the variadic part.
template <typename Result, unsigned Mask, typename... Words>
Result CallMaskedWords(void (*fn)(), const Registers& r, Words... words) {
  using Prototype = Result (*)(Slot<Mask, 0>, ...);
  return reinterpret_cast<Prototype>(fn)(
      SlotValue<Mask, 0>(r), SlotValue<Mask, 1>(r), SlotValue<Mask, 2>(r),
      SlotValue<Mask, 3>(r), words...);
}

template <typename Result, unsigned Mask>
Result CallMasked(void (*fn)(), const Registers& r) {
  return CallMaskedWords<Result, Mask>(fn, r);
}

template <typename Result, unsigned... Masks>
constexpr std::array<Result (*)(void (*)(), const Registers&), sizeof...(Masks)>
MaskedTable(std::integer_sequence<unsigned, Masks...>) {
  return {&CallMasked<Result, Masks>...};
}

template <typename Result, unsigned Mask>
Result CallMaskedStack(void (*fn)(), const Registers& r, const StackWords& s) {
  return WithStackWords(s, [fn, &r](auto... words) {
    return CallMaskedWords<Result, Mask>(fn, r, words...);
  });
}

template <typename Result, unsigned... Masks>
constexpr std::array<Result (*)(void (*)(), const Registers&,
                                const StackWords&),
                     sizeof...(Masks)>
MaskedStackTable(std::integer_sequence<unsigned, Masks...>) {
  return {&CallMaskedStack<Result, Masks>...};
}

template <typename Result>
Result CallWith(void (*fn)(), const Registers& r) {
  static constexpr auto table =
      MaskedTable<Result>(std::make_integer_sequence<unsigned, 16>());
  return table[r.vector_positions & 15](fn, r);
}

template <typename Result>
Result CallWith(void (*fn)(), const Registers& r, const StackWords& s) {
  static constexpr auto table =
      MaskedStackTable<Result>(std::make_integer_sequence<unsigned, 16>());
  return table[r.vector_positions & 15](fn, r, s);
}
#else
template <typename Result>
Result CallWith(void (*)(), const Registers&) {
  return Result();  // never reached: no plan is made on this target
}

template <typename Result>
Result CallWith(void (*)(), const Registers&, const StackWords&) {
  return Result();
}
#endif

// A call whose arguments are all in integer registers. On x86-64 the
// prototype is variadic with no vector arguments, so %al is 0 for a
// variadic callee, as the caller of one with no floating-point arguments
// sets it.
template <typename Result>
Result CallWithIntegers(void (*fn)(), const uint64_t* g) {
#if defined(VANTREL_REGISTERS_SYSV64)
  using Prototype = Result (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                               uint64_t, ...);
  return reinterpret_cast<Prototype>(fn)(g[0], g[1], g[2], g[3], g[4], g[5]);
#elif defined(VANTREL_REGISTERS_AAPCS64)
  using Prototype = Result (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                               uint64_t, uint64_t, uint64_t);
  return reinterpret_cast<Prototype>(fn)(g[0], g[1], g[2], g[3], g[4], g[5],
                                         g[6], g[7]);
#elif defined(VANTREL_REGISTERS_WIN64)
  // Positions 1 to 3 through the variadic part: integers go in the same
  // registers as named ones.
  using Prototype = Result (*)(uint64_t, ...);
  return reinterpret_cast<Prototype>(fn)(g[0], g[1], g[2], g[3]);
#else
  (void)fn;
  (void)g;
  return Result();  // never reached: no plan is made on this target
#endif
}

inline void StoreInteger(ResultStore store, uint64_t raw, void* rvalue) {
  uint64_t widened = raw;
  switch (store) {
    case ResultStore::kUint8:
      widened = static_cast<uint8_t>(raw);
      break;
    case ResultStore::kSint8:
      widened = static_cast<uint64_t>(int64_t{static_cast<int8_t>(raw)});
      break;
    case ResultStore::kUint16:
      widened = static_cast<uint16_t>(raw);
      break;
    case ResultStore::kSint16:
      widened = static_cast<uint64_t>(int64_t{static_cast<int16_t>(raw)});
      break;
    case ResultStore::kUint32:
      widened = static_cast<uint32_t>(raw);
      break;
    case ResultStore::kSint32:
      widened = static_cast<uint64_t>(int64_t{static_cast<int32_t>(raw)});
      break;
    default:
      break;
  }
  std::memcpy(rvalue, &widened, sizeof widened);
}

}  // namespace

bool MakeRegisterPlan(const ffi_cif& cif, RegisterPlan* plan) {
  if (kIntegerRegisters == 0 || !IsNativeAbi(cif.abi)) return false;
  if (cif.nargs > RegisterPlan::kMaxArguments) return false;
  if (cif.nargs > 0 && cif.arg_types == nullptr) return false;
  Scalar result;
  if (cif.rtype != nullptr && cif.rtype->type == FFI_TYPE_VOID) {
    plan->result = ResultStore::kVoid;
  } else if (IsPlainScalar(cif.rtype, &result)) {
    plan->result = result.store;
  } else if (cif.rtype == nullptr ||
             !StructResult(*cif.rtype, &plan->result, &plan->result_size)) {
    return false;  // the other structures and the rest go through ffi_call
  }
  int integers = 0;
  int vectors = 0;
  int stack = 0;
  for (unsigned i = 0; i < cif.nargs; ++i) {
    Scalar argument;
    if (!IsPlainScalar(cif.arg_types[i], &argument)) return false;
    bool vector = IsVector(argument.load);
    int index = kPositional ? static_cast<int>(i) : vector ? vectors : integers;
    if (index < (vector ? kVectorRegisters : kIntegerRegisters)) {
      (vector ? vectors : integers) += 1;
      plan->register_index[i] = static_cast<uint8_t>(index);
    } else {
      // Its register file is full: the next stack word (Windows x64: the
      // word of its position past the fourth, the same thing).
      if (stack >= kStackWords) return false;
      plan->register_index[i] =
          static_cast<uint8_t>(RegisterPlan::kOnStack | stack);
      stack += 1;
    }
    plan->load[i] = argument.load;
  }
  plan->argument_count = static_cast<uint8_t>(cif.nargs);
  plan->stack_words = static_cast<uint8_t>(stack);
  plan->integers_only = vectors == 0 && stack == 0;
  return true;
}

namespace {

// The three ways of calling: integer registers alone, every register, and
// every register with the stack words. Each gives Call<Result>().
struct IntegerCall {
  void (*fn)();
  const uint64_t* integer;
  template <typename Result>
  Result Call() const {
    return CallWithIntegers<Result>(fn, integer);
  }
};

struct RegisterCall {
  void (*fn)();
  const Registers& registers;
  template <typename Result>
  Result Call() const {
    return CallWith<Result>(fn, registers);
  }
};

struct StackCall {
  void (*fn)();
  const Registers& registers;
  const StackWords& stack;
  template <typename Result>
  Result Call() const {
    return CallWith<Result>(fn, registers, stack);
  }
};

#if defined(VANTREL_REGISTERS_SYSV64)
// A structure of two eightbytes, which x86-64 System V returns in the
// registers of their classes: an integer member in %rax then %rdx, a double
// in %xmm0 then %xmm1.
template <typename First, typename Second>
struct TwoWords {
  First first;
  Second second;
};

// The first `size` bytes of a structure result, as it lies in memory.
template <typename First, typename Second>
void StoreStruct(const TwoWords<First, Second>& words, uint8_t size,
                 void* rvalue) {
  static_assert(sizeof words == 16, "two eightbytes");
  std::memcpy(rvalue, &words, size);
}
#endif

constexpr bool IsStructStore(ResultStore store) {
  return store == ResultStore::kStructII || store == ResultStore::kStructIS ||
         store == ResultStore::kStructSI || store == ResultStore::kStructSS;
}

#if defined(VANTREL_REGISTERS_SYSV64)
// The two eightbytes a structure result of `Store` comes back in.
template <ResultStore Store>
using StructWords =
    TwoWords<std::conditional_t<Store == ResultStore::kStructSI ||
                                    Store == ResultStore::kStructSS,
                                double, uint64_t>,
             std::conditional_t<Store == ResultStore::kStructIS ||
                                    Store == ResultStore::kStructSS,
                                double, uint64_t>>;
#endif

// Calls through `way` and stores the result as `Store` says; each result
// store has code of its own, so a call makes no choice on its result.
template <ResultStore Store, typename Way>
inline void CallAndStore(uint8_t size, void* rvalue, const Way& way) {
  (void)size;  // structure results are stored on x86-64 System V alone
  if constexpr (Store == ResultStore::kFloat) {
    float value = way.template Call<float>();
    std::memcpy(rvalue, &value, sizeof value);
  } else if constexpr (Store == ResultStore::kDouble) {
    double value = way.template Call<double>();
    std::memcpy(rvalue, &value, sizeof value);
  } else if constexpr (Store == ResultStore::kVoid) {
    way.template Call<uint64_t>();
  } else if constexpr (IsStructStore(Store)) {
#if defined(VANTREL_REGISTERS_SYSV64)
    StoreStruct(way.template Call<StructWords<Store>>(), size, rvalue);
#endif
  } else {
    StoreInteger(Store, way.template Call<uint64_t>(), rvalue);
  }
}

// Each way of calling has a function of its own, so that the commoner ways
// do not pay for the others' frames.
#if defined(__GNUC__)
#define VANTREL_NOINLINE __attribute__((noinline))
#else
#define VANTREL_NOINLINE
#endif

// No floating-point or stack arguments: only the integer registers are
// loaded.
template <ResultStore Store>
VANTREL_NOINLINE void CallIntegerPlan(const RegisterPlan& plan, void (*fn)(),
                                      void* rvalue, void* const* avalue) {
  uint64_t integer[kIntegerRegisters > 0 ? kIntegerRegisters : 1] = {};
  for (int i = 0; i < plan.argument_count; ++i) {
    integer[plan.register_index[i]] = LoadBits(plan.load[i], avalue[i]);
  }
  CallAndStore<Store>(plan.result_size, rvalue, IntegerCall{fn, integer});
}

// Loads every argument of the plan into `registers` and its stack words
// into `stack`, which may be null for a plan without stack words.
#if defined(__GNUC__)
#define VANTREL_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define VANTREL_ALWAYS_INLINE inline
#endif

// Loads argument `i` of the plan.
VANTREL_ALWAYS_INLINE void LoadArgument(const RegisterPlan& plan, int i,
                                        void* const* avalue,
                                        Registers* registers,
                                        StackWords* stack) {
  ArgumentLoad load = plan.load[i];
  uint64_t bits = LoadBits(load, avalue[i]);
  int index = plan.register_index[i];
  if ((index & RegisterPlan::kOnStack) != 0) {
    stack->word[index & ~RegisterPlan::kOnStack] = bits;
  } else if (IsVector(load)) {
    registers->vector[index] = bits;
    registers->vector_positions |= 1u << index;
  } else {
    registers->integer[index] = bits;
  }
}

// Unrolled, one copy of LoadArgument per position: each position's choice
// of load is a branch of its own, which for a function called again and
// again always goes the same way and so is predicted, where the one branch
// of a loop over the arguments goes a different way for each of them.
template <size_t... Position>
VANTREL_ALWAYS_INLINE void LoadPositions(const RegisterPlan& plan,
                                         void* const* avalue,
                                         Registers* registers,
                                         StackWords* stack,
                                         std::index_sequence<Position...>) {
  const int count = plan.argument_count;
  // In order, each position only while there are arguments left.
  (void)((static_cast<int>(Position) < count &&
          (LoadArgument(plan, static_cast<int>(Position), avalue, registers,
                        stack),
           true)) &&
         ...);
}

inline void LoadPlan(const RegisterPlan& plan, void* const* avalue,
                     Registers* registers, StackWords* stack) {
  LoadPositions(plan, avalue, registers, stack,
                std::make_index_sequence<RegisterPlan::kMaxArguments>());
}

template <ResultStore Store>
VANTREL_NOINLINE void CallRegisterPlan(const RegisterPlan& plan, void (*fn)(),
                                       void* rvalue, void* const* avalue) {
  Registers registers = Registers::Cleared();
  LoadPlan(plan, avalue, &registers, nullptr);
  CallAndStore<Store>(plan.result_size, rvalue, RegisterCall{fn, registers});
}

template <ResultStore Store>
VANTREL_NOINLINE void CallStackPlan(const RegisterPlan& plan, void (*fn)(),
                                    void* rvalue, void* const* avalue) {
  Registers registers = Registers::Cleared();
  StackWords stack;
  std::memset(stack.word, 0, sizeof stack.word);
  LoadPlan(plan, avalue, &registers, &stack);
  CallAndStore<Store>(plan.result_size, rvalue,
                      StackCall{fn, registers, stack});
}

// The way of calling for `plan`, with its result store `Store`.
template <ResultStore Store>
PlanCaller WayOf(const RegisterPlan& plan) {
  if (plan.integers_only) return CallIntegerPlan<Store>;
  return plan.stack_words == 0 ? CallRegisterPlan<Store> : CallStackPlan<Store>;
}

}  // namespace

PlanCaller PlanCallerOf(const RegisterPlan& plan) {
  switch (plan.result) {
    case ResultStore::kVoid:
      return WayOf<ResultStore::kVoid>(plan);
    case ResultStore::kUint8:
      return WayOf<ResultStore::kUint8>(plan);
    case ResultStore::kSint8:
      return WayOf<ResultStore::kSint8>(plan);
    case ResultStore::kUint16:
      return WayOf<ResultStore::kUint16>(plan);
    case ResultStore::kSint16:
      return WayOf<ResultStore::kSint16>(plan);
    case ResultStore::kUint32:
      return WayOf<ResultStore::kUint32>(plan);
    case ResultStore::kSint32:
      return WayOf<ResultStore::kSint32>(plan);
    case ResultStore::kWord:
      return WayOf<ResultStore::kWord>(plan);
    case ResultStore::kFloat:
      return WayOf<ResultStore::kFloat>(plan);
    case ResultStore::kDouble:
      return WayOf<ResultStore::kDouble>(plan);
#if defined(VANTREL_REGISTERS_SYSV64)
    case ResultStore::kStructII:
      return WayOf<ResultStore::kStructII>(plan);
    case ResultStore::kStructIS:
      return WayOf<ResultStore::kStructIS>(plan);
    case ResultStore::kStructSI:
      return WayOf<ResultStore::kStructSI>(plan);
    case ResultStore::kStructSS:
      return WayOf<ResultStore::kStructSS>(plan);
#endif
    default:
      break;
  }
  FFI_CHECK(false);  // no plan is made with any other result store
  return nullptr;
}

}  // namespace FFI
