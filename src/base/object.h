// Object model: the 27 kinds, their packed layouts, references and the
// distinguished objects.
//
// Every object is a block in one arena of reserved address space.  A
// reference (`Ref`) is a 32-bit offset into that arena; P() turns it into a
// pointer.  Bodies are packed so that every block has exactly the size the
// memory statistics count (4 bytes per reference).  Non-object pointers
// (File streams, Predef entries and names, AST token texts) are 32-bit
// indices into side tables.  References are never "null": absence is one of
// the distinguished objects, which live in a fixed region at the start of
// the arena, outside every segment.
#pragma once
#include <cstddef>
#include <cstdint>

using Ref = uint32_t;

// Never a valid object; used only where an interface needs "no value"
// (for instance the missing left operand of a unary bad-arguments report).
constexpr Ref NoRef = 0;

enum Kind : uint8_t {
  K_Atom = 1,
  K_Boolean = 2,
  K_Integer = 3,
  K_BigNum = 4,
  K_File = 5,
  K_Float = 6,
  K_Set = 7,
  K_String = 8,
  K_Tuple = 9,
  K_Om = 10,
  K_CodeBytes = 11,
  K_CodeJoin = 12,
  K_CodePush = 13,
  K_CodeConst = 14,
  K_CodeSource = 15,
  K_Function = 16,
  K_Binding = 17,
  K_Predef = 18,
  K_CodeLabel = 19,
  K_Iterator = 20,
  K_VarRef = 21,
  K_Selector = 22,
  K_Free = 23,
  K_List = 24,
  K_Tree = 25,
  K_HTree = 26,
  K_AstNode = 27,
};

// The second byte holds the collector's mark in its lowest bit and, beside
// it, the holder marks of the values subsystem (values.h, "Holders"): `held`
// once some holder keeps a reference to the object, `shared` once a second
// one does; neither is cleared while the object lives.  The collector reads
// and writes only `mark` and `mark_epoch` (the collection that set the mark,
// counted modulo 8: a mark of an earlier collection counts as none, so
// marks need not be cleared), and reads `flat` to find a flat tuple's items
// (values.h); a new block starts with all of them clear
// (reset_header_flags).
struct ObjHeader {
  uint8_t kind;
  uint8_t mark : 1;
  uint8_t held : 1;
  uint8_t shared : 1;
  // A String whose length is kept at the end of its block; for a Tuple or
  // Set: its cached hash is 0 (hash_zero in values/structures.h).
  uint8_t grown : 1;
  uint8_t mark_epoch : 3;
  uint8_t flat : 1;  // a Tree whose leaves are kept in one array outside the heap
  uint16_t size;
};
static_assert(sizeof(ObjHeader) == 4);

// Clears the mark and every holder flag of a block being handed out.
inline void reset_header_flags(ObjHeader& h) {
  reinterpret_cast<uint8_t*>(&h)[1] = 0;
}

#define TALVO_PACKED __attribute__((packed))

