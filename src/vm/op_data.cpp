// Data construction and application (module OP_DATA): the formers
// Mk_Tuple and Mk_Set, the element opcodes Count, With, Less and Origin,
// the applications f(x) (SMap, which is also the call of a user function
// or a predefined one), f{x} (MMap) and s(lo..hi) (Slice), and the `from`
// family.
//
// Applications push a result slot, read the watch mark of the applied value
// (which prints "! Evaluate: " and "! Yields: " lines when it is not 0),
// and leave the result in the applied value's slot.  Applied to a VarRef
// they build an assignment target instead: a Selector is appended to the
// reference, which is always one that PRef made for the target being built.
#include "base/base.h"
#include "numbers/numbers.h"
#include "print/print.h"
#include "vm/vm.h"

namespace {

enum Application { Apply_Map, Apply_Multimap, Apply_Slice };

// The watch mark of an applied value, for the kinds the application reads
// it from; 0 otherwise.
int watch_mark(Ref f, Application how) {
  const uint8_t k = kind_of(f);
  const bool has = k == K_String || k == K_Tuple ||
                   (how != Apply_Slice && k == K_Set) ||
                   (how == Apply_Map && (k == K_Function || k == K_Predef));
  return has ? P(f)->Variant.set.watch_id : 0;
}

void print_value(Ref v) { mcPrint(v, stdout, Verbose_On); }
void print_piece(const char* t) { print_text(t, stdout); }

// "! Evaluate: name(x)" or "{x}".
void print_evaluate(int watch, Ref x, bool multi) {
  print_piece("! Evaluate: ");
  print_piece(id_text(watch));
  print_piece(multi ? "{" : "(");
  print_value(x);
  print_piece(multi ? "}" : ")");
  print_end(stdout);
}

void print_yields(Ref result) {
  print_piece("! Yields: ");
  print_value(result);
  print_end(stdout);
}

// A List of several arguments as the Tuple key they form (origin 1);
// any other value as itself.
Ref as_key(Ref x) { return kind_of(x) == K_List ? mcTuple(x, 1) : x; }

// The index x as a 32-bit integer; false when x is no integer that fits.
bool index_of(Ref x, int32_t* i) { return is_integer_kind(x) && mp_to_long(x, i); }

// Appends a new Selector to the VarRef *ref.
void append_selector(Ref* ref, int how, Ref arg1, Ref arg2) {
  StackMark mark;
  Ref* a1 = push_slot(arg1);
  Ref* a2 = push_slot(arg2);
  Ref s = mcAlloc(K_Selector);
  mcHold(*a1);  // the target keeps its selection values until it is assigned
  mcHold(*a2);
  SelectorBody& sel = P(s)->Variant.sel;
  sel.how = static_cast<uint8_t>(how);
  sel.arg1 = *a1;
  sel.arg2 = *a2;
  sel.next = NilL;
  VarRefBody& r = P(*ref)->Variant.varref;
  if (r.selectors == NilL) {
    r.selectors = s;
    return;
  }
  Ref last = r.selectors;
  while (P(last)->Variant.sel.next != NilL) last = P(last)->Variant.sel.next;
  P(last)->Variant.sel.next = s;
}

// The single image of key in a set structure: OM for none, NoRef for
// several.
Ref single_image(Ref structure, Ref key) {
  Ref img = mcImage(structure, key);
  const int32_t n = mcCount(img);
  if (n == 0) return OM;
  if (n > 1) return NoRef;
  return mcSetElementAt(img, 0);
}

// The set holding just v (OM when v is OM, as every set former does).
Ref singleton_set(Ref v) {
  StackMark mark;
  Ref* l = push_slot(v);
  *l = mcCons(*l, NilL);
  return mcSet(*l);
}

// The call of a user function: the frame replaces f, the argument list
// stays above it, and the loop continues in the function's code.
void call_function(Ref* fs, Ref* xs, Ref* ans, int watch) {
  if (kind_of(*xs) != K_List) *xs = mcCons(*xs, NilL);
  *ans = mcAlloc(K_Function);
  FunctionBody& frame = P(*ans)->Variant.clVariant;
  frame.env = Environment;
  frame.cl_code = P(PC.ep_ptr)->Variant.join.next;
  frame.source = Current_Text;
  frame.mods = NilL;
  frame.watch_id = static_cast<int16_t>(watch);
  Call_Depth++;
  const FunctionBody& f = P(*fs)->Variant.clVariant;
  PC.ep_ptr = f.cl_code;
  PC.ep_offset = 0;
  Environment = f.env;
  TALVO_CHECK(kind_of(PC.ep_ptr) == K_CodeJoin, "((((PC).ep_ptr))->header.kind)  == 12", "OP_DATA",
              197);
  *fs = *ans;
  Stack_Top = xs;
}

}  // namespace

