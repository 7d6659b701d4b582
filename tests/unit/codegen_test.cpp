// The code generator's function layout on hand-built trees: the entry join,
// the spliced Mk_Env block with its three operand runs (required, optional,
// locals then the body's anonymous numbers), the body ending in POM Return,
// the chain's end, and the enclosing chain left as it was.
#include <gtest/gtest.h>

#include <vector>

#include "front/front.h"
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

}  // namespace
