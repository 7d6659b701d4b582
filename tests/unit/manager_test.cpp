// The allocator's contract: block sizes by kind, the whole-block and split
// rules, merging in the sweep, the growth rule and the limit, the start-up
// heap, the closing of garbage files, and the interrupt held back while the
// collector runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "front/front.h"
#include "front/reader.h"
#include "numbers/numbers.h"
#include "top/top.h"
#include "values/values.h"
#include "vm/vm.h"

namespace {

class Heap : public ::testing::Test {
 protected:
  void SetUp() override {
    Gc_On = false;
    mcInit();
  }
};

TEST_F(Heap, NewHeapHoldsFiveSegments) {
  EXPECT_EQ(gc_memory, 50060);
  EXPECT_EQ(gc_limit, 104000);
  EXPECT_EQ(mcFreeBytes(), 50000);
  EXPECT_EQ(mcFreeBlocks(), 5);
  mcCheckHeap();
}

TEST_F(Heap, BlockSizeOfEveryKind) {
  struct Case {
    int kind, n, size;
  };
  const Case cases[] = {
      {K_Atom, 0, 8},       {K_Integer, 0, 8},     {K_BigNum, 1, 12},       {K_BigNum, 3, 16},
      {K_File, 0, 12},      {K_Float, 0, 12},      {K_Set, 0, 12},          {K_String, 0, 10},
      {K_String, 1, 10},    {K_String, 2, 12},     {K_String, 9991, 10000}, {K_Tuple, 0, 16},
      {K_CodeBytes, 1, 16}, {K_CodeBytes, 3, 18},  {K_CodeJoin, 0, 8},      {K_CodePush, 0, 12},
      {K_CodeConst, 0, 12}, {K_CodeSource, 0, 12}, {K_Function, 0, 22},     {K_Binding, 0, 10},
      {K_Predef, 0, 16},    {K_CodeLabel, 0, 8},   {K_Iterator, 0, 20},     {K_VarRef, 0, 12},
      {K_Selector, 0, 18},  {K_List, 0, 12},       {K_Tree, 0, 18},         {K_HTree, 0, 20},
      {K_AstNode, 0, 18},
  };
  for (const Case& c : cases) {
    Ref r = mcAlloc(c.kind, c.n);
    EXPECT_EQ(P(r)->header.size, c.size) << "kind " << c.kind << " n " << c.n;
    EXPECT_EQ(P(r)->header.kind, c.kind);
    EXPECT_EQ(P(r)->header.mark, 0);
  }
  ast_chain = NilL;
}

// Every integer of the Integer range is an immediate: no heap block, kind
// Integer, the value back unchanged; one step outside the range is a BigNum.
// Immediates in stack slots and inside structures survive a collection and
// pass the heap check.
TEST_F(Heap, SmallIntegersAreImmediatesWithoutBlocks) {
  const int32_t free_before = mcFreeBytes();
  const int32_t values[] = {-16383, -16382, -1, 0, 1, 2, 255, 16382, 16383};
  for (int32_t v : values) {
    Ref r = mp_make_integer(v);
    EXPECT_TRUE(is_immediate(r)) << v;
    EXPECT_EQ(kind_of(r), K_Integer) << v;
    EXPECT_EQ(int_value(r), v);
    EXPECT_EQ(r, mp_make_integer(v)) << "one reference per value";
  }
  EXPECT_EQ(mcFreeBytes(), free_before);
  for (int32_t v : {-16384, 16384, -100000, 100000}) {
    Ref r = mp_make_integer(v);
    EXPECT_FALSE(is_immediate(r)) << v;
    EXPECT_EQ(kind_of(r), K_BigNum) << v;
  }
  StackMark mark;
  Ref* list = push_slot(NilL);
  for (int32_t v : values) *list = mcCons(mp_make_integer(v), *list);
  Ref* set = push_slot(mcSet(*list));
  Ref* alone = push_slot(mp_make_integer(-7));
  mcCollect(8);
  mcCheckHeap();
  EXPECT_EQ(int_value(*alone), -7);
  int n = 0;
  for (Ref c = *list; c != NilL; c = list_next(c), n++)
    EXPECT_EQ(int_value(list_item(c)), values[8 - n]);
  EXPECT_EQ(n, 9);
  EXPECT_EQ(mcSize(*set), 9);
  EXPECT_TRUE(mcSetHas(mp_make_integer(16383), P(*set)->Variant.set.elements));
}

TEST_F(Heap, StringOf9992CharactersIsTooLarge) {
  testing::internal::CaptureStdout();
  EXPECT_THROW(mcAlloc(K_String, 9992), Recovery);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n! Error: Internal object too large.\n");
  mcCheckHeap();
}

TEST_F(Heap, WholeBlockUpToTwelveSpareBytesSplitBeyond) {
  // Carve the head block down to need + 12 = 20 bytes: an Integer takes it whole.
  Ref s = mcAlloc(K_String, 9970);
  EXPECT_EQ(P(s)->header.size, 9980);
  Ref whole = mcAlloc(K_Integer);
  EXPECT_EQ(P(whole)->header.size, 20);
  mcInit();
  // Down to need + 14 = 22 bytes: the Integer is split off its high end.
  s = mcAlloc(K_String, 9968);
  EXPECT_EQ(P(s)->header.size, 9978);
  Ref split = mcAlloc(K_Integer);
  EXPECT_EQ(P(split)->header.size, 8);
  EXPECT_EQ(split, s - 8);  // carved from the high end, just below the string
  mcCheckHeap();
}

TEST_F(Heap, SweepMergesNeighbouringGarbage) {
  for (int i = 0; i < 3000; i++) mcAlloc(K_List);
  EXPECT_LT(mcFreeBytes(), 50000 - 3000 * 12 + 1);
  mcCollect(8);
  EXPECT_EQ(mcFreeBytes(), 50000);
  EXPECT_EQ(mcFreeBlocks(), 5);  // each segment is one free block again
  EXPECT_EQ(gc_memory, 50060);   // enough was reclaimed: no growth
  mcCheckHeap();
}

// The heap grows while fewer than 10000 bytes are free or fewer than half
// the live bytes, one "Added new segment" each; at the limit a segment that
// only the second condition wants is not added, and nothing is fatal.
TEST_F(Heap, GrowthRuleAfterACollection) {
  struct Case {
    int cells;      // list cells kept alive, 12 bytes each
    int32_t limit;  // gc_limit during the collection
    int added;      // segments the collection adds
  };
  const Case cases[] = {
      {2000, 104000, 0},  // 24000 live, 26000 free: enough
      {3000, 104000, 1},  // 36000 live, 14000 free: below half the live bytes
      {3500, 104000, 2},  // 42000 live, 8000 free: below 10000, then below half
      {3000, 50060, 0},   // as the second, at the limit: no segment, no stop
  };
  for (const Case& c : cases) {
    mcInit();
    StackMark m;
    Ref* head = push_slot(NilL);
    for (int i = 0; i < c.cells; i++) *head = mcCons(OM, *head);
    gc_limit = c.limit;
    Gc_On = true;
    testing::internal::CaptureStdout();
    mcCollect(8);
    const std::string out = testing::internal::GetCapturedStdout();
    Gc_On = false;
    EXPECT_EQ(gc_memory, 50060 + c.added * 10012) << c.cells << " cells, limit " << c.limit;
    size_t lines = 0;
    for (size_t at = out.find("Added new segment\n"); at != std::string::npos;
         at = out.find("Added new segment\n", at + 1))
      lines++;
    EXPECT_EQ(lines, static_cast<size_t>(c.added));
    // The live bytes: the cells, some taking a block up to 12 bytes larger.
    long in_use = -1;
    const size_t at = out.find("in use = ");
    if (at != std::string::npos) in_use = std::stol(out.substr(at + 9));
    EXPECT_GE(in_use, c.cells * 12L);
    EXPECT_LE(in_use, c.cells * 12L + 24);
    EXPECT_EQ(mcSize(*head), c.cells);
    mcCheckHeap();
  }
}

// Where a fixed heap would need the segment (fewer than 10000 bytes free)
// and the limit refuses it, the memory-exhausted report ends the program.
TEST_F(Heap, RefusedSegmentThatAFixedHeapNeedsIsFatal) {
  EXPECT_EXIT(
      {
        Ref* head = push_slot(NilL);
        for (int i = 0; i < 3500; i++) *head = mcCons(OM, *head);
        gc_limit = gc_memory;
        mcCollect(8);
        exit(7);
      },
      testing::ExitedWithCode(1), "");
}

// A large request that no free block holds after the collection and the
// whole sweep gets a segment; with the limit reached that is fatal too.
TEST_F(Heap, RequestLargerThanEveryFreeBlockAddsASegment) {
  StackMark m;
  Ref* keep = push_slot(NilL);
  // Garbage strings of 1000 bytes between live list cells: after the
  // collection no free block can hold 9000 bytes, though far more than
  // 10000 bytes are free.
  for (int i = 0; i < 46; i++) {
    mcAlloc(K_String, 990);
    *keep = mcCons(OM, *keep);
  }
  const int32_t before = gc_memory;
  Ref s = mcAlloc(K_String, 8990);
  EXPECT_EQ(P(s)->header.size, 9000);
  EXPECT_EQ(gc_memory, before + 10012);
  mcCheckHeap();
}

// Segments that `allocate` reserves are free room before they are laid
// out: the allocator uses them before it collects, and a collection counts
// them free (so the heap does not grow past them).
TEST_F(Heap, ReservedSegmentsAreFreeRoom) {
  for (int i = 0; i < 5; i++) ASSERT_EQ(mcReserveSegment(), 1);
  EXPECT_EQ(gc_memory, 100120);
  EXPECT_EQ(mcFreeBytes(), 100000);
  EXPECT_EQ(mcFreeBlocks(), 10);
  gc_limit = gc_memory;  // no segment beyond the reserved ones
  EXPECT_EXIT(
      {
        Ref* head = push_slot(NilL);
        for (int i = 0; i < 7000; i++) *head = mcCons(OM, *head);  // 84000 bytes live
        mcCheckHeap();
        exit(mcSize(*head) == 7000 && gc_memory == 100120 ? 7 : 8);
      },
      testing::ExitedWithCode(7), "");
  gc_limit = 400000;  // room to grow, should the collection want it
  StackMark m;
  Ref* head = push_slot(NilL);
  for (int i = 0; i < 3000; i++) *head = mcCons(OM, *head);  // 36000 of the 50000 laid out
  mcCollect(8);  // 64000 free with the reserved room: no growth
  EXPECT_EQ(gc_memory, 100120);
  EXPECT_EQ(mcSize(*head), 3000);
  mcCheckHeap();
}

TEST_F(Heap, LimitAllowsTenSegmentsThenTheFatalReport) {
  EXPECT_EXIT(
      {
        Ref* head = push_slot(NilL);
        for (;;) {
          *head = mcCons(OM, *head);
          if (gc_memory > 100120) exit(7);  // an eleventh segment was added
        }
      },
      testing::ExitedWithCode(1), "");
}

TEST_F(Heap, GarbageFileIsClosedByTheNextCollection) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FILE* w = fdopen(fds[1], "w");
  mcFile(w, 'w');  // garbage at once
  mcFile(stdout, 'w');
  mcCollect(8);
  char c;
  EXPECT_EQ(read(fds[0], &c, 1), 0);  // no writer left: end of file
  close(fds[0]);
  EXPECT_NE(fputc('x', stdout), EOF);  // the standard stream stays open
}