// ---------------------------------------------------------------------------
// Formers and element operations.
void op_Mk_Tuple() {
  Ref* l = Only_Op();
  Ref t = mcTuple(*l, default_origin);
  *l = t;
}

// list -> Set (OM when an element is OM).
void op_Mk_Set() {
  Ref* l = Only_Op();
  Ref s = mcSet(*l);
  *l = s;
}

// x -> #x.
void op_Count() {
  Ref* x = Only_Op();
  Ref n = mp_make_integer(mcSize(*x));
  *x = n;
}

// s x -> s with x, for sets and tuples (appended at the end).
void op_With() {
  Ref* s = Left_Op();
  Ref* x = Right_Op();
  Ref* ans = push_slot();
  switch (kind_of(*s)) {
    case K_Set: *ans = mcSetWith(*x, *s); break;
    case K_Tuple: {
      const TupleBody& t = P(*s)->Variant.tuple;
      *ans = mcTreeSet(t.elements, mcCount(t.elements), *x);
      *ans = mcTuple(*ans, P(*s)->Variant.tuple.origin);
      break;
    }
    default: error_bad_args("with", *s, *x);
  }
  *s = *ans;
  Stack_Top = s;
}

// s x -> s less x, for sets.
void op_Less() {
  Ref* s = Left_Op();
  Ref* x = Right_Op();
  if (kind_of(*s) != K_Set) error_bad_args("less", *s, *x);
  Ref r = mcSetLess(*x, *s);
  *s = r;
  Stack_Top = s;
}

// t n -> or n t -> the tuple t with origin n.
void op_Origin() {
  Ref* a = Left_Op();
  Ref* b = Right_Op();
  Ref t, n;
  if (kind_of(*a) == K_Tuple && kind_of(*b) == K_Integer) {
    t = *a;
    n = *b;
  } else if (kind_of(*a) == K_Integer && kind_of(*b) == K_Tuple) {
    t = *b;
    n = *a;
  } else {
    error_bad_args("@", *a, *b);
  }
  Ref r = mcTuple(P(t)->Variant.tuple.elements, int_value(n));
  *a = r;
  Stack_Top = a;
}

// a b -> ; the from family: a receives an element taken out of b.
void op_From() {
  mcFrom(*Left_Op(), *Right_Op());
  Stack_Top -= 2;
}

void op_Fromb() {
  mcFromB(*Left_Op(), *Right_Op());
  Stack_Top -= 2;
}

void op_Frome() {
  mcFromE(*Left_Op(), *Right_Op());
  Stack_Top -= 2;
}

// ---------------------------------------------------------------------------
// Applications.
void op_SMap() {
  Ref* fs = Left_Op();
  Ref* xs = Right_Op();
  Ref* ans = push_slot();
  const int watch = watch_mark(*fs, Apply_Map);
  if (watch) print_evaluate(watch, *xs, false);
  int32_t i;
  switch (kind_of(*fs)) {
    case K_Set: {
      if (*xs == OM) error_bad_map_call("", *fs, *xs);
      *ans = as_key(*xs);
      Ref r = single_image(P(*fs)->Variant.set.elements, *ans);
      if (r == NoRef) error_bad_map_call("multiple images", *fs, *xs);
      *ans = r;
      break;
    }
    case K_String: {
      if (!index_of(*xs, &i) || i < 1) error_bad_map_call("", *fs, *xs);
      *ans = mcStringAt(*fs, i);
      break;
    }
    case K_Tuple: {
      const TupleBody& t = P(*fs)->Variant.tuple;
      if (!index_of(*xs, &i) || i < t.origin) error_bad_map_call("", *fs, *xs);
      const int64_t pos = static_cast<int64_t>(i) - t.origin;
      *ans = pos < mcCount(t.elements) ? mcTupleAt(t.elements, static_cast<int32_t>(pos)) : OM;
      break;
    }
    case K_Function: {
      if (P(*fs)->Variant.clVariant.mods != NilL) {
        *ans = as_key(*xs);
        Ref img = mcImage(P(*fs)->Variant.clVariant.mods, *ans);
        if (mcCount(img) == 1) {
          *ans = mcSetElementAt(img, 0);
          break;
        }
      }
      call_function(fs, xs, ans, watch);
      return;
    }
    case K_Predef:
      if (kind_of(*xs) != K_List) *xs = mcCons(*xs, NilL);
      *ans = Hooks.call_predef(*fs, *xs);
      break;
    case K_VarRef:
      *ans = as_key(*xs);
      append_selector(fs, 1, *ans, OM);
      Stack_Top = fs;
      return;
    default: error_bad_map_call("", *fs, *xs);
  }
  if (watch) print_yields(*ans);
  *fs = *ans;
  Stack_Top = fs;
}

