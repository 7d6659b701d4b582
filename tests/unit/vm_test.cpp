// The machine on hand-built code chains: the block kinds and the stack-only
// opcodes, the step bound of the evaluation stack, trace lines, branches,
// variables and the global tail, progressions and iterators, calls with
// their frames, and the internal checks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "numbers/numbers.h"
#include "print/print.h"
#include "vm/vm.h"

namespace {

// Builds a chain of code blocks from its head (a CodeJoin held in
// Code_Start, so the collector keeps it) to its last block.
class Chain {
 public:
  Chain() {
    head_ = tail_ = mcAlloc(K_CodeJoin);
    Code_Start = head_;
  }
  Ref head() const { return head_; }
  // Opcode bytes with their operand words; Cont is added at the end.
  Chain& bytes(std::vector<int> ops_and_words) {
    std::vector<uint8_t> b;
    for (size_t i = 0; i < ops_and_words.size(); i++) {
      const int v = ops_and_words[i];
      if (v >= 0x10000) {  // an operand word (tagged by word())
        if (b.size() & 1) b.push_back(0);
        b.push_back(static_cast<uint8_t>(v & 0xff));
        b.push_back(static_cast<uint8_t>((v >> 8) & 0xff));
      } else {
        b.push_back(static_cast<uint8_t>(v));
      }
    }
    b.push_back(OP_Cont);
    Ref blk = mcAlloc(K_CodeBytes, static_cast<int>(b.size()));
    for (size_t i = 0; i < b.size(); i++) P(blk)->Variant.code.bytes[i] = b[i];
    return link(blk);
  }
  Chain& join(Ref* out = nullptr) {
    Ref j = mcAlloc(K_CodeJoin);
    if (out) *out = j;
    return link(j);
  }
  // A label push; target may be filled in later with fix().
  Chain& label(Ref target, Ref* out = nullptr) {
    Ref b = mcAlloc(K_CodePush);
    P(b)->Variant.push.target = target;
    if (out) *out = b;
    return link(b);
  }
  // The value stays in a stack slot while its block is allocated.
  Chain& constant(Ref v) {
    StackMark m;
    Ref* s = push_slot(v);
    Ref b = mcAlloc(K_CodeConst);
    P(b)->Variant.cconst.value = *s;
    return link(b);
  }
  Chain& source(const char* text) {
    StackMark m;
    Ref* s = push_slot();
    *s = mcString(text);
    Ref b = mcAlloc(K_CodeSource);
    P(b)->Variant.csource.source = *s;
    return link(b);
  }
  static void fix(Ref push, Ref target) { P(push)->Variant.push.target = target; }

