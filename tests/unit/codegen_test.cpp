// The code generator's function layout on hand-built trees: the entry join,
// the spliced Mk_Env block with its three operand runs (required, optional,
// locals then the body's anonymous numbers), the body ending in POM Return,
// the chain's end, and the enclosing chain left as it was; and units with
// very long operator chains and deep nesting run through the whole front
// end without exhausting the C stack.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "front/front.h"
#include "numbers/numbers.h"
#include "predef/predef.h"
#include "print/ids.h"
#include "vm/vm.h"

namespace {

Ref node(int code, Ref left, Ref right) {
  Ref n = mcAlloc(K_AstNode);  // on ast_chain, so it stays alive
  P(n)->Variant.ast.code = static_cast<int16_t>(code);
  P(n)->Variant.ast.left = left;
  P(n)->Variant.ast.right = right;
  return n;
}
Ref ident(const char* name) { return node(T_IDENT, text_store(name), NilL); }
Ref cell(Ref item, Ref next) { return node(0, item, next); }

class Codegen : public ::testing::Test {
 protected:
  void SetUp() override {
    Gc_On = false;
    Code_On = false;
    No_Editor = true;
    mcInit();
    ast_chain = NilL;
    start_code();
  }
};

Ref next_of(Ref b) { return P(b)->Variant.join.next; }

std::vector<int> operand_words(Ref block) {
  const uint8_t* b = P(block)->Variant.code.bytes;
  EXPECT_EQ(b[0], OP_Mk_Env);
  std::vector<int> words;
  int zeros = 0;
  for (int off = 2; zeros < 3; off += 2) {
    int w = static_cast<int16_t>(b[off] | (b[off + 1] << 8));
    words.push_back(w);
    if (w == 0) zeros++;
  }
  return words;
}

// func(a opt b); local c; return [x : x in a]; end
TEST_F(Codegen, FunctionChainHasSplicedMkEnv) {
  Ref params = cell(cell(ident("a"), NilL), cell(ident("b"), NilL));
  Ref source = node(T_SOURCE, NilL, params);
  Ref decls = node(T_LOCAL, cell(ident("c"), NilL), NilL);
  Ref iter = node(T_IN, ident("x"), ident("a"));
  Ref former = node(T_COLON, ident("x"), node(T_ITER_LIST, cell(iter, NilL), NilL));
  Ref body = cell(node(T_RETURN, node('[', former, NilL), NilL), NilL);
  Ref func = node(T_FUNC, source, cell(decls, cell(NilL, body)));
  Ref stmt = node(T_EXPR_STMT, func, NilL);
  const Ref outer_start = Code_Start;
  gen_statement(stmt, false);
  finish_code();
  EXPECT_EQ(Code_Start, outer_start);
  EXPECT_EQ(Bound_Count, 0);
  EXPECT_EQ(Anon_Next, 0);

  // Enclosing chain: join, push label, join, const (no source lines), join,
  // Mk_Closure alone in its block (flushed before the body starts), join, Pop.
  Ref push = next_of(Code_Start);
  ASSERT_EQ(kind_of(push), K_CodePush);
  Ref konst = next_of(next_of(push));
  ASSERT_EQ(kind_of(konst), K_CodeConst);
  EXPECT_EQ(P(konst)->Variant.cconst.value, NilL);
  Ref closure = next_of(next_of(konst));
  ASSERT_EQ(kind_of(closure), K_CodeBytes);
  EXPECT_EQ(P(closure)->Variant.code.bytes[0], OP_Mk_Closure);
  EXPECT_EQ(P(closure)->Variant.code.bytes[1], OP_Cont);
  EXPECT_EQ(P(next_of(next_of(closure)))->Variant.code.bytes[0], OP_Pop);

  // Function chain.
  Ref entry = P(push)->Variant.push.target;
  ASSERT_EQ(kind_of(entry), K_CodeJoin);
  Ref mk_env = next_of(entry);
  ASSERT_EQ(kind_of(mk_env), K_CodeBytes);
  const int a = id_of("a"), b = id_of("b"), c = id_of("c");
  EXPECT_EQ(operand_words(mk_env), (std::vector<int>{a, 0, b, 0, c, -1, 0}));
  ASSERT_EQ(kind_of(next_of(mk_env)), K_CodeJoin);
  // The body ends with POM Return in its last code block, then the end join.
  Ref last_bytes = NilL, end = NilL;
  for (Ref blk = mk_env; blk != NilL; blk = next_of(blk)) {
    if (kind_of(blk) == K_CodeBytes) last_bytes = blk;
    end = blk;
  }
  EXPECT_EQ(kind_of(end), K_CodeJoin);
  EXPECT_EQ(next_of(last_bytes), end);
  std::vector<int> tail;
  for (const uint8_t* p = P(last_bytes)->Variant.code.bytes; *p != OP_Cont; p++) tail.push_back(*p);
  ASSERT_GE(tail.size(), 2u);
  EXPECT_EQ(tail[tail.size() - 2], OP_POM);
  EXPECT_EQ(tail.back(), OP_Return);
}

// ---------------------------------------------------------------------------
// Whole units, compiled and run as a `read ... from` an in-memory file does.

class LongUnits : public ::testing::Test {
 protected:
  void SetUp() override {
    Gc_On = false;
    Code_On = false;
    Echo_On = false;
    No_Editor = true;
    init_opcodes();
    mcInit();
    init_keywords();
    install_predefs();
    Base_Env = Environment;
    gc_limit = 400 * 1000 * 1000;
    while (gc_memory < 40 * 1000 * 1000 && mcAddSegment()) {
    }
  }
  // The value of the expression `text`, or NoRef when its translation or
  // run ended in an error.
  Ref value_of(const std::string& text) {
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    int cell = 0;
    Ref v = NoRef;
    try {
      compile_and_run("?", true, f, &cell);
      v = *Stack_Top;
      mcPop();
    } catch (const Recovery&) {
      abandon_read_inputs();
      mcClear();
      Environment = Base_Env;
    }
    fclose(f);
    return v;
  }
};

// `first`, then `n` times `op` and `operand`, then ";".
std::string chain(const std::string& first, const std::string& op, const std::string& operand,
                  int n) {
  std::string t = first;
  for (int i = 0; i < n; i++) t += op + operand;
  return t + ";";
}

TEST_F(LongUnits, LeftAssociativeChainsOfAHundredThousandTerms) {
  constexpr int N = 100000;
  const Ref v_sum = value_of(chain("7", "+2-", "1", N / 2));  // 7+2-1+2-1... = 7+N/2
  ASSERT_EQ(kind_of(v_sum), K_BigNum);
  char digits[16];
  ASSERT_GT(mp_to_text(v_sum, digits, sizeof digits), 0);
  EXPECT_EQ(std::string(digits), std::to_string(7 + N / 2));
  const Ref v_times = value_of(chain("3", "*", "1", N));
  ASSERT_EQ(kind_of(v_times), K_Integer);
  EXPECT_EQ(int_value(v_times), 3);
  EXPECT_EQ(value_of(chain("true", " and ", "true", N)), True);
  EXPECT_EQ(value_of(chain("false", " or ", "false", N)), False);
  EXPECT_EQ(value_of(chain("false", " or ", "true", N)), True);
  const Ref v_sel = value_of(chain("\"ab\"", "", "(1..2)", N));  // slices of slices
  ASSERT_EQ(kind_of(v_sel), K_String);
  EXPECT_STREQ(str_text(v_sel), "ab");
  const Ref v_with = value_of(chain("{}", " with ", "1", N));
  ASSERT_EQ(kind_of(v_with), K_Set);
  EXPECT_EQ(mcCount(P(v_with)->Variant.set.elements), 1);
}

// Nesting that does not form such a chain (where clauses, infix calls) is
// refused beyond a depth with a report, and accepted below it.
TEST_F(LongUnits, DeepWhereAndInfixNestingIsRefusedNotCrashed) {
  auto wheres = [](int n) {
    std::string t = "(x";
    for (int i = 1; i < n; i++) t += " where f(1) := 1; end";
    return t + " where f := {}; x := 7; end) + 1;";
  };
  const Ref v = value_of(wheres(4000));
  ASSERT_EQ(kind_of(v), K_Integer);
  EXPECT_EQ(int_value(v), 8);
  EXPECT_EQ(value_of(wheres(100000)), NoRef);
  EXPECT_EQ(value_of(chain("1", " .f ", "1", 100000)), NoRef);
  EXPECT_TRUE(mcIsEmpty());
}

}  // namespace