struct TALVO_PACKED AtomBody { int16_t serial; };
struct TALVO_PACKED BooleanBody { int16_t value; };
struct TALVO_PACKED IntegerBody { int16_t value; };
// digits: `length` digits in use, base 16384, least significant first.
struct TALVO_PACKED BigNumBody { int16_t sign; int16_t length; uint16_t digits[1]; };
struct TALVO_PACKED FileBody { uint32_t fp; int16_t at_eof; char mode; uint8_t read_state; };
struct TALVO_PACKED FloatBody { double value; };
struct TALVO_PACKED SetBody { int16_t watch_id; Ref elements; int16_t hash; };
struct TALVO_PACKED StringBody { int16_t watch_id; char text[1]; };
struct TALVO_PACKED TupleBody { int16_t watch_id; int32_t origin; Ref elements; int16_t hash; };
struct TALVO_PACKED CodeBytesBody { Ref next; uint8_t bytes[2]; };
struct TALVO_PACKED CodeJoinBody { Ref next; };
struct TALVO_PACKED CodePushBody { Ref next; Ref target; };
struct TALVO_PACKED CodeConstBody { Ref next; Ref value; };
struct TALVO_PACKED CodeSourceBody { Ref next; Ref source; };
struct TALVO_PACKED FunctionBody { int16_t watch_id; Ref cl_code; Ref env; Ref mods; Ref source; };
struct TALVO_PACKED BindingBody { int16_t id; Ref value; };
struct TALVO_PACKED PredefBody { int16_t watch_id; uint32_t entry; int16_t arity; uint32_t name; };
struct TALVO_PACKED CodeLabelBody { Ref target; };
struct TALVO_PACKED IteratorBody { Ref pattern; Ref state; Ref outer; int16_t position; uint8_t mode; uint8_t spare; };
struct TALVO_PACKED VarRefBody { Ref binding; Ref selectors; };
struct TALVO_PACKED SelectorBody { uint8_t how; Ref arg1; Ref arg2; Ref next; uint8_t spare; };
struct TALVO_PACKED FreeBody { Ref next_free; };
struct TALVO_PACKED ListBody { Ref item; Ref next; };
struct TALVO_PACKED TreeBody { Ref left; Ref right; int32_t count; int16_t height; };
struct TALVO_PACKED HTreeBody { Ref left; Ref right; int16_t max_hash; int32_t count; int16_t height; };
struct TALVO_PACKED AstNodeBody { Ref chain; Ref left; Ref right; int16_t code; };

// Body sizes pinned against the block-size table of the memory manager.
static_assert(sizeof(AtomBody) == 2 && sizeof(IntegerBody) == 2);
static_assert(offsetof(BigNumBody, digits) == 4);
static_assert(sizeof(FileBody) == 8 && sizeof(FloatBody) == 8 && sizeof(SetBody) == 8);
static_assert(offsetof(StringBody, text) == 2);
static_assert(sizeof(TupleBody) == 12);
static_assert(offsetof(CodeBytesBody, bytes) == 4);
static_assert(sizeof(CodeJoinBody) == 4 && sizeof(CodePushBody) == 8);
static_assert(sizeof(CodeConstBody) == 8 && sizeof(CodeSourceBody) == 8);
static_assert(sizeof(FunctionBody) == 18 && sizeof(BindingBody) == 6);
static_assert(sizeof(PredefBody) == 12 && sizeof(CodeLabelBody) == 4);
static_assert(sizeof(IteratorBody) == 16 && sizeof(VarRefBody) == 8);
static_assert(sizeof(SelectorBody) == 14 && sizeof(FreeBody) == 4);
static_assert(sizeof(ListBody) == 8 && sizeof(TreeBody) == 14);
static_assert(sizeof(HTreeBody) == 16 && sizeof(AstNodeBody) == 14);

// Obj itself is not packed (so `header` can be bound to a reference); its
// bodies are, so a reference or pointer to a field inside a body cannot be
// taken: read and write body fields by value.
struct Obj {
  ObjHeader header;
  union TALVO_PACKED VariantUnion {
    AtomBody atom;
    BooleanBody boolean;
    IntegerBody integer;
    BigNumBody bnVariant;
    FileBody file;
    FloatBody flt;
    SetBody set;
    StringBody str;
    TupleBody tuple;
    CodeBytesBody code;      // CodeBytes
    CodeJoinBody join;       // CodeJoin (the `next` of every code block is here)
    CodePushBody push;       // CodePush
    CodeConstBody cconst;    // CodeConst
    CodeSourceBody csource;  // CodeSource
    FunctionBody clVariant;  // Function (value and call frame)
    BindingBody binding;
    PredefBody predef;
    CodeLabelBody label;
    IteratorBody iter;
    VarRefBody varref;
    SelectorBody sel;
    FreeBody free;
    ListBody list;
    TreeBody tree;
    HTreeBody htree;
    AstNodeBody ast;
  } Variant;
};

