// The second execution path's promise about the heap: a call of a recursive
// function that makes no closure, and a step of a `for` loop over a range,
// allocate nothing.  Each case runs one unit twice, with a small and a large
// count of calls or steps and program texts of the same shape, and compares
// the objects each run allocated: any object made per call or per step
// would make the larger run allocate more.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "front/front.h"
#include "predef/predef.h"
#include "print/ids.h"
#include "values/values.h"
#include "vm/vm.h"

namespace {

class NativeHeap : public ::testing::Test {
 protected:
  void SetUp() override {
    Gc_On = Trace_On = Step_Mode = Code_On = false;
    Echo_On = false;
    Source_On = true;
    init_opcodes();
    Force_Present_Loop = false;
    ASSERT_EQ(watch_count(), 0) << "a watch forces the present loop";
    mcInit();
    reset_global_table();
    init_keywords();
    install_predefs();
    Base_Env = Environment;
  }
  void TearDown() override {
    Gc_On = false;
    mcClear();
  }

  // Runs one unit read from `text` and returns the objects it allocated.
  uint64_t run(const std::string& text) {
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    const uint64_t before = Objects_Allocated;
    int cell = 0;
    compile_and_run("", false, f, &cell);
    mcPop();
    const uint64_t taken = Objects_Allocated - before;
    fclose(f);
    EXPECT_TRUE(mcIsEmpty());
    return taken;
  }
};

TEST_F(NativeHeap, RecursiveCallsAndRangeStepsAllocateNothing) {
  struct Case {
    const char* setup;
    const char* unit;  // %s: the count, as four digits
    const char* few;
    const char* many;
  };
  const Case cases[] = {
      {"fib := func(n); if n < 2 then return n; end; return fib(n - 1) + fib(n - 2); end;",
       "x := fib(%s);", "0010", "0020"},
      {"t := 0;", "for i in [1..%s] do t := (t + i) mod 7; end;", "0010", "9000"},
  };
  for (const Case& c : cases) {
    char few[128], many[128];
    snprintf(few, sizeof few, c.unit, c.few);
    snprintf(many, sizeof many, c.unit, c.many);
    run(c.setup);
    run(few);  // translations and new globals are made here
    const uint64_t small = run(few);
    const uint64_t large = run(many);
    EXPECT_GT(small, 0u) << "the unit's own code takes heap";
    EXPECT_EQ(large, small) << c.unit;
  }
}

}  // namespace