 private:
  Chain& link(Ref b) {
    P(tail_)->Variant.join.next = b;
    tail_ = b;
    return *this;
  }
  Ref head_, tail_;
};

int word(int w) { return 0x10000 | (w & 0xffff); }

// Runs the chain; returns what it printed, and whether it ended in an error
// (a Recovery) instead of running to its end.
std::string run(const Chain& c, bool* recovered = nullptr) {
  testing::internal::CaptureStdout();
  PC.ep_ptr = c.head();
  PC.ep_offset = 0;
  bool r = false;
  try {
    run_code();
  } catch (const Recovery&) {
    r = true;
  }
  fflush(stdout);
  if (recovered) *recovered = r;
  return testing::internal::GetCapturedStdout();
}

int small(Ref r) {
  EXPECT_EQ(kind_of(r), K_Integer);
  return int_value(r);
}

class Machine : public ::testing::Test {
 protected:
  void SetUp() override {
    Gc_On = Trace_On = Step_Mode = Verbose_On = false;
    init_opcodes();
    // A test that ended in an error leaves PC inside the old heap; the
    // collector must not follow it into the new one.
    PC.ep_ptr = NilL;
    PC.ep_offset = 0;
    mcInit();
    reset_global_table();
    Current_Text = NilL;
    // A global tail of two bindings, as the predefined installer leaves it.
    for (int id : {7, 8}) {
      Ref b = mcAlloc(K_Binding);
      P(b)->Variant.binding.id = static_cast<int16_t>(id);
      P(b)->Variant.binding.value = True;
      push(b);
      Ref cell = mcAlloc(K_List);
      P(cell)->Variant.list = ListBody{mcPop(), Environment};
      Environment = cell;
    }
    Base_Env = Environment;
  }
  void TearDown() override { mcClear(); }
  static std::vector<int> global_ids() {
    std::vector<int> ids;
    for (Ref c = Base_Env; c != NilL; c = list_next(c))
      ids.push_back(P(list_item(c))->Variant.binding.id);
    return ids;
  }
  static Ref value_of(int id) {
    for (Ref c = Environment; c != NilL; c = list_next(c))
      if (P(list_item(c))->Variant.binding.id == id) return P(list_item(c))->Variant.binding.value;
    return NoRef;
  }
};

// ---------------------------------------------------------------------------
TEST_F(Machine, BlockKindsAndStackOpcodes) {
  Chain c;
  c.bytes({OP_PTrue, OP_PFalse, OP_Swap, OP_Pop, OP_Dup, OP_NoOp, OP_POM, OP_PNil})
      .join()
      .constant(True)
      .join();
  EXPECT_EQ(run(c), "");
  ASSERT_EQ(Stack_Top - Eval_Stack, 5);
  EXPECT_EQ(Stack_Top[-4], False);
  EXPECT_EQ(Stack_Top[-3], False);
  EXPECT_EQ(Stack_Top[-2], OM);
  EXPECT_EQ(Stack_Top[-1], NilL);
  EXPECT_EQ(Stack_Top[0], True);
  EXPECT_EQ(PC.ep_ptr, NilL);
}

TEST_F(Machine, EmptyChainRunsNoStep) {
  Chain c;
  Trace_On = true;
  EXPECT_EQ(run(c), "");
  EXPECT_TRUE(mcIsEmpty());
}

TEST_F(Machine, TraceNamesEveryStep) {
  Chain c;
  Ref target;
  c.bytes({OP_PTrue, OP_Pop}).constant(mp_make_integer(42)).label(NilL).join(&target);
  c.bytes({OP_Pop, OP_Pop});
  Trace_On = true;
  EXPECT_EQ(run(c), "* PTrue\n* Pop\n* Cont\n* Push Const = 42;\n* Push Label\n* Pop\n* Pop\n* Cont\n");
  EXPECT_TRUE(mcIsEmpty());
}

TEST_F(Machine, StepRefusedFromSlot970) {
  // One push: it runs with 968 entries below, not with 969 (the Cont step
  // would then start at slot 970).
  for (int below : {968, 969}) {
    mcClear();
    for (int i = 0; i < below; i++) push(OM);
    Chain c;
    c.bytes({OP_PTrue});
    bool recovered;
    std::string out = run(c, &recovered);
    EXPECT_EQ(recovered, below == 969) << below;
    EXPECT_EQ(out, below == 969 ? "\n! Error: Stack Overflow\n" : "") << below;
  }
}

TEST_F(Machine, OverflowReportCarriesContext) {
  for (int i = 0; i < 970; i++) push(OM);
  Chain c;
  c.source("f(1);\n").bytes({OP_NoOp});
  EXPECT_EQ(run(c), "\n! Error: Stack Overflow\n");
  mcClear();
  for (int i = 0; i < 969; i++) push(OM);
  Chain d;
  d.source("f(1);\n").bytes({OP_PTrue});
  EXPECT_EQ(run(d), "\n*** f(1);\n\n! Error: Stack Overflow\n");
}

TEST_F(Machine, BranchesTakeTheLabelOnlyWhenAsked) {
  struct Case {
    int branch;
    Ref cond;
    bool taken;
  };
  const Case cases[] = {
      {OP_Br_False, False, true}, {OP_Br_False, True, false},
      {OP_Br_True, True, true},   {OP_Br_True, False, false},
  };
  for (const Case& k : cases) {
    mcClear();
    Chain c;
    Ref push, target;
    // cond lab Branch; PTrue (skipped when taken); target: PFalse
    c.constant(k.cond).label(NilL, &push).bytes({k.branch}).bytes({OP_PTrue}).join(&target);
    c.bytes({OP_PFalse});
    Chain::fix(push, target);
    run(c);
    ASSERT_EQ(Stack_Top - Eval_Stack, k.taken ? 1 : 2);
    EXPECT_EQ(*Stack_Top, False);
  }
  mcClear();
  Chain u;
  Ref push, target;
  u.label(NilL, &push).bytes({OP_Br}).bytes({OP_PTrue}).join(&target);
  Chain::fix(push, target);
  run(u);
  EXPECT_TRUE(mcIsEmpty());
}

TEST_F(Machine, BranchOnNonBooleanReportsTheValue) {
  Chain c;
  c.constant(mp_make_integer(3)).label(NilL).bytes({OP_Br_True});
  bool recovered;
  EXPECT_EQ(run(c, &recovered), "\n! Error: Boolean expected\n3;\n");
  EXPECT_TRUE(recovered);
}

TEST_F(Machine, UnknownBlockKindIsAnInternalError) {
  Chain c;
  Ref bad = mcAlloc(K_Tree);
  P(c.head())->Variant.join.next = bad;
  // The kind line goes to the console channel (here sent to stderr too),
  // then the internal check ends the program.
  EXPECT_DEATH(
      {
        dup2(2, 1);
        PC.ep_ptr = c.head();
        PC.ep_offset = 0;
        run_code();
      },
      "Bad code block Kind = 25\\(0x19\\)\n.*Assertion failed: 0, file INTERP, line 344");
}

TEST_F(Machine, UnassignedOpcodesReportInsteadOfCrashing) {
  for (int op : {0, 39, 41, 42, 200}) {
    mcClear();
    Chain c;
    c.bytes({op});
    bool recovered;
    run(c, &recovered);
    EXPECT_TRUE(recovered) << op;
  }
}

// ---------------------------------------------------------------------------
TEST_F(Machine, PRefFindsLocalsThenGlobalsAndAppendsNewOnes) {
  // Locals shadow globals; unknown numbers become globals at the end of the
  // tail, once each, in order of first reference.
  Chain c;
  c.bytes({OP_Env_Extend, word(7), OP_PRef, word(7), OP_PRef, word(9), OP_PRef, word(8),
           OP_PRef, word(10), OP_PRef, word(9), OP_Env_Pop, OP_PRef, word(7)});
  run(c);
  ASSERT_EQ(Stack_Top - Eval_Stack, 6);
  Ref b[6];
  for (int i = 0; i < 6; i++) b[i] = P(Stack_Top[i - 5])->Variant.varref.binding;
  EXPECT_EQ(P(b[0])->Variant.binding.value, OM);   // the local 7
  EXPECT_EQ(P(b[5])->Variant.binding.value, True);  // the global 7
  EXPECT_NE(b[0], b[5]);
  EXPECT_EQ(b[1], b[4]);
  EXPECT_EQ(global_ids(), (std::vector<int>{8, 7, 9, 10}));
  EXPECT_EQ(Environment, Base_Env);
  EXPECT_EQ(find_binding(8), b[2]);
  EXPECT_EQ(find_binding(-3), find_binding(-3));
  EXPECT_EQ(global_ids(), (std::vector<int>{8, 7, 9, 10, -3}));
}

TEST_F(Machine, GlobalsMadeBeforeAndAfterTheTableAgree) {
  // A global appended by a walk that never reached Base_Env (an environment
  // built on its own) is still found once the table is in use.
  Ref saved = Base_Env;
  Base_Env = NilL;
  Ref first = find_binding(20);
  Base_Env = saved;
  EXPECT_EQ(find_binding(20), first);
  EXPECT_EQ(global_ids(), (std::vector<int>{8, 7, 20}));
  // An environment cut below Base_Env misses the head's 8 and appends a
  // second one; from Base_Env the first is still the one found.
  Ref first8 = find_binding(8);
  Environment = list_next(Base_Env);
  Ref second8 = find_binding(8);
  EXPECT_NE(second8, first8);
  Environment = Base_Env;
  EXPECT_EQ(find_binding(8), first8);
  EXPECT_EQ(global_ids(), (std::vector<int>{8, 7, 20, 8}));
  // An empty environment (before any name is installed) gets its first cell.
  Environment = Base_Env = NilL;
  Ref b = find_binding(21);
  ASSERT_EQ(kind_of(Environment), K_List);
  EXPECT_EQ(list_item(Environment), b);
  EXPECT_EQ(list_next(Environment), NilL);
  EXPECT_EQ(list_next(NilL), NilL);
  EXPECT_EQ(find_binding(21), b);
}

TEST_F(Machine, LoadAssignAndDestructuring) {
  // [a, b, c] := [1, 2] leaves c OM; loading gives the values back.
  push(NilL);
  for (int v : {2, 1}) {
    push(mp_make_integer(v));
    op_Swap();
    op_Cons();
  }
  op_Mk_Tuple();
  Ref* value = Stack_Top;
  Chain c;
  c.bytes({OP_PNil, OP_PRef, word(3), OP_Swap, OP_Cons, OP_PRef, word(2), OP_Swap, OP_Cons,
           OP_PRef, word(1), OP_Swap, OP_Cons, OP_Mk_Tuple});
  run(c);
  push(*value);
  op_Assign();
  EXPECT_EQ(small(value_of(1)), 1);
  EXPECT_EQ(small(value_of(2)), 2);
  EXPECT_EQ(value_of(3), OM);
  mcClear();
  Chain d;
  d.bytes({OP_PRef, word(1), OP_Load, OP_PRef, word(2), OP_Load, OP_PRef, word(4), OP_Load});
  run(d);
  EXPECT_EQ(small(Stack_Top[-2]), 1);
  EXPECT_EQ(small(Stack_Top[-1]), 2);
  EXPECT_EQ(Stack_Top[0], OM);
}

TEST_F(Machine, DestructuringFromANonTupleIsBadArguments) {
  push(NilL);
  push(OM);
  op_Swap();
  op_Cons();
  push(True);
  op_Swap();
  op_Cons();
  op_Mk_Tuple();  // the pattern [true, OM], printed abbreviated
  testing::internal::CaptureStdout();
  bool recovered = false;
  try {
    assign_value(*Stack_Top, mp_make_integer(5));
  } catch (const Recovery&) {
    recovered = true;
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(recovered);
  EXPECT_EQ(out, "\n! Error: Bad arguments in:\n[!Tuple!] := 5;\n");
}

// ---------------------------------------------------------------------------
// A loop `for x in low..high` (or low,next..high) that conses every value
// onto the global 5, then returns the list in order.
std::vector<Ref> iterate_progression(std::vector<Ref> bounds) {
  Chain c;
  Ref head, exit_push, back_push, exit;
  c.bytes({OP_PRef, word(5), OP_PNil, OP_Assign, OP_Env_Extend, word(6), OP_PNil, OP_PRef,
           word(6)});
  for (Ref b : bounds) c.constant(b);
  c.bytes({bounds.size() == 2 ? OP_Mk_2Cnt : OP_Mk_3Cnt});
  c.join(&head).label(NilL, &exit_push).bytes({OP_Iter_Next});
  c.bytes({OP_PRef, word(5), OP_PRef, word(6), OP_Load, OP_PRef, word(5), OP_Load, OP_Cons,
           OP_Assign});
  c.label(head, &back_push).bytes({OP_Br}).join(&exit).bytes({OP_Pop});
  Chain::fix(exit_push, exit);
  Ref* env_before = push_slot(Environment);
  run(c);
  EXPECT_EQ(Environment, *env_before);
  EXPECT_EQ(Stack_Top, env_before);
  mcPop();
  std::vector<Ref> out;
  Ref l = NilL;
  for (Ref cell = Environment; cell != NilL; cell = list_next(cell))
    if (P(list_item(cell))->Variant.binding.id == 5) l = P(list_item(cell))->Variant.binding.value;
  for (; l != NilL; l = list_next(l)) out.insert(out.begin(), list_item(l));
  return out;
}

// The same bounds through Cnt2/Cnt3 (the list of the progression).
std::vector<Ref> list_progression(std::vector<Ref> bounds) {
  for (Ref b : bounds) push(b);
  if (bounds.size() == 2) op_Cnt2(); else op_Cnt3();
  std::vector<Ref> out;
  for (Ref l = mcPop(); l != NilL; l = list_next(l)) out.push_back(list_item(l));
  return out;
}

std::string show(const std::vector<Ref>& v) {
  std::string s;
  char buf[40];
  for (Ref r : v) {
    int32_t x;
    bool fits = mp_to_long(r, &x);
    snprintf(buf, sizeof buf, "%s%d%s", s.empty() ? "" : " ", fits ? x : 0,
             kind_of(r) == K_BigNum ? "b" : "");
    s += buf;
  }
  return s;
}

TEST_F(Machine, ProgressionsIterateAndListAlike) {
  struct Case {
    std::vector<int32_t> bounds;
    const char* values;  // "b" marks a big integer
  };
  const Case cases[] = {
      {{1, 5}, "1 2 3 4 5"},
      {{1, 0}, ""},
      {{5, 1}, ""},
      {{5, 5, 10}, ""},
      {{1, 1, 5}, ""},
      {{1, 3, 10}, "1 3 5 7 9"},
      {{10, 8, 1}, "10 8 6 4 2"},
      {{-16383, 16383, 16383}, "-16383 16383"},
      {{16381, 16383}, "16381 16382 16383"},
      {{16382, 16386}, "16382 16383 16384b 16385b 16386b"},
      {{16000, 16300, 17000}, "16000 16300 16600b 16900b"},
      {{-16383, 0, 16383}, "-16383 0 16383"},
      {{0, 20000, 50000}, "0 20000b 40000b"},
      {{-16386, -16382}, "-16386b -16385b -16384b -16383 -16382"},
      {{-16385, -16383}, "-16385b -16384b -16383"},
  };
  for (const Case& k : cases) {
    std::vector<Ref> bounds;
    for (int32_t v : k.bounds) {
      bounds.push_back(mp_make_integer(v));
      push(bounds.back());  // keep it for the run
    }
    std::string it = show(iterate_progression(bounds));
    std::string li = show(list_progression(bounds));
    EXPECT_EQ(it, k.values);
    EXPECT_EQ(li, k.values);
    mcClear();
  }
}

TEST_F(Machine, ProgressionBoundsMustBeIntegers) {
  const struct {
    int op;
    int n;
    const char* message;
  } cases[] = {
      {OP_Cnt2, 2, "Bad args in low..high"},
      {OP_Cnt3, 3, "Bad args in low,next..high"},
      {OP_Mk_2Cnt, 2, "Bad args in low..high"},
      {OP_Mk_3Cnt, 3, "Bad args in low,next..high"},
  };
  for (const auto& k : cases) {
    mcClear();
    Chain c;
    if (k.op == OP_Mk_2Cnt || k.op == OP_Mk_3Cnt) c.bytes({OP_PNil, OP_POM});
    c.constant(mp_make_integer(1));
    if (k.n == 3) c.constant(mp_make_integer(2));
    c.constant(mcString("x")).bytes({k.op});
    EXPECT_EQ(run(c), std::string("\n! Error: ") + k.message + "\n");
  }
}

// ---------------------------------------------------------------------------
// Calls: f(a, opt b) local c returns [a, b] with a loop left by the return.
class Calls : public Machine {
 protected:
  // Function body for ids a = 11, b = 12, c = 13: Mk_Env [11] [12] [13]; then
  // an iterator over 1..3 is opened and the function returns from inside it.
  Ref make_body() {
    Chain body;
    Ref entry = body.head();
    Ref head;
    body.bytes({OP_Mk_Env, word(11), word(0), word(12), word(0), word(13), word(0)});
    body.bytes({OP_Env_Extend, word(14), OP_PNil, OP_PRef, word(14)})
        .constant(mp_make_integer(1))
        .constant(mp_make_integer(3))
        .bytes({OP_Mk_2Cnt})
        .join(&head)
        .label(NilL)
        .bytes({OP_Iter_Next});
    body.bytes({OP_PNil, OP_PRef, word(12), OP_Load, OP_Swap, OP_Cons, OP_PRef, word(11), OP_Load,
                OP_Swap, OP_Cons, OP_Mk_Tuple, OP_Return});
    return entry;
  }
  // Runs f(args...) at the top: returns what was printed.
  std::string call(std::vector<int> args, bool* recovered = nullptr) {
    Ref entry = make_body();
    push(entry);  // keep the body alive while the caller is built
    Chain c;
    Ref fpush;
    c.label(entry, &fpush).constant(NilL).bytes({OP_Mk_Closure});
    if (args.size() == 1) {
      c.constant(mp_make_integer(args[0]));
    } else {
      c.bytes({OP_PNil});
      for (int i = static_cast<int>(args.size()) - 1; i >= 0; i--)
        c.constant(mp_make_integer(args[i])).bytes({OP_Swap, OP_Cons});
    }
    c.bytes({OP_SMap}).bytes({OP_NoOp});
    env_before = Environment;
    return run(c, recovered);
  }
  Ref env_before = NoRef;
};

TEST_F(Calls, ReturnFromInsideALoopRestoresTheCaller) {
  EXPECT_EQ(call({4, 5}), "");
  ASSERT_EQ(Stack_Top - Eval_Stack, 2);
  ASSERT_EQ(kind_of(*Stack_Top), K_Tuple);
  EXPECT_EQ(Environment, env_before);
  EXPECT_EQ(small(mcTupleAt(P(*Stack_Top)->Variant.tuple.elements, 0)), 4);
  EXPECT_EQ(small(mcTupleAt(P(*Stack_Top)->Variant.tuple.elements, 1)), 5);
}

TEST_F(Calls, MissingOptionalIsOMAndArgumentCountsAreChecked) {
  EXPECT_EQ(call({4}), "");
  ASSERT_EQ(kind_of(*Stack_Top), K_Tuple);
  EXPECT_EQ(mcCount(P(*Stack_Top)->Variant.tuple.elements), 1);  // [4, OM] is [4]
  mcClear();
  EXPECT_EQ(call({1, 2, 3}), "\n! Error: Too many arguments\n");
  mcClear();
  bool recovered;
  Ref entry = make_body();
  push(entry);
  Chain c;  // after the body, so that Code_Start holds this chain
  c.label(entry).constant(NilL).bytes({OP_Mk_Closure, OP_PNil, OP_SMap});
  EXPECT_EQ(run(c, &recovered), "\n! Error: Too few arguments\n");
  EXPECT_TRUE(recovered);
}

TEST_F(Calls, TraceOfEntryBindings) {
  Trace_On = true;
  std::string out = call({4, 5});
  EXPECT_NE(out.find("* Mk_Env\nParameter -- "), std::string::npos) << out;
  EXPECT_NE(out.find("Opt -- "), std::string::npos) << out;
  EXPECT_NE(out.find("Local -- "), std::string::npos) << out;
  EXPECT_NE(out.find("* Return\n"), std::string::npos) << out;
}

TEST_F(Machine, ReturnWithoutAFrame) {
  Chain c;
  c.bytes({OP_PNil, OP_PRef, word(3)}).constant(mp_make_integer(1)).constant(mp_make_integer(2));
  c.bytes({OP_Mk_2Cnt, OP_POM, OP_Return});
  EXPECT_EQ(run(c), "\n! Error: Return at top level\n");
}

TEST_F(Machine, StructuralChecksOfClosuresAndLists) {
  Chain c;
  c.constant(NilL).constant(NilL).bytes({OP_Mk_Closure});
  EXPECT_DEATH(run(c), "Assertion failed: \\(\\(\\(\\*\\(Left_Op\\)\\)\\)->header.kind\\)  == 19, "
                       "file OP_CTRL, line 357");
  Chain d;
  d.bytes({OP_PTrue, OP_PTrue, OP_Cons});
  EXPECT_DEATH(run(d), "file OP_AUX, line 217");
  Chain e;
  e.bytes({OP_PTrue, OP_Load});
  EXPECT_DEATH(run(e), "file OP_AUX, line 68");
  Chain f;
  f.bytes({OP_PTrue, OP_Br});
  EXPECT_DEATH(run(f), "file OP_CTRL, line 20");
}

// The checks on branch labels, code entry blocks, iterator modes and
// iteration patterns: each shape ends the program with its module and line.
TEST_F(Machine, StructuralChecksOfBranchesEntriesAndIterators) {
  // A function value and a label whose code block is no CodeJoin.
  Ref* code = push_slot();
  *code = mcAlloc(K_CodeBytes, 1);
  P(*code)->Variant.code.bytes[0] = OP_Cont;
  Ref* fn = push_slot();
  *fn = mcAlloc(K_Function);
  P(*fn)->Variant.clVariant.cl_code = *code;
  P(*fn)->Variant.clVariant.env = Environment;
  Ref* empty = push_slot();
  *empty = mcSet(NilL);
  Ref* five = push_slot();
  *five = mp_make_integer(5);

  // Each chain is built just before it runs: Code_Start keeps only the
  // newest one alive.
  struct Case {
    std::function<void(Chain&)> build;
    const char* expect;
  };
  const Case cases[] = {
      {[](Chain& c) { c.bytes({OP_PTrue, OP_PTrue, OP_Br_False}); },
       "Assertion failed: \\(\\(\\(\\*\\(Right_Op\\)\\)\\)->header.kind\\)  == 19, "
       "file OP_CTRL, line 29"},
      {[](Chain& c) { c.bytes({OP_PFalse, OP_PFalse, OP_Br_True}); },
       "\\(\\(\\(\\*\\(Right_Op\\)\\)\\)->header.kind\\)  == 19, file OP_CTRL, line 45"},
      {[=](Chain& c) { c.label(*code).constant(NilL).bytes({OP_Mk_Closure}); },
       "Assertion failed: \\(\\(\\(\\(\\(\\*\\(ans\\)\\)\\)->Variant.clVariant.cl_code\\)\\)"
       "->header.kind\\)  == 12, file OP_CTRL, line 360"},
      {[=](Chain& c) { c.constant(*fn).constant(*five).bytes({OP_SMap}); },
       "Assertion failed: \\(\\(\\(\\(PC\\).ep_ptr\\)\\)->header.kind\\)  == 12, "
       "file OP_DATA, line 197"},
      // A List source reaches Mk_Iter only through hand-built code.
      {[](Chain& c) {
         c.bytes({OP_PNil, OP_POM, OP_PNil, OP_Mk_Iter}).label(NilL).bytes({OP_Iter_Next});
       },
       "Assertion failed: 0, file OP_CTRL, line 218"},
      // An exhausted iterator whose pattern is an integer.
      {[=](Chain& c) {
         c.bytes({OP_PNil}).constant(*five).constant(*empty).bytes({OP_Mk_Iter});
         c.label(NilL).bytes({OP_Iter_Next});
       },
       "Kind = 3\n.*Assertion failed: 0, file MC_AUX, line 263"},
  };
  for (const Case& k : cases) {
    EXPECT_DEATH(
        {
          dup2(2, 1);  // the kind line is console output
          Chain c;
          k.build(c);
          PC.ep_ptr = c.head();
          PC.ep_offset = 0;
          run_code();
        },
        k.expect);
  }
}

}  // namespace
