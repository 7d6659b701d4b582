// Code generator: one recursive pass over the syntax tree of a unit (operator
// chains walked with a loop, other nesting bounded), emitting
// fixed opcode patterns through the emitter, plus the scope bookkeeping of
// the translation (bind, enter_bound, check_bound).
//
// Invariants: every construct that binds names restores Bound_Count when its
// translation ends, and every construct that takes anonymous numbers gives
// them back, so both return to their starting values after each construct;
// the public entry points reset them for a fresh unit (an error abandons a
// translation half way).  Lists marked "reverse order" in the tree (argument,
// former, print/read and target lists) are consumed by consing each element
// onto a growing list, which yields source order at run time.  Forward
// branches push an unfilled label and fix it up when the target is reached.
// Translation errors are class "Syntax" and abandon the unit; the twice-bound
// warning does not; "Too many locals" is fatal.
#include <cstdio>
#include <vector>

#include "front/front.h"
#include "print/ids.h"
#include "vm/vm.h"

int Bound_Ids[200];
int Bound_Count = 0;

namespace {

constexpr int Bound_Capacity = 200;

enum BindMode { Declare, Reference, Release };

// The top-level driver never produces these shapes; reaching one is a broken
// invariant between parser and generator.
// XXX: no module line is assigned to these checks; 0 marks them.
[[noreturn]] void bad_node() { assertion_failed("0", "AST", 0); }

[[noreturn]] void syntax(const char* msg) { report_error("Syntax", msg); }

inline bool is_nil(Ref n) { return n == NilL; }
inline Ref item(Ref cell) { return node_left(cell); }
inline Ref rest(Ref cell) { return node_right(cell); }

int list_length(Ref list) {
  int n = 0;
  for (; !is_nil(list); list = rest(list)) n++;
  return n;
}

int ident_id(Ref ident) { return id_of(node_text(ident)); }

void gen(Ref e);
void gen_stmt(Ref node, bool expression_mode);
void gen_stmts(Ref list, bool expression_mode);
void bind(Ref t, BindMode mode);

// ---------------------------------------------------------------------------
// Arguments, selectors and formers.

// Leaves the arguments of a stored (reverse-order) list: one argument bare
// when `single` allows it, otherwise a List in source order (NilL if empty).
void gen_args(Ref list, bool single) {
  if (single && !is_nil(list) && is_nil(rest(list))) {
    gen(item(list));
    return;
  }
  emit_op(OP_PNil);
  for (; !is_nil(list); list = rest(list)) {
    gen(item(list));
    emit_op(OP_Swap);
    emit_op(OP_Cons);
  }
}

// Applies the value on the stack through a selector node.
void gen_selector(Ref s) {
  switch (node_code(s)) {
    case '(':
      gen_args(node_left(s), true);
      emit_op(OP_SMap);
      flush_code();  // a call returns to the block after the one holding SMap
      break;
    case T_EXPR_STMT:  // empty parentheses
      gen_args(NilL, true);
      emit_op(OP_SMap);
      flush_code();
      break;
    case '{':
      gen_args(node_left(s), true);
      emit_op(OP_MMap);
      break;
    case T_DOTDOT:
      if (is_nil(node_left(s))) emit_op(OP_PNil); else gen(node_left(s));
      if (is_nil(node_right(s))) emit_op(OP_PNil); else gen(node_right(s));
      emit_op(OP_Slice);
      break;
    default:
      bad_node();
  }
}

// The expressions before '..' of a range (stored in reverse order), pushed
// in source order; returns how many there were.
int gen_range_start(Ref list) {
  const int n = list_length(list);
  if (n > 2) syntax("Too many expressions before ..");
  if (n == 2) gen(item(rest(list)));
  gen(item(list));
  return n;
}

struct Loop {
  Ref head;  // CodeJoin of the innermost Iter_Next step
  Ref exit;  // CodePush of the outermost exit label
};

Loop gen_iterators(Ref list);

// A comprehension e : iterators | condition, collected into a hidden
// variable and reversed into iteration order at the end.
void gen_comprehension(Ref e, Ref iter_list) {
  const int r = new_anon_id();
  const int saved = Bound_Count;
  emit_pref(r);
  emit_op(OP_PNil);
  emit_op(OP_Assign);
  emit_op(OP_PNil);
  Loop loop = gen_iterators(node_left(iter_list));
  if (!is_nil(node_right(iter_list))) {
    gen(node_right(iter_list));
    emit_label(loop.head);
    emit_op(OP_Br_False);
  }
  emit_pref(r);
  gen(e);
  emit_pref(r);
  emit_op(OP_Load);
  emit_op(OP_Cons);
  emit_op(OP_Assign);
  emit_label(loop.head);
  emit_op(OP_Br);
  fixup_label(loop.exit, current_label());
  emit_op(OP_Cl_Iter);
  emit_pref(r);
  emit_op(OP_Load);
  emit_op(OP_Rev);
  release_anon_id();
  Bound_Count = saved;
}

// Leaves a List of the former's elements for Mk_Tuple or Mk_Set.
void gen_former(Ref f) {
  if (is_nil(f)) {
    emit_op(OP_PNil);
    return;
  }
  switch (node_code(f)) {
    case 0:
      gen_args(f, false);
      break;
    case T_DOTDOT:
      if (gen_range_start(node_left(f)) == 1) {
        gen(node_right(f));
        emit_op(OP_Cnt2);
      } else {
        gen(node_right(f));
        emit_op(OP_Cnt3);
      }
      break;
    case T_COLON:
      gen_comprehension(node_left(f), node_right(f));
      break;
    default:
      bad_node();
  }
}

// ---------------------------------------------------------------------------
// Iterators, quantifiers, reductions.

// The target of an IN iterator: one target after the parser's expansion
// (a one-cell list is accepted as well).
Ref in_target(Ref it) {
  Ref t = node_left(it);
  if (!is_nil(t) && node_code(t) == 0) t = item(t);
  return t;
}

// Declares and references the arguments of a map iterator like a bracketed
// target list: one argument gives its own pattern, several a tuple.
void gen_map_args(Ref args) {
  for (Ref c = args; !is_nil(c); c = rest(c)) bind(item(c), Declare);
  if (is_nil(rest(args))) {
    bind(item(args), Reference);
    return;
  }
  emit_op(OP_PNil);
  for (Ref c = args; !is_nil(c); c = rest(c)) {
    bind(item(c), Reference);
    emit_op(OP_Swap);
    emit_op(OP_Cons);
  }
  emit_op(OP_Mk_Tuple);
}

// Builds the iterator for the first iterator of `list` (the caller has pushed
// the outer iterator) and the nest for the rest; returns the innermost loop
// head and the outermost exit label.
Loop gen_iterators(Ref list) {
  Ref it = item(list);
  if (node_code(it) == T_IN) {
    Ref target = in_target(it);
    Ref domain = node_right(it);
    bind(target, Declare);
    bind(target, Reference);
    Ref former = node_code(domain) == '[' ? node_left(domain) : NilL;
    if (!is_nil(former) && node_code(former) == T_DOTDOT) {
      // A tuple range is counted directly; no tuple is built.
      if (gen_range_start(node_left(former)) == 1) {
        gen(node_right(former));
        emit_op(OP_Mk_2Cnt);
      } else {
        gen(node_right(former));
        emit_op(OP_Mk_3Cnt);
      }
    } else {
      gen(domain);
      emit_op(OP_Mk_Iter);
    }
  } else if (node_code(it) == T_MAP_ITER) {
    Ref app = node_right(it);
    if (node_code(app) != T_APPLY || node_code(node_left(app)) != T_IDENT)
      syntax("Bad RHS for Iterator");
    Ref sel = node_right(app);
    const int how = node_code(sel);
    if (how == T_DOTDOT) syntax("Bad Selector for Iterator");
    if ((how != '(' && how != '{') || is_nil(node_left(sel))) syntax("Bad RHS for Iterator");
    gen_map_args(node_left(sel));
    Ref target = node_left(it);
    bind(target, Declare);
    bind(target, Reference);
    emit_op(OP_PNil);
    emit_op(OP_Cons);
    emit_op(OP_Cons);
    emit_op(OP_Mk_Tuple);
    gen(node_left(app));
    emit_op(how == '(' ? OP_Mk_FIter : OP_Mk_MIter);
  } else {
    syntax("Bad Iterator");
  }
  Loop loop;
  loop.head = current_label();  // part of the chain, so reachable across emissions
  loop.exit = emit_label(NilL);
  emit_op(OP_Iter_Next);
  if (!is_nil(rest(list))) {
    Loop inner = gen_iterators(rest(list));
    fixup_label(inner.exit, loop.head);  // an exhausted inner nest takes the next outer element
    loop.head = inner.head;
  }
  return loop;
}

// exists / forall: stops at the first element that decides.
void gen_quantifier(Ref n) {
  const bool exists = node_code(n) == T_EXISTS;
  const int saved = Bound_Count;
  emit_op(OP_PNil);
  Loop loop = gen_iterators(node_left(n));
  gen(node_right(n));
  emit_label(loop.head);
  emit_op(exists ? OP_Br_False : OP_Br_True);
  emit_op(OP_Cl_Iter);
  emit_op(exists ? OP_PTrue : OP_PFalse);
  Ref end = emit_label(NilL);
  emit_op(OP_Br);
  fixup_label(loop.exit, current_label());
  emit_op(OP_Cl_Iter);
  emit_op(exists ? OP_PFalse : OP_PTrue);
  fixup_label(end, current_label());
  Bound_Count = saved;
}

// [initial] %op operand: folds the operand's elements into an accumulator
// kept on the stack; a function operator is called with [accumulator, element].
void gen_reduction(Ref n) {
  Ref op = node_left(n);
  Ref initial = item(node_right(n));
  Ref operand = rest(node_right(n));
  const int a = new_anon_id();
  const int b = new_anon_id();
  const int c = new_anon_id();
  const int d = new_anon_id();
  const int op_code = node_code(op);
  const bool is_function = op_code == T_IDENT || op_code == '(';
  if (op_code == T_IDENT) {
    emit_pref(d);
    gen(op);
    emit_op(OP_Assign);
  } else if (op_code == '(') {
    emit_pref(d);
    gen(node_left(op));
    emit_op(OP_Assign);
  }
  emit_pref(c);
  gen(operand);
  emit_op(OP_Assign);
  if (is_nil(initial)) {
    emit_pref(a);
    emit_pref(c);
    emit_op(OP_From);
  } else {
    emit_pref(a);
    gen(initial);
    emit_op(OP_Assign);
  }
  emit_pref(a);
  emit_op(OP_Load);
  emit_op(OP_PNil);
  emit_env_extend(b);
  emit_pref(b);
  emit_pref(c);
  emit_op(OP_Load);
  emit_op(OP_Mk_Iter);
  Ref head = current_label();
  Ref exit = emit_label(NilL);
  emit_op(OP_Iter_Next);
  emit_op(OP_Swap);
  emit_pref(b);
  emit_op(OP_Load);
  if (is_function) {
    emit_op(OP_PNil);
    emit_op(OP_Cons);
    emit_op(OP_Cons);
    emit_pref(d);
    emit_op(OP_Load);
    emit_op(OP_Swap);
    emit_op(OP_SMap);
    flush_code();
  } else {
    emit_operator(op_code);
  }
  emit_op(OP_Swap);
  emit_label(head);
  emit_op(OP_Br);
  fixup_label(exit, current_label());
  emit_op(OP_Cl_Iter);
  for (int i = 0; i < 4; i++) release_anon_id();
}

// ---------------------------------------------------------------------------
// Conditionals, loops, where.

void gen_if(Ref n, bool expression_mode) {
  Ref then_cell = node_left(n);
  Ref tail_cell = node_right(n);
  gen(item(then_cell));
  Ref f = emit_label(NilL);
  emit_op(OP_Br_False);
  gen_stmts(rest(then_cell), expression_mode);
  Ref j = current_label();
  Ref e = emit_label(NilL);
  emit_op(OP_Br);
  for (Ref ei = item(tail_cell); !is_nil(ei); ei = node_right(ei)) {
    Ref part = node_left(ei);
    fixup_label(f, current_label());
    gen(item(part));
    f = emit_label(NilL);
    emit_op(OP_Br_False);
    gen_stmts(rest(part), expression_mode);
    emit_label(j);
    emit_op(OP_Br);
  }
  fixup_label(f, current_label());
  Ref else_part = rest(tail_cell);
  if (!is_nil(else_part)) {
    gen_stmts(else_part, expression_mode);
  } else if (expression_mode) {
    syntax("if-expression must have else-part");
  }
  fixup_label(e, current_label());
}

void gen_while(Ref n) {
  Ref top = current_label();
  gen(node_left(n));
  Ref f = emit_label(NilL);
  emit_op(OP_Br_False);
  gen_stmts(node_right(n), false);
  emit_label(top);
  emit_op(OP_Br);
  fixup_label(f, current_label());
}

void gen_for(Ref n) {
  Ref iteration = node_left(n);
  const int saved = Bound_Count;
  emit_op(OP_PNil);
  Loop loop = gen_iterators(node_left(iteration));
  if (!is_nil(node_right(iteration))) {
    gen(node_right(iteration));
    emit_label(loop.head);
    emit_op(OP_Br_False);
  }
  gen_stmts(node_right(n), false);
  emit_label(loop.head);
  emit_op(OP_Br);
  fixup_label(loop.exit, current_label());
  emit_op(OP_Cl_Iter);
  Bound_Count = saved;
}

// e where bindings end: the targets are bound before any binding is
// evaluated and released after e.
void gen_where(Ref n) {
  const int saved = Bound_Count;
  Ref bindings = node_right(n);
  for (Ref c = bindings; !is_nil(c); c = rest(c)) {
    Ref b = item(c);
    if (node_code(b) == T_ASSIGN) bind(node_left(b), Declare);
    else check_bound(node_left(b));
  }
  for (Ref c = bindings; !is_nil(c); c = rest(c)) {
    Ref b = item(c);
    bind(node_left(b), Reference);
    gen(node_right(b));
    emit_op(OP_Assign);
  }
  gen(node_left(n));
  for (Ref c = bindings; !is_nil(c); c = rest(c)) {
    Ref b = item(c);
    if (node_code(b) == T_ASSIGN) bind(node_left(b), Release);
  }
  Bound_Count = saved;
}

// ---------------------------------------------------------------------------
// Functions.

// Calls fn(ident) for every name of the LOCAL (or VALUE) declarations.
template <typename Fn>
void each_declared(Ref decls, int which, Fn fn) {
  for (Ref d = decls; !is_nil(d); d = node_right(d)) {
    if (node_code(d) != which) continue;
    for (Ref c = node_left(d); !is_nil(c); c = rest(c)) fn(item(c));
  }
}

// The snapshot binding of a `value` name: a fresh binding holding its
// current value.
void gen_value_binding(Ref ident, bool raw_operand) {
  const int id = ident_id(ident);
  emit_pref(id);
  emit_op(OP_Load);
  if (raw_operand) {
    emit_op(OP_Env_Extend);
    emit_operand_word(id);
  } else {
    emit_env_extend(id);
  }
  emit_pref(id);
  emit_op(OP_Swap);
  emit_op(OP_Assign);
}

// The body's own chain: entry CodeJoin, Mk_Env block (spliced in after the
// body, when the anonymous numbers it used are known), body, POM, Return.
void gen_function_body(Ref params, Ref decls, Ref body) {
  emit_op(OP_Mk_Env);
  flush_code();  // reserves the place of the real Mk_Env block
  gen_stmts(body, false);
  emit_op(OP_POM);
  emit_op(OP_Return);
  finish_code();
  Ref body_end = Code_Tail;

  emit_op(OP_Mk_Env);
  for (Ref c = node_left(params); !is_nil(c); c = rest(c)) emit_operand_word(ident_id(item(c)));
  emit_operand_word(0);
  for (Ref c = node_right(params); !is_nil(c); c = rest(c)) emit_operand_word(ident_id(item(c)));
  emit_operand_word(0);
  each_declared(decls, T_LOCAL, [](Ref ident) { emit_operand_word(ident_id(ident)); });
  for (int k = Anon_Low; k <= -1; k++) emit_operand_word(k);
  emit_operand_word(0);
  flush_code();
  Ref mk_env = P(body_end)->Variant.join.next;

  Ref entry = Code_Start;
  Ref reserved = P(entry)->Variant.join.next;
  P(entry)->Variant.join.next = mk_env;
  P(mk_env)->Variant.code.next = P(reserved)->Variant.code.next;
  P(body_end)->Variant.join.next = NilL;
  Code_Tail = body_end;
}

void gen_function(Ref n) {
  Ref source = node_left(n);
  Ref params = node_right(source);
  Ref decls = item(node_right(n));
  Ref body = rest(rest(node_right(n)));  // cell(declarations, cell(mark, body))
  Ref entry_label = emit_label(NilL);
  each_declared(decls, T_VALUE, [](Ref ident) { gen_value_binding(ident, false); });
  emit_const(Source_On ? node_left(source) : NilL);
  emit_op(OP_Mk_Closure);
  each_declared(decls, T_VALUE, [](Ref) { emit_op(OP_Env_Pop); });
  flush_code();

  StackMark m;
  Ref* saved_start = push_slot(Code_Start);
  Ref* saved_tail = push_slot(Code_Tail);
  const int saved_low = Anon_Low;
  Anon_Low = 0;  // counts only what this body hands out
  start_code();
  fixup_label(entry_label, Code_Start);
  gen_function_body(params, decls, body);
  Anon_Low = saved_low;
  Code_Tail = *saved_tail;
  Code_Start = *saved_start;
  PC.ep_ptr = Scratch_Block;
  PC.ep_offset = 0;
}

// ---------------------------------------------------------------------------
// Expressions.

// Whether e is translated as its left operand followed by a tail of its own
// (the binary operators, and/or, '?' and selections).  A left-associative
// chain such as 1+1+...+1 nests through exactly these left operands.
bool left_first(Ref e) {
  switch (node_code(e)) {
    case '@':
    case T_IFF:
    case T_IMPL:
    case T_IN:
    case T_NOTIN:
    case T_SUBSET:
    case T_LT:
    case T_LE:
    case T_EQ:
    case T_NE:
    case T_GT:
    case T_GE:
    case T_WITH:
    case T_LESS:
    case T_TIMES:
    case T_SLASH:
    case T_MOD:
    case T_DIV:
    case T_POWER:
    case T_AND:
    case T_OR:
    case '?':
    case T_APPLY:
      return true;
    case T_PLUS:
    case T_MINUS:
      return !is_nil(node_left(e));  // not the prefix forms
    default:
      return false;
  }
}

// What follows the left operand of a left_first node.
void gen_tail(Ref e) {
  const int code = node_code(e);
  switch (code) {
    case T_PLUS:
      gen(node_right(e));
      emit_op(OP_Plus);
      break;
    case T_MINUS:
      gen(node_right(e));
      emit_op(OP_Minus);
      break;
    case T_AND:
    case T_OR: {
      // Short circuit: the value of b is the result when a does not decide.
      const bool is_and = code == T_AND;
      Ref decided = emit_label(NilL);
      emit_op(is_and ? OP_Br_False : OP_Br_True);
      gen(node_right(e));
      Ref end = emit_label(NilL);
      emit_op(OP_Br);
      fixup_label(decided, current_label());
      emit_op(is_and ? OP_PFalse : OP_PTrue);
      fixup_label(end, current_label());
      break;
    }
    case '?': {
      emit_op(OP_Dup);
      emit_op(OP_POM);
      emit_op(OP_Eq);
      Ref end = emit_label(NilL);
      emit_op(OP_Br_False);
      emit_op(OP_Pop);
      gen(node_right(e));
      fixup_label(end, current_label());
      break;
    }
    case T_APPLY:
      gen_selector(node_right(e));
      break;
    default:
      gen(node_right(e));
      emit_operator(code);
  }
}

// Nesting that the walk below cannot flatten (where clauses and infix calls
// chained through their left operands) is refused before it can exhaust the
// C stack.
constexpr int Gen_Depth_Limit = 5000;
int Gen_Depth = 0;

void gen_node(Ref e);

void gen(Ref e) {
  if (++Gen_Depth > Gen_Depth_Limit) syntax("Expression nested too deeply");
  if (left_first(e)) {
    // A chain is walked down its left operands with a loop; its bottom is
    // translated, then the tails from the inside out.
    std::vector<Ref> spine;
    for (Ref n = e; left_first(n); n = node_left(n)) spine.push_back(n);
    gen_node(node_left(spine.back()));
    for (auto n = spine.rbegin(); n != spine.rend(); ++n) gen_tail(*n);
  } else {
    gen_node(e);
  }
  Gen_Depth--;
}

// Translates a node that is not left_first.
void gen_node(Ref e) {
  const int code = node_code(e);
  switch (code) {
    case T_IDENT:
      emit_pref(ident_id(e));
      emit_op(OP_Load);
      break;
    case T_INTEGER:
      emit_int_const(node_text(e));
      break;
    case T_REAL: {
      double v = 0;
      sscanf(node_text(e), "%lf", &v);
      emit_real_const(v);
      break;
    }
    case T_STRING:
      emit_string_const(node_text(e));
      break;
    case T_TRUE: emit_op(OP_PTrue); break;
    case T_FALSE: emit_op(OP_PFalse); break;
    case T_OM: emit_op(OP_POM); break;
    case T_NEWAT: emit_op(OP_PAtom); break;
    case T_TILDE: syntax("~ not permitted");
    case '#':
      gen(node_left(e));
      emit_op(OP_Count);
      break;
    case T_PLUS:  // prefix plus
      gen(node_right(e));
      break;
    case T_MINUS:  // prefix minus
      gen(node_right(e));
      emit_op(OP_Negate);
      break;
    case T_NOT:
      gen(node_right(e));
      emit_op(OP_Not);
      break;
    case '[':
      gen_former(node_left(e));
      emit_op(OP_Mk_Tuple);
      break;
    case '{':
      gen_former(node_left(e));
      emit_op(OP_Mk_Set);
      break;
    case T_IF: gen_if(e, true); break;
    case T_WHERE: gen_where(e); break;
    case T_EXISTS: case T_FORALL: gen_quantifier(e); break;
    case T_FUNC: gen_function(e); break;
    case T_PERCENT: gen_reduction(e); break;
    case T_EXPR_STMT:
      gen(node_left(e));
      emit_op(OP_Pop);
      break;
    default:
      bad_node();
  }
}

// ---------------------------------------------------------------------------
// Targets.

// The target walker: declare makes bindings, reference pushes the target,
// release drops what declare made.
void bind(Ref t, BindMode mode) {
  switch (node_code(t)) {
    case T_IDENT: {
      const int id = ident_id(t);
      if (mode == Declare) {
        emit_env_extend(id);
        enter_bound(id);
      } else if (mode == Reference) {
        emit_pref(id);
      } else {
        emit_op(OP_Env_Pop);
      }
      break;
    }
    case T_TILDE:
      if (mode == Reference) emit_op(OP_POM);
      break;
    case '[': {
      Ref list = node_left(t);
      if (mode != Reference) {
        for (Ref c = list; !is_nil(c); c = rest(c)) bind(item(c), mode);
        break;
      }
      emit_op(OP_PNil);
      for (Ref c = list; !is_nil(c); c = rest(c)) {
        bind(item(c), Reference);
        emit_op(OP_Swap);
        emit_op(OP_Cons);
      }
      emit_op(OP_Mk_Tuple);
      break;
    }
    case T_APPLY:
      if (mode != Reference) syntax("Only identifiers may be bounded");
      bind(node_left(t), Reference);
      gen_selector(node_right(t));
      break;
    default:
      syntax("Only identifiers can be bound");
  }
}

// ---------------------------------------------------------------------------
// Statements.

void gen_stmt(Ref node, bool expression_mode) {
  while (node_code(node) == T_SOURCE) {
    Ref text = node_left(node);
    if (text != NilL && kind_of(text) == K_String) emit_source(text);
    node = node_right(node);
    if (is_nil(node)) return;
  }
  const int code = node_code(node);
  if (expression_mode && code != T_EXPR_STMT) syntax("Statement found where expression expected.");
  switch (code) {
    case T_ASSIGN:
      bind(node_left(node), Reference);
      gen(node_right(node));
      emit_op(OP_Assign);
      break;
    case T_EXPR_STMT: {
      Ref e = node_left(node);
      if (node_code(e) == T_IF) {
        gen_if(e, expression_mode);
      } else {
        gen(e);
        if (!expression_mode) emit_op(OP_Pop);
      }
      break;
    }
    case T_FOR: gen_for(node); break;
    case T_WHILE: gen_while(node); break;
    case T_FROM: case T_FROMB: case T_FROME:
      bind(node_left(node), Reference);
      bind(node_right(node), Reference);
      emit_op(code == T_FROM ? OP_From : code == T_FROMB ? OP_Fromb : OP_Frome);
      break;
    case T_PRINT: case T_PRINTF:
      gen_args(node_left(node), false);
      if (is_nil(node_right(node))) emit_op(OP_PNil); else gen(node_right(node));
      emit_op(code == T_PRINT ? OP_Print : OP_PrintF);
      break;
    case T_READ:
      emit_op(OP_PNil);
      for (Ref c = node_left(node); !is_nil(c); c = rest(c)) {
        bind(item(c), Reference);
        emit_op(OP_Swap);
        emit_op(OP_Cons);
      }
      emit_op(OP_Mk_Tuple);
      if (is_nil(node_right(node))) emit_op(OP_PNil); else gen(node_right(node));
      emit_op(OP_Read);
      break;
    case T_READF:
      // Two cells per item, the format first; items from the last to the first.
      emit_op(OP_PNil);
      for (Ref c = node_left(node); !is_nil(c) && !is_nil(rest(c)); c = rest(rest(c))) {
        gen(item(c));
        emit_op(OP_Swap);
        emit_op(OP_Cons);
        bind(item(rest(c)), Reference);
        emit_op(OP_Swap);
        emit_op(OP_Cons);
      }
      emit_op(OP_Mk_Tuple);
      if (is_nil(node_right(node))) emit_op(OP_PNil); else gen(node_right(node));
      emit_op(OP_ReadF);
      break;
    case T_RETURN:
      if (is_nil(node_left(node))) emit_op(OP_POM); else gen(node_left(node));
      emit_op(OP_Return);
      break;
    default:
      bad_node();
  }
}

void gen_stmts(Ref list, bool expression_mode) {
  if (expression_mode && !is_nil(list) && !is_nil(rest(list)))
    syntax("Statement list found where expression expected.");
  for (; !is_nil(list); list = rest(list)) gen_stmt(item(list), expression_mode);
}

// A fresh unit: no bound names, no anonymous numbers in use.
void reset_unit() {
  Gen_Depth = 0;
  Bound_Count = 0;
  Anon_Next = 0;
  Anon_Low = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Scope checks.

// Enters a name bound by an iterator or where binding; a name already bound
// in an enclosing scope of the unit is reported (translation goes on).
void enter_bound(int id) {
  for (int i = 0; i < Bound_Count; i++) {
    if (Bound_Ids[i] == id) {
      report_line("Syntax", "warning -- id bound twice in same scope");
      return;
    }
  }
  if (Bound_Count >= Bound_Capacity) syntax("Too many names bound in nested scopes");
  Bound_Ids[Bound_Count++] = id;
}

// f(x) := e in a where clause: f must have been bound already.
void check_bound(Ref target) {
  const int id = ident_id(node_left(target));
  for (int i = 0; i < Bound_Count; i++)
    if (Bound_Ids[i] == id) return;
  syntax("Error -- id modified before bound in where");
}

// ---------------------------------------------------------------------------
// Entry points (the driver has called start_code and calls finish_code).

void gen_program(Ref node) {
  reset_unit();
  Ref decls = node_left(node);
  int declared = 0;
  // Operands written straight into the scratch block: the declarations of a
  // unit must fit in its first block.
  each_declared(decls, T_LOCAL, [&](Ref ident) {
    emit_op(OP_Env_Extend);
    emit_operand_word(ident_id(ident));
    declared++;
  });
  each_declared(decls, T_VALUE, [&](Ref ident) {
    gen_value_binding(ident, true);
    declared++;
  });
  gen_stmts(node_right(node), false);
  for (int i = 0; i < declared; i++) emit_op(OP_Env_Pop);
}

void gen_expression(Ref node) {
  reset_unit();
  gen(node);
}

void gen_statement(Ref node, bool expression_mode) {
  reset_unit();
  gen_stmt(node, expression_mode);
}

void gen_statements(Ref list, bool expression_mode) {
  reset_unit();
  gen_stmts(list, expression_mode);
}
