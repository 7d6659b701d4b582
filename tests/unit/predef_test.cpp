// The predefined functions called through the dispatcher on hand-made
// values: the table and its installation, the argument-count check, the
// numeric family with its domain edges and faults, random choice, the type
// tests, characters, domain/image, bounds and origin, power sets, the
// setting functions, file values and the Print/PrintF opcodes.  Results are
// compared in their printed form; console output is captured.
#include "predef/predef.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "editor/editor.h"
#include "files/files.h"
#include "front/front.h"
#include "numbers/numbers.h"
#include "print/print.h"
#include "values/values.h"
#include "vm/vm.h"

namespace {

// What a call did: the printed result, the console output, and whether it
// ended in the recovery jump.
struct Outcome {
  // Printed form of the result, without the closing semicolon and line end. It stays empty when
  // the call jumped.
  std::string value;
  // The whole console text of the call, so comparing it with an expected message also shows that
  // nothing else was printed.
  std::string out;
  bool jumped = false;
};

// Returns the printed form of v as a string by redirecting stdout around the printer. print_end
// closes the text with a semicolon and a newline, and these two characters are cut off, so "42;\n"
// becomes "42". It opens its own capture, so it must not be called while another one is active.
std::string show(Ref v) {
  testing::internal::CaptureStdout();
  mcPrint(v, stdout, 1);
  print_end(stdout);
  fflush(stdout);
  std::string s = testing::internal::GetCapturedStdout();
  return s.size() >= 2 ? s.substr(0, s.size() - 2) : s;
}

// Looks a name up by its id, walking Environment from its head, so the newest binding of a name
// wins. An unknown name is recorded as a test failure, but the search still returns OM and the
// test runs on.
Ref global(const char* name) {
  int id = id_of(name);
  for (Ref c = Environment; c != NilL; c = list_next(c))
    if (P(list_item(c))->Variant.binding.id == id) return P(list_item(c))->Variant.binding.value;
  ADD_FAILURE() << "no global " << name;
  return OM;
}

// Calls the predefined `name` with the given values (already rooted by the
// caller in stack slots).
Outcome call(const char* name, std::initializer_list<Ref> args) {
  StackMark mark;
  Ref* list = push_slot(NilL);
  // The arguments are walked from last to first because mcCons puts each one in front: for {a, b}
  // the list grows from (b) to (a, b).
  for (auto it = std::rbegin(args); it != std::rend(args); ++it) *list = mcCons(*it, *list);
  Ref* result = push_slot();
  Outcome o;
  testing::internal::CaptureStdout();
  try {
    *result = call_predef(global(name), *list);
  } catch (const Recovery&) {
    o.jumped = true;
  }
  // Reached on both paths, after a normal return and after a caught Recovery, so the capture is
  // ended before the next one starts.
  fflush(stdout);
  o.out = testing::internal::GetCapturedStdout();
  // The result is printed only now because googletest allows a single stdout capture at a time,
  // and show starts its own. After a jump the result slot holds no result, so it isn't printed.
  if (!o.jumped) o.value = show(*result);
  return o;
}

// The printed result of a call that must not fail.
std::string value_of(const char* name, std::initializer_list<Ref> args) {
  // The check is not fatal: when the call jumps, the message shows its console text and the caller
  // goes on with an empty string.
  Outcome o = call(name, args);
  EXPECT_FALSE(o.jumped) << name << ": " << o.out;
  return o.value;
}

// The error message of a call that must fail with an "Error" report.
std::string error_of(const char* name, std::initializer_list<Ref> args) {
  // Returns all the console text and not just the message, to be compared with the full report
  // that err builds.
  Outcome o = call(name, args);
  EXPECT_TRUE(o.jumped) << name << " returned " << o.value;
  return o.out;
}

// The result of a call that must not fail, rooted in a new stack slot.
Ref result_of(const char* name, std::initializer_list<Ref> args) {
  // The result slot is pushed before the list slot, so that the list can be dropped later while
  // the result stays. There is no catch here: a Recovery leaves this function and ends the test.
  Ref* r = push_slot();
  Ref* list = push_slot(NilL);
  for (auto it = std::rbegin(args); it != std::rend(args); ++it) *list = mcCons(*it, *list);
  *r = call_predef(global(name), *list);
  // Drops the list slot and makes the result slot the top again. Each call therefore leaves the
  // stack one slot higher, and the result stays rooted for the caller.
  Stack_Top = r;
  return *r;
}

// Builds the full report of an error: err("abs") is an empty line, then "! Error: abs" and a line
// end.
std::string err(const char* msg) {
  return std::string("\n! Error: ") + msg + "\n";
}

// Rooted value makers.
Ref keep(Ref v) {
  // Pushes the value and hands it back, so a maker can be used inside an expression or a table
  // while its value stays rooted in the slot.
  return *push_slot(v);
}
Ref I(int v) {
  return keep(mp_make_integer(v));
}
Ref R(double v) {
  return keep(mcFloat(v));
}
Ref S(const char* s) {
  return keep(mcString(s));
}
// Makes a number from decimal digits, for values beyond the small Integers. The minus sign is set
// by writing the sign field in place, so with negative set the digits must be long enough to give
// a number in the big form.
Ref Big(const char* digits, bool negative = false) {
  Ref v = keep(mp_from_decimal(digits));
  if (negative) P(v)->Variant.bnVariant.sign = -1;
  return v;
}
// Builds the list from its end, like call does, but leaves the slot on the stack, so the list
// stays rooted after the return.
Ref list_of(std::initializer_list<Ref> items) {
  Ref* l = push_slot(NilL);
  for (auto it = std::rbegin(items); it != std::rend(items); ++it) *l = mcCons(*it, *l);
  return *l;
}
// The tuple takes the default origin in force at this moment. A tuple made after origin(0)
// therefore starts at index 0, while earlier ones keep theirs, which the origin test relies on.
Ref T(std::initializer_list<Ref> items) {
  return keep(mcTuple(list_of(items), default_origin));
}
Ref Set(std::initializer_list<Ref> items) {
  return keep(mcSet(list_of(items)));
}

// Gives each test a newly set up heap and global table holding just the predefined functions, and
// puts back the printer and origin settings that the tests change.
class Predefs : public ::testing::Test {
 protected:
  // The order matters: the heap is set up first, then the table is reset, then the functions are
  // installed. The collector is off during these tests.
  void SetUp() override {
    Gc_On = Verbose_On = false;
    mcInit();
    reset_global_table();
    Current_Text = NilL;
    install_predefs();
    // Taken after the installation, so the base environment includes the predefined functions.
    Base_Env = Environment;
    // A fixed seed makes the random draws the same in every run.
    random_seed(1);
  }
  // These settings are globals that outlive a test. The origin test leaves the origin at 0, and
  // the settings test leaves Max_Line at 60 and Precision at 5, although it expects to find
  // Max_Line at 75 when it starts.
  void TearDown() override {
    mcClear();
    default_origin = 1;
    Max_Line = 75;
    Precision = 3;
    Video_Direct = true;
  }
};

// Installing puts each function in front of the environment, so the walk from the head meets the
// table's rows in reverse: the last row, atanh, comes first and system comes last.
TEST_F(Predefs, InstalledInTableOrderNewestFirst) {
  const char* first_rows[] = {"system", "lo", "hi", "origin", "abs", "arb"};
  int n = 0;
  std::string last_names;
  for (Ref c = Environment; c != NilL; c = list_next(c)) {
    Ref b = list_item(c);
    Ref fn = P(b)->Variant.binding.value;
    ASSERT_EQ(kind_of(fn), K_Predef);
    EXPECT_STREQ(id_text(P(b)->Variant.binding.id), predef_name(fn));
    // Right after the installation the entry number and the name number of a function agree. For
    // the first six names the loop below also ties the entry to the row's position.
    EXPECT_EQ(P(fn)->Variant.predef.entry, P(fn)->Variant.predef.name);
    EXPECT_EQ(P(fn)->Variant.predef.watch_id, 0);
    n++;
  }
  // The number of rows in the table. Adding or removing a predefined function means changing it,
  // along with the expected head if the last row changes.
  EXPECT_EQ(n, 60);
  EXPECT_STREQ(predef_name(P(list_item(Environment))->Variant.binding.value), "atanh");
  for (int i = 0; i < 6; i++) {
    Ref fn = global(first_rows[i]);
    // Rows count from 0, so system has entry 0 and arb entry 5.
    EXPECT_EQ(P(fn)->Variant.predef.entry, static_cast<uint32_t>(i)) << first_rows[i];
  }
  struct {
    const char* name;
    int arity;
  } arities[] = {{"system", -1}, {"origin", -1}, {"randomize", -1}, {"max", 2},  {"min", 2},
                 {"npow", 2},    {"abs", 1},     {"close", 1},      {"atanh", 1}};
  for (auto& a : arities) EXPECT_EQ(P(global(a.name))->Variant.predef.arity, a.arity) << a.name;
  // arb and random are the same routine under two names.
  EXPECT_EQ(P(global("random"))->Variant.predef.entry, 34u);
  // The two names have rows of their own, hence the different entries 34 and 5.
  EXPECT_EQ(P(global("arb"))->Variant.predef.entry, 5u);
}

// A wrong count gives two reports: a line that names the function, then the general error. The
// expected texts are written out in full because err builds only the second part.
TEST_F(Predefs, ArgumentCountIsChecked) {
  Outcome o = call("abs", {I(1), I(2)});
  EXPECT_TRUE(o.jumped);
  EXPECT_EQ(o.out, "\n! ERROR: abs\n\n! Error: Wrong number of args\n");
  EXPECT_EQ(call("max", {I(1)}).out, "\n! ERROR: max\n\n! Error: Wrong number of args\n");
  EXPECT_EQ(call("abs", {}).out, "\n! ERROR: abs\n\n! Error: Wrong number of args\n");
  // Any count for the arity -1 functions.
  EXPECT_EQ(value_of("randomize", {}), "OM");
  EXPECT_EQ(value_of("randomize", {I(3), I(4), I(5)}), "OM");
  // Without an argument origin only reports the current value.
  EXPECT_EQ(value_of("origin", {}), "1");
}

// Checks results by their printed form, then the kind of two results, then the arguments that must
// be refused.
TEST_F(Predefs, NumericFamily) {
  struct Case {
    const char* fn;
    Ref arg;
    const char* expect;
  };
  // Some rows guard edges. The one-byte string "\xC8" must count as 200, where a signed char would
  // give -56. For odd(-3) the C++ remainder is -1, so a comparison with 1 alone would miss it.
  // fix, floor and ceil part on negatives: -2.7 gives -2, -3 and -2. A real too large for a small
  // Integer, 1e20, turns into a big number with its digits intact.
  const Case cases[] = {
      {"abs", I(-16383), "16383"},
      {"abs", I(7), "7"},
      {"abs", R(-2.5), "2.500"},
      {"abs", S("A"), "65"},
      {"abs", S("\xC8"), "200"},
      {"abs", Big("123456789012345678901", true), "123456789012345678901"},
      {"float", I(3), "3.000"},
      {"float", Big("100000"), "100000.000"},
      {"float", R(1.5), "1.500"},
      {"fix", R(-2.7), "-2"},
      {"floor", R(-2.7), "-3"},
      {"ceil", R(-2.7), "-2"},
      {"floor", I(5), "5"},
      {"ceil", R(2.1), "3"},
      {"fix", R(2.9), "2"},
      {"fix", R(1e20), "100000000000000000000"},
      {"floor", Big("99999999999999999999"), "99999999999999999999"},
      {"even", I(-3), "false"},
      {"odd", I(-3), "true"},
      {"even", I(0), "true"},
      {"even", Big("100000000000000000001"), "false"},
      {"odd", Big("100000000000000000001", true), "true"},
      {"even", Big("16384"), "true"},
      {"sgn", R(0.0), "0.000"},
      {"sgn", R(-0.5), "-1.000"},
      {"sgn", R(3.0), "1.000"},
      {"sgn", I(0), "0"},
      {"sgn", I(-9), "-1"},
      {"sgn", I(12), "1"},
      {"sgn", Big("123456789012345678901", true), "-1"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_of(c.fn, {c.arg}), c.expect) << c.fn;
  // Exact types: abs of an Integer stays an Integer, sgn of a real is real.
  {
    StackMark m;
    // Calls the dispatcher directly to get at the value itself, since a small Integer and a big
    // number would both print as 16383.
    Ref* r = push_slot(call_predef(global("abs"), list_of({I(-16383)})));
    EXPECT_EQ(kind_of(*r), K_Integer);
    *r = call_predef(global("sgn"), list_of({R(0.0)}));
    EXPECT_EQ(kind_of(*r), K_Float);
  }
  struct Bad {
    const char* fn;
    Ref arg;
    const char* msg;
  };
  // The message is mostly the function's name, but sgn reports "sign". A string passes abs only
  // with exactly one character, so both "ab" and "" fail, and even refuses 2.0 because it is a
  // real, whatever its value.
  const Bad bad[] = {
      {"abs", S("ab"), "abs"},    {"abs", S(""), "abs"},    {"abs", True, "abs"},
      {"float", S("1"), "float"}, {"fix", S("1"), "fix"},   {"floor", OM, "floor"},
      {"ceil", True, "ceil"},     {"even", R(2.0), "even"}, {"odd", S("x"), "odd"},
      {"sgn", S("x"), "sign"},
  };
  for (const Bad& b : bad) EXPECT_EQ(error_of(b.fn, {b.arg}), err(b.msg)) << b.fn;
}

TEST_F(Predefs, MaxAndMinKeepTheirTieRules) {
  EXPECT_EQ(value_of("max", {I(2), I(5)}), "5");
  EXPECT_EQ(value_of("min", {I(2), I(5)}), "2");
  EXPECT_EQ(value_of("max", {S("b"), S("a")}), "\"b\"");
  // Equal values: max keeps the first argument, min the second.
  EXPECT_EQ(value_of("max", {I(2), R(2.0)}), "2");
  // The printed form shows which argument came back: 2 is the Integer and 2.000 the real.
  EXPECT_EQ(value_of("min", {I(2), R(2.0)}), "2.000");
}

// Separates two outcomes: a number outside a function's domain gives OM, while an argument that is
// no number, or a result too large for a double, raises an error.
TEST_F(Predefs, FloatingFunctionsDomainsAndFaults) {
  struct Case {
    const char* fn;
    Ref arg;
    const char* expect;
  };
  // The last row is about precision. The textbook form ln(x + sqrt(x*x + 1)) fails for x = -1e8:
  // in a double the root is exactly 1e8, the sum is 0 and the logarithm has no finite value. The
  // expected -19.114 is -ln(2e8). For acosh, 1 is the edge of the domain and still gives 0, while
  // 0.5 gives OM.
  const Case cases[] = {
      {"sqrt", I(-1), "OM"},         {"sqrt", I(4), "2.000"},
      {"sqrt", R(0.0), "0.000"},     {"ln", I(0), "OM"},
      {"ln", R(-1.0), "OM"},         {"ln", I(1), "0.000"},
      {"log", I(0), "OM"},           {"log", I(100), "2.000"},
      {"acos", R(1.5), "OM"},        {"acos", I(1), "0.000"},
      {"asin", R(-1.5), "OM"},       {"asin", I(0), "0.000"},
      {"atanh", I(1), "OM"},         {"atanh", I(2), "OM"},
      {"atanh", I(-1), "OM"},        {"atanh", I(0), "0.000"},
      {"acosh", I(1), "0.000"},      {"acosh", R(0.5), "OM"},
      {"exp", I(0), "1.000"},        {"sin", I(0), "0.000"},
      {"cos", I(0), "1.000"},        {"tan", I(0), "0.000"},
      {"atan", I(1), "0.785"},       {"sinh", I(0), "0.000"},
      {"cosh", I(0), "1.000"},       {"tanh", I(0), "0.000"},
      {"asinh", I(0), "0.000"},      {"exp", Big("100"), "2.688e+43"},
      {"asinh", I(1), "0.881"},      {"asinh", I(-1), "-0.881"},
      {"asinh", R(-1e8), "-19.114"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_of(c.fn, {c.arg}), c.expect) << c.fn;
  EXPECT_EQ(error_of("sqrt", {S("4")}), err("predef needs number"));
  EXPECT_EQ(error_of("sin", {OM}), err("predef needs number"));
  // e to the power 1000 is far beyond the largest double, about 1.8e308, so the overflow must
  // surface as an error and not as a printed infinity.
  EXPECT_EQ(error_of("exp", {I(1000)}), err("Arithmetic error"));
  EXPECT_EQ(error_of("sinh", {I(1000)}), err("Arithmetic error"));
  EXPECT_EQ(error_of("cosh", {I(-1000)}), err("Arithmetic error"));
}

// The bounds depend on the argument's kind: an Integer n gives 0 to n with n included, a real
// gives 0 up to but not including it, and a string, set or tuple gives one of its members.
TEST_F(Predefs, RandomAndArbChooseWithinTheirArgument) {
  for (int i = 0; i < 50; i++) {
    StackMark m;
    EXPECT_EQ(value_of("random", {I(0)}), "0");
    int v = std::stoi(value_of("random", {I(5)}));
    EXPECT_TRUE(v >= 0 && v <= 5) << v;
    Ref* r = push_slot(call_predef(global("random"), list_of({R(2.0)})));
    ASSERT_EQ(kind_of(*r), K_Float);
    EXPECT_TRUE(float_value(*r) >= 0 && float_value(*r) < 2.0);
    std::string c = value_of("random", {S("abc")});
    EXPECT_TRUE(c == "\"a\"" || c == "\"b\"" || c == "\"c\"") << c;
    std::string e = value_of("arb", {Set({I(1), I(2), I(3)})});
    EXPECT_TRUE(e == "1" || e == "2" || e == "3") << e;
    *r = call_predef(global("random"), list_of({Big("100000000000000000000")}));
    // A draw below a big number may be small enough for an ordinary Integer, so either integer
    // kind is accepted.
    ASSERT_TRUE(is_integer_kind(*r));
    // mp_promote brings the draw into the big form for the comparison. Being less than n + 1 is
    // the same as being at most n, so n itself is allowed here too.
    EXPECT_TRUE(mp_compare(mp_promote(*r), Big("100000000000000000001")) < 0);
    EXPECT_TRUE(mp_to_double(*r) >= 0);
  }
  EXPECT_EQ(value_of("random", {I(-1)}), "OM");
  EXPECT_EQ(value_of("random", {R(-1.0)}), "OM");
  EXPECT_EQ(value_of("random", {Big("100000000000000000000", true)}), "OM");
  EXPECT_EQ(value_of("arb", {Set({})}), "OM");
  EXPECT_EQ(value_of("random", {S("")}), "OM");
  EXPECT_EQ(value_of("random", {T({})}), "OM");
  EXPECT_EQ(value_of("random", {T({S("only")})}), "\"only\"");
  EXPECT_EQ(error_of("random", {True}), err("random"));
  // arb reports its error under the name "random".
  EXPECT_EQ(error_of("arb", {OM}), err("random"));
  // randomize with the same seed repeats the sequence; no Integer means 0.
  auto draw = [&](std::initializer_list<Ref> seed) {
    value_of("randomize", seed);
    std::string s;
    // The blank keeps the draws apart, so that 1 followed by 23 can't look like 12 followed by 3.
    for (int i = 0; i < 8; i++) s += value_of("random", {I(1000)}) + " ";
    return s;
  };
  // Each draw sets the seed again first, so the two operands don't depend on the order in which
  // they are evaluated.
  EXPECT_EQ(draw({I(7)}), draw({I(7)}));
  EXPECT_EQ(draw({}), draw({S("x")}));
  EXPECT_EQ(draw({}), draw({I(0)}));
  // Both seeds are fixed, so this comparison doesn't depend on luck from run to run.
  EXPECT_NE(draw({I(7)}), draw({I(8)}));
}

TEST_F(Predefs, TypeTests) {
  // A file value that is closed at once, to show that is_file accepts only open files.
  Ref closed = keep(mcFile(stdout, 'w'));
  stream_close(closed);
  Ref open = keep(mcFile(stdin, 'r'));
  struct Case {
    const char* fn;
    Ref arg;
    bool expect;
  };
  // The is_map rows give the rule: a set in which each member is a pair with a defined first part.
  // The empty set passes, while a three-element tuple, a pair starting with OM, a plain Integer or
  // an outer tuple in place of the set makes it false.
  const Case cases[] = {
      {"is_integer", Big("123456789012345678901234567890"), true},
      {"is_integer", I(3), true},
      {"is_integer", R(3.0), false},
      {"is_number", S("1"), false},
      {"is_number", R(1.0), true},
      {"is_number", Big("99999999999"), true},
      {"is_floating", R(1.0), true},
      {"is_floating", I(1), false},
      {"is_string", S(""), true},
      {"is_set", Set({}), true},
      {"is_tuple", T({}), true},
      {"is_tuple", Set({}), false},
      {"is_boolean", False, true},
      {"is_boolean", I(0), false},
      {"is_atom", I(1), false},
      {"is_om", OM, true},
      {"is_om", I(0), false},
      {"is_defined", OM, false},
      {"is_defined", S(""), true},
      {"is_func", global("abs"), true},
      {"is_func", S("abs"), false},
      {"is_file", open, true},
      {"is_file", closed, false},
      {"is_file", OM, false},
      {"is_map", Set({}), true},
      {"is_map", Set({T({I(1), I(2)}), T({I(2), I(3)})}), true},
      {"is_map", Set({T({I(1), I(2)}), T({I(1), I(2), I(3)})}), false},
      {"is_map", Set({T({OM, I(2)})}), false},
      {"is_map", Set({I(1)}), false},
      {"is_map", T({T({I(1), I(2)})}), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(value_of(c.fn, {c.arg}), c.expect ? "true" : "false") << c.fn;
  // The value helpers above make no atoms, so one is allocated directly.
  Ref atom = keep(mcAlloc(K_Atom));
  EXPECT_EQ(value_of("is_atom", {atom}), "true");
}

// A code outside the range gives OM, with 0 and 256 as the nearest refused values, while an
// argument of the wrong kind is an error.
TEST_F(Predefs, CharactersAndCodes) {
  EXPECT_EQ(value_of("char", {I(0)}), "OM");
  EXPECT_EQ(value_of("char", {I(256)}), "OM");
  EXPECT_EQ(value_of("char", {I(-5)}), "OM");
  EXPECT_EQ(value_of("char", {I(65)}), "\"A\"");
  {
    StackMark m;
    Ref* c = push_slot(call_predef(global("char"), list_of({I(200)})));
    // The round trip through char and ord must give 200 again and not a negative code, so the byte
    // has to be read as unsigned.
    EXPECT_EQ(value_of("ord", {*c}), "200");
  }
  EXPECT_EQ(value_of("ord", {S("a")}), "97");
  EXPECT_EQ(value_of("ord", {S("")}), "OM");
  EXPECT_EQ(value_of("ord", {S("ab")}), "OM");
  EXPECT_EQ(error_of("char", {S("a")}), err("char"));
  // 100000 is out of range just like 256, but it is held as a big number, and that kind is refused
  // with an error instead of OM.
  EXPECT_EQ(error_of("char", {Big("100000")}), err("char"));
  EXPECT_EQ(error_of("ord", {I(97)}), err("ord"));
}

TEST_F(Predefs, DomainImageBoundsAndOrigin) {
  Ref holey = T({I(10), OM, I(30)});
  // Holes count in neither result: [10, OM, 30] has the indices 1 and 3 and the values 10 and 30.
  // Sets are compared with mcEqual because their printed order is not something to rely on.
  EXPECT_TRUE(mcEqual(result_of("domain", {holey}), Set({I(1), I(3)})));
  EXPECT_TRUE(mcEqual(result_of("image", {holey}), Set({I(30), I(10)})));
  EXPECT_EQ(value_of("lo", {holey}), "1");
  EXPECT_EQ(value_of("hi", {holey}), "3");
  // The upper bound is origin + size - 1, so an empty tuple with origin 1 gives 0 and the three
  // elements above give 3.
  EXPECT_EQ(value_of("hi", {T({})}), "0");
  // The key 1 occurs twice, so the domain has two members while the image keeps all three values.
  Ref map = Set({T({I(1), S("a")}), T({I(2), S("b")}), T({I(1), S("c")})});
  EXPECT_TRUE(mcEqual(result_of("domain", {map}), Set({I(1), I(2)})));
  EXPECT_EQ(mcSize(call_predef(global("image"), list_of({map}))), 3);
  Ref mixed = Set({T({I(1), I(2)}), T({I(1), I(2), I(3)})});
  // One member that is no pair spoils the whole set: the result is OM, without an error. The empty
  // set still counts as a map and gives {}.
  EXPECT_EQ(value_of("domain", {mixed}), "OM");
  EXPECT_EQ(value_of("image", {mixed}), "OM");
  EXPECT_EQ(value_of("domain", {Set({})}), "{}");
  EXPECT_EQ(value_of("image", {Set({T({OM, I(2)})})}), "OM");
  EXPECT_EQ(error_of("domain", {I(1)}), err("domain"));
  EXPECT_EQ(error_of("image", {S("ab")}), err("image"));
  EXPECT_EQ(error_of("lo", {Set({})}), err("lo: needs tuple"));
  EXPECT_EQ(error_of("hi", {I(1)}), err("hi: needs tuple"));

  Ref before = T({I(1), I(2)});
  // origin returns the old value and then sets the new one.
  EXPECT_EQ(value_of("origin", {I(0)}), "1");
  EXPECT_EQ(default_origin, 0);
  EXPECT_EQ(value_of("origin", {}), "0");
  // Only the first argument is looked at: it is no Integer, so the 5 behind it is ignored and the
  // setting stays at 0.
  EXPECT_EQ(value_of("origin", {S("x"), I(5)}), "0");
  EXPECT_EQ(default_origin, 0);
  Ref after = T({I(7), OM, I(9)});
  EXPECT_EQ(show(after), "[7, OM, 9]");
  // The prefix appears when a tuple's own origin differs from the default, so the older tuple now
  // prints with 1@ although nothing in it has changed.
  EXPECT_EQ(show(before), "1@[1, 2]");
  EXPECT_EQ(value_of("lo", {after}), "0");
  EXPECT_EQ(value_of("hi", {after}), "2");
  EXPECT_TRUE(mcEqual(result_of("domain", {after}), Set({I(0), I(2)})));
  EXPECT_TRUE(mcEqual(result_of("domain", {before}), Set({I(1), I(2)})));
}

TEST_F(Predefs, PowerSets) {
  Ref s = Set({I(1), I(2), I(3)});
  // A set of n members has 2 to the power n subsets, here 8.
  EXPECT_EQ(mcSize(call_predef(global("pow"), list_of({s}))), 8);
  EXPECT_EQ(value_of("pow", {Set({})}), "{{}}");
  std::string p = value_of("pow", {Set({I(1)})});
  EXPECT_TRUE(p == "{{}, {1}}" || p == "{{1}, {}}") << p;
  EXPECT_EQ(mcSize(call_predef(global("npow"), list_of({I(2), s}))), 3);
  // The count and the set may come in either order. There are 3 ways to choose 2 of 3 members.
  EXPECT_EQ(mcSize(call_predef(global("npow"), list_of({s, I(2)}))), 3);
  EXPECT_TRUE(mcEqual(result_of("npow", {I(3), s}), Set({s})));
  EXPECT_TRUE(
      mcEqual(result_of("npow", {I(1), Set({I(1), I(2)})}), Set({Set({I(1)}), Set({I(2)})})));
  EXPECT_TRUE(mcEqual(result_of("pow", {Set({I(1), I(2)})}),
                      Set({Set({}), Set({I(1)}), Set({I(2)}), Set({I(1), I(2)})})));
  // The three edge counts differ: 0 gives a set holding just the empty set, 4 is more than the set
  // has and gives an empty set, and -1 gives OM.
  EXPECT_EQ(value_of("npow", {I(0), s}), "{{}}");
  EXPECT_EQ(value_of("npow", {I(4), s}), "{}");
  EXPECT_EQ(value_of("npow", {I(-1), s}), "OM");
  // Every member of npow(2, s) has two elements and lies in pow(s).
  {
    StackMark m;
    Ref* all = push_slot(call_predef(global("pow"), list_of({s})));
    Ref* two = push_slot(call_predef(global("npow"), list_of({I(2), s})));
    // mcSubset works on the element structures inside the set values, so these are passed and not
    // the sets themselves.
    EXPECT_TRUE(mcSubset(P(*two)->Variant.set.elements, P(*all)->Variant.set.elements));
  }
  EXPECT_EQ(error_of("pow", {T({I(1)})}), err("pow"));
  EXPECT_EQ(error_of("npow", {Big("100000"), s}), err("npow"));
  // Exactly one set and one small Integer are needed, so two sets fail, and so do two Integers.
  EXPECT_EQ(error_of("npow", {s, s}), err("npow"));
  EXPECT_EQ(error_of("npow", {I(1), I(2)}), err("npow"));
}

TEST_F(Predefs, SettingFunctions) {
  // max_line returns the previous width: first the 75 from the fixture, then the 80 just set.
  EXPECT_EQ(value_of("max_line", {I(80)}), "75");
  EXPECT_EQ(value_of("max_line", {I(60)}), "80");
  EXPECT_EQ(Max_Line, 60);
  EXPECT_EQ(error_of("max_line", {I(5)}), err("Max line too short"));
  EXPECT_EQ(error_of("max_line", {I(201)}), err("Max line too long"));
  EXPECT_EQ(error_of("max_line", {R(2.0)}), err("max_line: needs integer"));
  // The three refused calls left the width alone.
  EXPECT_EQ(Max_Line, 60);
  // Unlike max_line, precision returns OM and not the old value.
  EXPECT_EQ(value_of("precision", {I(5)}), "OM");
  EXPECT_EQ(Precision, 5);
  EXPECT_EQ(error_of("precision", {True}), err("precision: needs Integer"));
  EXPECT_EQ(value_of("video", {False}), "OM");
  EXPECT_FALSE(Video_Direct);
  EXPECT_EQ(value_of("video", {True}), "OM");
  EXPECT_TRUE(Video_Direct);
  EXPECT_EQ(error_of("video", {I(1)}), err("video: needs boolean"));
  EXPECT_EQ(error_of("system", {I(42)}), err("system: needs string"));
}

// ---------------------------------------------------------------------------
// Files and the print opcodes.

std::string temp_path(const char* name) {
  // The process id in the name keeps test runs that share a temporary directory from using the
  // same file.
  return std::string(testing::TempDir()) + "talvo_predef_" + std::to_string(getpid()) + name;
}

// Reads the whole file. One that can't be opened gives an empty string, just like an empty file,
// so a test comparing real text fails in both cases.
std::string file_text(const std::string& path) {
  std::string s;
  if (FILE* f = fopen(path.c_str(), "r")) {
    int c;
    while ((c = fgetc(f)) != EOF) s += static_cast<char>(c);
    fclose(f);
  }
  return s;
}

// Runs a print opcode on (items, destination); returns the console output.
Outcome run_print(void (*op)(), Ref items, Ref dest) {
  Outcome o;
  // Remembered before the operands are pushed, as the level the stack must return to.
  Ref* base = Stack_Top;
  push(items);
  // The destination has to lie on top, with the items below it.
  push(dest);
  testing::internal::CaptureStdout();
  try {
    op();
  } catch (const Recovery&) {
    o.jumped = true;
  }
  fflush(stdout);
  o.out = testing::internal::GetCapturedStdout();
  if (!o.jumped) {
    // A print opcode that returns normally must have taken both operands off the stack. After a
    // jump nothing is promised, so the check is left out.
    EXPECT_EQ(Stack_Top, base);
  }
  // Removes whatever a jump left behind, so the next call starts from the same level.
  Stack_Top = base;
  return o;
}

// A file that can't be opened, or an argument of the wrong kind, gives OM and not an error, so a
// program can test the result itself.
TEST_F(Predefs, OpeningClosingAndEof) {
  EXPECT_EQ(value_of("openr", {S("/nonexistent/talvo/file")}), "OM");
  EXPECT_EQ(value_of("openr", {I(1)}), "OM");
  EXPECT_EQ(value_of("eof", {OM}), "OM");
  EXPECT_EQ(value_of("close", {I(5)}), "OM");
  // The name CONSOLE stands for the standard streams: stdout when opened for writing, stdin for
  // reading.
  Ref out = keep(call_predef(global("openw"), list_of({S("CONSOLE")})));
  ASSERT_EQ(kind_of(out), K_File);
  EXPECT_EQ(stream_of(out), stdout);
  EXPECT_EQ(P(out)->Variant.file.mode, 'w');
  Ref in = keep(call_predef(global("openr"), list_of({S("CONSOLE")})));
  EXPECT_EQ(stream_of(in), stdin);
  EXPECT_EQ(Console_Stream, stdin);
  EXPECT_EQ(P(keep(call_predef(global("opena"), list_of({S("CONSOLE")}))))->Variant.file.mode, 'a');
  EXPECT_EQ(value_of("eof", {in}), "false");
  EXPECT_EQ(value_of("close", {out}), "OM");
  // For a closed file eof gives OM, which differs from the false of an open one.
  EXPECT_EQ(value_of("eof", {out}), "OM");
  EXPECT_EQ(value_of("is_file", {out}), "false");
  EXPECT_EQ(show(out), "!Closed File!");
  // Closing the file value must leave descriptor 1 open, because the captures that follow still
  // write through it.
  EXPECT_NE(fcntl(1, F_GETFD), -1);           // the terminal stays open
  EXPECT_EQ(value_of("close", {out}), "OM");  // a closed file is left alone

  std::string path = temp_path("eof");
  Ref w = keep(call_predef(global("openw"), list_of({S(path.c_str())})));
  ASSERT_EQ(kind_of(w), K_File);
  Ref r = keep(call_predef(global("openr"), list_of({S(path.c_str())})));
  ASSERT_EQ(kind_of(r), K_File);
  // The file is empty, yet eof is false because nothing has been read. Setting the flag by hand
  // then turns the answer to true, so eof reports at_eof and doesn't look ahead.
  EXPECT_EQ(value_of("eof", {r}), "false");
  P(r)->Variant.file.at_eof = 1;
  EXPECT_EQ(value_of("eof", {r}), "true");
  call_predef(global("close"), list_of({r}));
  call_predef(global("close"), list_of({w}));
  unlink(path.c_str());
}

TEST_F(Predefs, PrintAndPrintfWriteFilesAndRefuseBadDestinations) {
  std::string path = temp_path("print");
  Ref w = keep(call_predef(global("openw"), list_of({S(path.c_str())})));
  ASSERT_EQ(kind_of(w), K_File);
  Ref values = list_of({I(42), S("a b"), Set({I(1)}), T({I(1), I(2)})});
  // The empty console text shows that the output went to the file alone.
  EXPECT_EQ(run_print(op_Print, values, w).out, "");
  // PrintF takes values and formats in turn: 42 in width 5 gives three blanks first, "abc" with OM
  // is written as it is, and 1.5 in width 6 becomes the seven characters 1.50000, which are not
  // cut. No line ends are added, unlike Print, which ends each value with a semicolon and a
  // newline.
  Ref pairs = list_of({I(42), I(5), S("abc"), OM, R(1.5), I(6)});
  EXPECT_EQ(run_print(op_PrintF, pairs, w).out, "");
  // The file is closed before it is read back, so that buffered text has reached it.
  call_predef(global("close"), list_of({w}));
  EXPECT_EQ(file_text(path), "42;\n\"a b\";\n{1};\n[1, 2];\n   42abc1.50000");

  Ref a = keep(call_predef(global("opena"), list_of({S(path.c_str())})));
  run_print(op_Print, list_of({S("more")}), a);
  call_predef(global("close"), list_of({a}));
  EXPECT_EQ(file_text(path), "42;\n\"a b\";\n{1};\n[1, 2];\n   42abc1.50000\"more\";\n");

  // No destination: the console.
  EXPECT_EQ(run_print(op_Print, list_of({I(1), I(2)}), NilL).out, "1;\n2;\n");
  EXPECT_EQ(run_print(op_PrintF, list_of({I(7), I(3)}), NilL).out, "  7");

  Ref r = keep(call_predef(global("openr"), list_of({S(path.c_str())})));
  Outcome o = run_print(op_Print, list_of({I(1)}), r);
  EXPECT_TRUE(o.jumped);
  char expect[80];
  // The stream number differs from run to run, so the expected text is built from the file value.
  snprintf(expect, sizeof expect, "Can't write to: !File(r:%lx)!\n",
           static_cast<unsigned long>(P(r)->Variant.file.fp));
  EXPECT_EQ(o.out, expect);
  call_predef(global("close"), list_of({r}));
  o = run_print(op_PrintF, list_of({I(1), OM}), r);
  EXPECT_TRUE(o.jumped);
  EXPECT_EQ(o.out, "Can't write to: !Closed File!\n");
  // OM is refused as a destination. Only NilL, used above, stands for the console.
  EXPECT_EQ(run_print(op_Print, list_of({I(1)}), OM).out, "Can't write to: OM\n");
  // The value in full form, with a plain line end.
  EXPECT_EQ(run_print(op_PrintF, list_of({I(1), OM}), T({I(1), T({I(2)})})).out,
            "Can't write to: [1, [2]]\n");
  EXPECT_EQ(run_print(op_Read, T({}), I(3)).out, "Can't read from: 3\n");
  Ref w2 = keep(call_predef(global("openw"), list_of({S(path.c_str())})));
  // Compares just the fixed beginning, 23 characters, since the mode and stream number follow it.
  EXPECT_EQ(run_print(op_ReadF, T({}), w2).out.substr(0, 23), "Can't read from: !File(");
  call_predef(global("close"), list_of({w2}));
  unlink(path.c_str());
}

}  // namespace

namespace {

// Format errors are found before any character is read; the silent flag
// that readf holds while it reads is put back on the error path too.
TEST_F(Predefs, ReadfRefusesBadFormatsAndRestoresSilent) {
  struct Case {
    Ref format;
    const char* msg;
  };
  // The formats fail for different reasons: a string, a real and a big number are the wrong kinds,
  // while -201 is a small Integer but asks for too much.
  const Case cases[] = {
      {S("a"), "Bad format in readf"},
      {R(2.0), "Bad format in readf"},
      {Big("100000"), "Bad format in readf"},
      {I(-201), "Exact format too big in readf"},
  };
  // Both starting values are tried, since a restore that simply stored false would pass with false
  // alone.
  for (bool silent : {false, true}) {
    for (const Case& c : cases) {
      Silent = silent;
      testing::internal::CaptureStdout();
      bool jumped = false;
      try {
        readf_item(OM, c.format, nullptr, 0);
      } catch (const Recovery&) {
        jumped = true;
      }
      fflush(stdout);
      EXPECT_TRUE(jumped);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), err(c.msg));
      EXPECT_EQ(Silent, silent);
    }
  }
  // The loop ends with the flag set to true, and the fixture doesn't reset it, so it must be
  // cleared for later tests.
  Silent = false;
}

}  // namespace