static_assert(offsetof(Obj, Variant) == 4 && alignof(Obj) == 2);

// ---------------------------------------------------------------------------
// The arena.  Arena_Base is set once at start-up (mcInit) and never moves.
extern char* Arena_Base;

inline Obj* P(Ref r) { return reinterpret_cast<Obj*>(Arena_Base + r); }

// Small integers (the whole Integer range, -16383..16383) are immediates:
// an odd reference holds the value shifted left by one.  Every block starts
// at an even offset, so an odd reference is never an object; it has kind
// Integer, no block and no mark, and the collector and the heap checker
// pass over it.  Code asks kind_of() and int_value(), never the header.
constexpr int32_t Small_Min = -16383;
constexpr int32_t Small_Max = 16383;
inline bool is_immediate(Ref r) {
  return (r & 1u) != 0;
}
constexpr Ref make_small(int32_t v) {
  return (static_cast<uint32_t>(v) << 1) | 1u;
}
inline uint8_t kind_of(Ref r) {
  return is_immediate(r) ? static_cast<uint8_t>(K_Integer) : P(r)->header.kind;
}
inline Ref ref_of(const void* p) {
  return static_cast<Ref>(static_cast<const char*>(p) - Arena_Base);
}

// ---------------------------------------------------------------------------
// Distinguished objects, at fixed offsets of the arena's fixed region.  They
// are compared by identity only.
constexpr Ref OM = 16;       // kind Om
constexpr Ref NilL = 24;     // List: item OM, next NilL
constexpr Ref True = 36;     // Boolean 1
constexpr Ref False = 44;    // Boolean 0
constexpr Ref NilT = 52;     // Tree: left = right = OM, count 0, height 0
constexpr Ref NilHT = 72;    // HTree: left = right = OM, all zero
constexpr Ref BigOne = 92;   // BigNum sign 1, length 1, digit 1 (never normalised)
constexpr Ref BigTwo = 104;  // digit 2
constexpr Ref BigTen = 116;  // digit 10
constexpr Ref Scratch_Block = 256;  // the emitter's static CodeBytes block (254 code bytes)
// A CodeJoin whose next is NilL: the return block of a call the second
// execution path hands to the present loop, which then stops.
constexpr Ref Native_Return_Block = 520;
// The one-character strings, one per byte value 1..255, 10 bytes each; every
// one-character string the value routines make is one of these.
constexpr Ref Char_Strings = 1024;
constexpr int Char_String_Size = 10;
constexpr uint32_t Fixed_Region_Size = 4096;  // segments start after this
static_assert(Char_Strings + 255 * Char_String_Size <= Fixed_Region_Size);
inline Ref char_string(unsigned char c) {
  return Char_Strings + (c - 1u) * Char_String_Size;
}
inline bool is_char_string(Ref r) {
  return r >= Char_Strings && r < Char_Strings + 255 * Char_String_Size &&
         (r - Char_Strings) % Char_String_Size == 0;
}

// Small typed helpers used everywhere.
inline int16_t int_value(Ref r) {
  return static_cast<int16_t>(static_cast<int32_t>(r) >> 1);
}
inline double float_value(Ref r) { return P(r)->Variant.flt.value; }
inline Ref list_item(Ref r) { return P(r)->Variant.list.item; }
inline Ref list_next(Ref r) { return P(r)->Variant.list.next; }
inline const char* str_text(Ref r) { return P(r)->Variant.str.text; }
inline char* str_text_mut(Ref r) { return P(r)->Variant.str.text; }
inline bool is_integer_kind(Ref r) {
  uint8_t k = kind_of(r);
  return k == K_Integer || k == K_BigNum;
}
inline bool is_number_kind(Ref r) {
  uint8_t k = kind_of(r);
  return k == K_Integer || k == K_BigNum || k == K_Float;
}
