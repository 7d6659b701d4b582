// The emitter's chain shapes: code bytes always end in Cont and are followed
// by a join; constants, labels and source markers get blocks of their own
// between joins; the 250-byte flush threshold; operand alignment; label
// fix-up; the raw operand writer's limit; the operator table.
#include <gtest/gtest.h>

#include <vector>

#include "front/front.h"
#include "vm/vm.h"

namespace {

class Emitter : public ::testing::Test {
 protected:
  void SetUp() override {
    Gc_On = false;
    Code_On = false;
    No_Editor = true;  // a fatal report then ends without the save offer
    mcInit();
    start_code();
  }
};

// The kinds of the chain from Code_Start, which must end at Code_Tail.
std::vector<int> chain_kinds() {
  std::vector<int> kinds;
  Ref b = Code_Start;
  Ref last = NilL;
  for (; b != NilL; b = P(b)->Variant.join.next) {
    kinds.push_back(kind_of(b));
    last = b;
  }
  EXPECT_EQ(last, Code_Tail);
  return kinds;
}

Ref nth_block(int n) {
  Ref b = Code_Start;
  while (n-- > 0) b = P(b)->Variant.join.next;
  return b;
}

std::vector<int> block_bytes(Ref b) {
  EXPECT_EQ(kind_of(b), K_CodeBytes);
  std::vector<int> bytes;
  const uint8_t* p = P(b)->Variant.code.bytes;
  for (int i = 0;; i++) {
    bytes.push_back(p[i]);
    if (p[i] == OP_Cont) break;
  }
  return bytes;
}

TEST_F(Emitter, OpcodesConstantOpcodes) {
  emit_op(OP_PNil);
  emit_op(OP_Pop);
  Ref join = emit_const(True);
  emit_op(OP_Not);
  finish_code();
  EXPECT_EQ(chain_kinds(), (std::vector<int>{K_CodeJoin, K_CodeBytes, K_CodeJoin, K_CodeConst,
                                             K_CodeJoin, K_CodeBytes, K_CodeJoin}));
  EXPECT_EQ(block_bytes(nth_block(1)), (std::vector<int>{OP_PNil, OP_Pop, OP_Cont}));
  EXPECT_EQ(P(nth_block(3))->Variant.cconst.value, True);
  EXPECT_EQ(join, nth_block(4));
  EXPECT_EQ(block_bytes(nth_block(5)), (std::vector<int>{OP_Not, OP_Cont}));
  EXPECT_EQ(PC.ep_ptr, Scratch_Block);
  EXPECT_EQ(PC.ep_offset, 0);
}

TEST_F(Emitter, ConstantAloneAndEmptyFlush) {
  emit_string_const("ab");
  finish_code();
  finish_code();  // nothing pending: no block
  EXPECT_EQ(chain_kinds(), (std::vector<int>{K_CodeJoin, K_CodeConst, K_CodeJoin}));
  Ref s = P(nth_block(1))->Variant.cconst.value;
  ASSERT_EQ(kind_of(s), K_String);
  EXPECT_STREQ(str_text(s), "ab");
}

TEST_F(Emitter, FlushThresholdAt250Bytes) {
  for (int i = 0; i < 249; i++) emit_op(OP_NoOp);
  EXPECT_EQ(PC.ep_offset, 249);
  EXPECT_EQ(Code_Tail, Code_Start);  // still all in the scratch block
  emit_op(OP_Pop);                   // the 250th byte starts a new block
  finish_code();
  EXPECT_EQ(chain_kinds(),
            (std::vector<int>{K_CodeJoin, K_CodeBytes, K_CodeJoin, K_CodeBytes, K_CodeJoin}));
  std::vector<int> first = block_bytes(nth_block(1));
  ASSERT_EQ(first.size(), 250u);
  EXPECT_EQ(first[248], OP_NoOp);
  EXPECT_EQ(first[249], OP_Cont);
  EXPECT_EQ(block_bytes(nth_block(3)), (std::vector<int>{OP_Pop, OP_Cont}));
}

TEST_F(Emitter, OperandWordsAreAlignedLittleEndian) {
  emit_pref(300);        // opcode at 0, pad at 1, word at 2
  emit_op(OP_Load);      // 4
  emit_env_extend(-2);   // opcode at 5, word at 6 (no pad)
  finish_code();
  const uint8_t* b = P(nth_block(1))->Variant.code.bytes;
  EXPECT_EQ(b[0], OP_PRef);
  EXPECT_EQ(b[2] | (b[3] << 8), 300);
  EXPECT_EQ(b[4], OP_Load);
  EXPECT_EQ(b[5], OP_Env_Extend);
  EXPECT_EQ(static_cast<int16_t>(b[6] | (b[7] << 8)), -2);
  EXPECT_EQ(b[8], OP_Cont);
}

TEST_F(Emitter, OperandOpcodeNearTheEndFlushesAfterItsWord) {
  for (int i = 0; i < 249; i++) emit_op(OP_NoOp);
  emit_pref(7);  // opcode at 249, word at 250..251: then flushed
  EXPECT_EQ(PC.ep_offset, 0);
  EXPECT_EQ(kind_of(Code_Tail), K_CodeJoin);
  const uint8_t* b = P(nth_block(1))->Variant.code.bytes;
  EXPECT_EQ(b[249], OP_PRef);
  EXPECT_EQ(b[250] | (b[251] << 8), 7);
  EXPECT_EQ(b[252], OP_Cont);
}

TEST_F(Emitter, ForwardLabelFixup) {
  Ref push = emit_label(NilL);
  ASSERT_EQ(kind_of(push), K_CodePush);
  EXPECT_EQ(P(push)->Variant.push.target, NilL);
  EXPECT_EQ(Code_Tail, P(push)->Variant.push.next);
  emit_op(OP_Br);
  Ref target = current_label();
  EXPECT_EQ(kind_of(target), K_CodeJoin);
  EXPECT_EQ(target, Code_Tail);
  fixup_label(push, target);
  EXPECT_EQ(P(push)->Variant.push.target, target);
  // A backward label pushes an existing join.
  Ref back = emit_label(Code_Start);
  EXPECT_EQ(P(back)->Variant.push.target, Code_Start);
}

TEST_F(Emitter, SourceMarker) {
  Ref* s = push_slot();
  *s = mcString("x := 1;\n");
  emit_source(*s);
  EXPECT_EQ(chain_kinds(), (std::vector<int>{K_CodeJoin, K_CodeSource, K_CodeJoin}));
  EXPECT_EQ(P(nth_block(1))->Variant.csource.source, *s);
  mcPop();
}

TEST_F(Emitter, OperatorTable) {
  struct Case { int token, opcode; };
  const Case cases[] = {
      {T_IFF, OP_Eq},       {T_EQ, OP_Eq},     {T_IMPL, OP_Impl},   {T_OR, OP_Or},
      {T_AND, OP_And},      {T_IN, OP_In},     {T_NOTIN, OP_Notin}, {T_SUBSET, OP_Subset},
      {T_LT, OP_Lt},        {T_LE, OP_Le},     {T_NE, OP_Ne},       {T_GT, OP_Gt},
      {T_GE, OP_Ge},        {T_PLUS, OP_Plus}, {T_MINUS, OP_Minus}, {T_WITH, OP_With},
      {T_LESS, OP_Less},    {T_TIMES, OP_Times}, {T_SLASH, OP_Slash}, {T_MOD, OP_Mod},
      {T_DIV, OP_Div},      {T_POWER, OP_Exp}, {'@', OP_Origin},
  };
  for (const Case& c : cases) {
    PC.ep_offset = 0;
    emit_operator(c.token);
    EXPECT_EQ(P(Scratch_Block)->Variant.code.bytes[0], c.opcode) << "token " << c.token;
  }
  EXPECT_DEATH(emit_operator(T_NOT), "Assertion failed: 0, file EMITTER, line 317");
}

TEST_F(Emitter, OverfullScratchBlockIsAnInternalError) {
  PC.ep_offset = 255;
  EXPECT_DEATH(flush_code(),
               "Assertion failed: \\(\\(PC\\).ep_offset\\)  <= \\(250\\)  \\+ 2 \\* 2, file "
               "EMITTER, line 213");
}

TEST_F(Emitter, RawOperandWordsStopAt250) {
  emit_op(OP_Mk_Env);
  for (int i = 0; i < 123; i++) emit_operand_word(i + 1);  // words at 2..247
  EXPECT_EQ(PC.ep_offset, 248);
  EXPECT_EXIT(emit_operand_word(0), ::testing::ExitedWithCode(1), "");
}

}  // namespace