// f x -> f{x}: the set of images, or a target step.
void op_MMap() {
  Ref* fs = Left_Op();
  Ref* xs = Right_Op();
  Ref* ans = push_slot();
  const int watch = watch_mark(*fs, Apply_Multimap);
  if (watch) print_evaluate(watch, *xs, true);
  int32_t i;
  switch (kind_of(*fs)) {
    case K_Set:
      *ans = as_key(*xs);
      *ans = mcImage(P(*fs)->Variant.set.elements, *ans);
      *ans = mcSet(*ans);
      break;
    case K_String: {
      if (!index_of(*xs, &i) || i < 1) error_bad_multimap_call("", *fs, *xs);
      *ans = mcStringAt(*fs, i);
      *ans = *ans == OM ? mcSet(NilL) : singleton_set(*ans);
      break;
    }
    case K_Tuple: {
      const TupleBody& t = P(*fs)->Variant.tuple;
      if (!index_of(*xs, &i) || i < t.origin) error_bad_multimap_call("", *fs, *xs);
      const int64_t pos = static_cast<int64_t>(i) - t.origin;
      if (pos < mcCount(t.elements)) {
        *ans = singleton_set(mcTupleAt(t.elements, static_cast<int32_t>(pos)));
      } else {
        *ans = mcSet(NilL);
      }
      break;
    }
    case K_VarRef:
      *ans = as_key(*xs);
      append_selector(fs, 2, *ans, OM);
      Stack_Top = fs;
      return;
    default: error_bad_multimap_call("", *fs, *xs);
  }
  if (watch) print_yields(*ans);
  *fs = *ans;
  Stack_Top = fs;
}

// s lo hi -> s(lo..hi) for strings and tuples (NilL: omitted bound), or a
// target step.
void op_Slice() {
  Ref* ss = Stack_Top - 2;
  Ref* los = Stack_Top - 1;
  Ref* his = Stack_Top;
  Ref* ans = push_slot();
  const int watch = watch_mark(*ss, Apply_Slice);
  if (watch) {
    print_piece("! Evaluate: ");
    print_piece(id_text(watch));
    print_piece("(");
    print_value(*los);
    print_piece("..");
    print_value(*his);
    print_piece(")");
    print_end(stdout);
  }
  const uint8_t k = kind_of(*ss);
  if (k == K_VarRef) {
    append_selector(ss, 3, *los, *his);
    Stack_Top = ss;
    return;
  }
  if (k != K_String && k != K_Tuple) error_bad_slice("", *ss, *los, *his);
  const int32_t d = k == K_Tuple ? P(*ss)->Variant.tuple.origin : 1;
  int32_t lo = d, hi;
  if (*los != NilL && !index_of(*los, &lo)) error_bad_slice("", *ss, *los, *his);
  if (*his == NilL) {
    hi = static_cast<int32_t>(d + mcSize(*ss) - 1);
  } else if (!index_of(*his, &hi)) {
    error_bad_slice("", *ss, *los, *his);
  }
  if (lo < d) error_bad_slice("", *ss, *los, *his);
  if (k == K_Tuple) {
    const int64_t a = static_cast<int64_t>(lo) - d, b = static_cast<int64_t>(hi) - d;
    const int32_t top = INT32_MAX;
    *ans = mcTreeSlice(P(*ss)->Variant.tuple.elements, static_cast<int32_t>(a > top ? top : a),
                       static_cast<int32_t>(b > top ? top : b));
    *ans = mcTuple(*ans, P(*ss)->Variant.tuple.origin);
  } else {
    *ans = mcSubstring(*ss, lo, hi);
  }
  if (watch) print_yields(*ans);
  *ss = *ans;
  Stack_Top = ss;
}
