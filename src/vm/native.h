// The second execution path (private to vm/): code chains translated into
// instruction arrays outside the heap, and the machine that runs them.
//
// A chain (a unit's code, or a function's body) is translated once, when it
// is first run, by simulating the present loop's stack and environment over
// its blocks: constants become operands, labels become jump targets, joins,
// Cont and label pushes disappear, PRef is fused with the Load or Assign that
// consumes it, and every variable is resolved to a frame slot, a cached
// global Binding, or a walk of the closure's environment.  The machine keeps
// its slots and operands on its own stack (NS), frames in a native frame
// stack and iterator state in native records; all of them are collector
// roots.  For every step the translator knows the height the present loop's
// evaluation stack would have, so a call whose frame could come near the
// overflow bound runs on the present loop instead, which makes "Stack
// Overflow" happen at exactly the same step.  A chain that needs what only
// the present loop offers (closures made inside it, read and readf) is
// marked present_only and always runs there.
#pragma once
#include <cstdint>
#include <vector>

#include "vm/vm.h"

namespace native {

// Instructions.  Operands: a (16 bits), b (32 bits), c (64 bits).
// clang-format off
#define NATIVE_OPS(X) \
  X(Nop) X(Set_Text) X(Push_Const) X(Push_Local) X(Push_Global) X(Push_Free) \
  X(Store_Local) X(Store_Global) X(Store_Free) X(Store_Local_Const) X(Clear_Local) \
  X(Ensure_Global) X(Pop) X(Pop_N) X(Dup) X(Rotate) X(Jump) X(Jump_Back) \
  X(Br_False) X(Br_True) X(Add) X(Sub) X(Mul) X(Div) X(Mod) X(Add_Imm) \
  X(Sub_Imm) X(Neg) X(Cmp) X(Cmp_Br) X(Cmp_Imm_Br) X(Local_Cmp_Imm_Br) \
  X(Generic) X(With) X(Call) X(Return) X(Return_Const) X(Unit_Return) \
  X(Mk_List) X(Mk_Tuple) X(Mk_Set) X(Key_Tuple) X(Assign_Path) X(Assign_Pattern) \
  X(From) X(Iter_Range) X(Iter_Range3) X(Iter_Init) X(Iter_Next) X(Iter_Close) \
  X(Acc_Init) X(Acc_Push) X(Acc_Tuple) X(Acc_Set) X(Acc_List) X(Update) X(Range) X(Size) X(Unit_End)
// clang-format on

enum Op : uint16_t {
#define X(n) N_##n,
  NATIVE_OPS(X)
#undef X
      N_Count
};

struct Ins {
  uint16_t op;
  uint16_t a;
  uint32_t b;
  union {
    Ref ref;
    int64_t imm;
    void* ptr;
    uint64_t u;
  } c;
};

// Where a variable lives.
enum VarClass : uint8_t { Var_Local, Var_Global, Var_Free };

// A static assignment target: a variable with its selections (the keys of
// the selections are operands on the machine stack), the OM placeholder, or
// a tuple of targets (destructuring and iteration patterns).
struct Target {
  enum Kind : uint8_t { T_Var, T_Om, T_Tuple } kind = T_Om;
  VarClass vclass = Var_Local;
  uint16_t slot = 0;   // Var_Local
  int16_t id = 0;      // identifier number
  Ref cache = 0;       // Var_Global: the Binding, once known
  std::vector<uint8_t> hows;       // selections: 1 f(x), 2 f{x}, 3 f(a..b)
  std::vector<Target> elems;       // T_Tuple
  int key_slots() const;           // operands the keys take
  int var_count() const;           // VarRefs the present loop would make
};

// A comparison that Cmp and the fused branches perform (the opcode number).
// Iterator record kinds decided by the constructor.  The present loop's
// mode of each (for a record handed over to it) is kept beside.
enum IterKind : uint8_t {
  It_Dead = 0,
  It_Int_Range,   // progression with every value within 32 bits
  It_Big_Range,   // progression beyond: compared and advanced as integers
  It_Walk,        // set or tuple walk (ordered for tuples)
  It_Chars,       // characters of a string
  It_Heap,        // any other mode, through a present-loop Iterator object
};

// What the present loop would hold at a call, below the function and its
// argument: one entry per stack slot, as the translator simulated it.
struct SiteEntry {
  enum K : uint8_t { Val, Const, Local, List, Tgt, Label, Iter } k = Val;
  Ref ref = 0;                   // Const: the value; Label: the target block
  int idx = 0;                   // Local: slot; Iter: record
  const Target* t = nullptr;     // Tgt
  std::vector<SiteEntry> elems;  // List, head first
  int slots() const;             // operands it takes on the machine stack
};
struct SiteName {
  int16_t id;
  uint16_t slot;
};
struct CallSite {
  Ref cont = 0;  // the block the present loop returns to
  std::vector<SiteEntry> below;
  std::vector<SiteName> env;  // the environment's names, oldest first
};

// The call cache of a Call instruction: the entry block last called there
// and its translation, valid while no translation has been released since;
// and the call site's picture for the present loop.
struct CallCache {
  Ref entry = 0;
  struct Chain* chain = nullptr;
  uint32_t epoch = 0;
  CallSite site;
};

// One translated chain.
struct Chain {
  Ref entry = 0;
  bool is_function = false;
  bool present_only = false;
  int16_t nreq = 0, nopt = 0;
  uint16_t nslots = 0;   // parameters, locals, extended names, scratch
  uint16_t nits = 0;     // iterator records
  uint16_t maxops = 0;   // operand depth above the slots
  int maxrel = 0;        // highest present-loop stack height above the frame slot
  std::vector<Ins> code;
  std::vector<Ref> consts;     // every object the instructions name
  std::vector<int16_t> iter_outer;  // each record's enclosing record, or -1
  // Former accumulators: the variable each collects into (a slot, or a
  // global anonymous name) and its Target.
  uint16_t naccs = 0;
  std::vector<const Target*> acc_var;
  std::vector<Target*> targets;
  ~Chain();
};

// Translation (translate.cpp).  Never fails: a chain it cannot translate
// comes back present_only.
Chain* translate(Ref entry, bool is_function);

// The table of translations by entry block.
Chain* find_chain(Ref entry);
Chain* function_chain(Ref entry);  // translated on first use
void forget_chain(Chain* c);       // a unit's translation after its run

// Machine state shared by translate.cpp and machine.cpp.
extern uint32_t Chain_Epoch;  // advanced whenever a translation is released

// The present loop, entered from the machine (run.cpp): runs blocks from PC
// until PC.ep_ptr is NilL, without resetting Call_Depth.
void run_present_blocks();

// Nothing that only the present loop shows is on (run.cpp).
bool native_still_allowed();

// Runs a unit's translation (machine.cpp); its value, if any, is pushed on
// the evaluation stack as the present loop leaves it.
void run_chain(Chain* unit);
// A unit or frame within this many slots of the overflow bound runs on the
// present loop.
constexpr int Unit_Margin = 64;

}  // namespace native