// The console reads an in-memory text for the length of a test, without
// echo or prompts.
class ConsoleText {
 public:
  explicit ConsoleText(const char* text) : text_(text), saved_(Current_Input) {
    f_ = fmemopen(const_cast<char*>(text_.data()), text_.size(), "r");
    Current_Input = f_;
    clear_line_state();
    reset_line_buffer();
    Pending_Sources = NilL;  // nodes of earlier tests are gone with their heap
    Echo_On = false;
    Non_Interactive = true;  // no prompt in the output
  }
  ~ConsoleText() {
    Current_Input = saved_;
    clear_line_state();
    fclose(f_);
  }

 private:
  std::string text_;
  FILE* saved_;
  FILE* f_;
};

// An interrupt that comes while faults are deferred is not taken by the
// polls; the end of the collection delivers it, once, after the sweep has
// left a consistent heap, and the rest of the interrupted line is dropped.
TEST_F(Heap, InterruptDuringACollectionIsDeliveredOnceWhenItEnds) {
  ConsoleText input("ab\nnext\n");
  ASSERT_EQ(next_char(), 'a');  // the line being read when the key comes

  Interrupt_Flag = 1;  // what the signal handler does
  defer_faults();      // as the collector does before it marks
  EXPECT_NO_THROW(poll_interrupt());
  int delivered = 0;
  testing::internal::CaptureStdout();
  try {
    mcCollect(8);
  } catch (Recovery&) {
    delivered++;
  }
  try {
    poll_interrupt();
    mcCollect(8);
  } catch (Recovery&) {
    delivered++;
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(delivered, 1);
  EXPECT_EQ(out, "\b\bINTERRUPT\n");
  mcCheckHeap();
  EXPECT_EQ(next_char(), 'n');  // "b\n" went with the interrupted line
}

// During start-up nothing can catch the recovery jump yet: an interrupt then
// stays pending through polls and the end of collections, and is delivered
// by the first poll once it is no longer held.
TEST_F(Heap, InterruptDuringStartUpWaitsForTheTopLevelLoop) {
  ConsoleText input("next\n");
  Interrupts_Held = true;
  Interrupt_Flag = 1;
  EXPECT_NO_THROW(poll_interrupt());
  EXPECT_NO_THROW(mcCollect(8));
  EXPECT_EQ(Interrupt_Flag, 1);
  Interrupts_Held = false;
  testing::internal::CaptureStdout();
  EXPECT_THROW(poll_interrupt(), Recovery);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\b\bINTERRUPT\n");
  EXPECT_EQ(Interrupt_Flag, 0);
}

}  // namespace
