// The value printer on hand-made values: printed forms of every kind, the
// line breaking of long output (blanks by nesting, number continuation,
// string concatenation, nesting limit), max_line bounds, the formatted
// printer and pp listings.  Output to the console channel is captured.
#include "print/print.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "front/front.h"
#include "numbers/numbers.h"
#include "values/values.h"
#include "vm/vm.h"

namespace {

// Sets the width, precision and origin to known values before each test and puts them back
// afterwards, even when a failed assertion ends the test early.
class Printer : public ::testing::Test {
 protected:
  void SetUp() override {
    Gc_On = false;
    mcInit();
    Max_Line = 75;
    Precision = 3;
    default_origin = 1;
    Current_Text = NilL;
    Echo_On = false;
    Verbose_On = false;
  }
  void TearDown() override {
    Max_Line = 75;
    Precision = 3;
    default_origin = 1;
  }
};

// A List of the given values, in order (built from the end, kept in a slot).
Ref list_of(const std::vector<Ref>& items) {
  Ref* head = push_slot(NilL);
  for (auto it = items.rbegin(); it != items.rend(); ++it) *head = mcCons(*it, *head);
  // The value is read before the pop removes its slot. The list comes back unrooted, which works
  // here because the fixture turns the collector off.
  Ref r = *head;
  mcPop();
  return r;
}

// Both ends are included, and ints(1, 3) gives 1, 2, 3. The numbers wait in a plain vector that
// roots nothing, so the collector has to be off.
Ref ints(int from, int to) {
  std::vector<Ref> v;
  for (int i = from; i <= to; i++) v.push_back(mp_make_integer(i));
  return list_of(v);
}

// The origin is 1 unless given and does not follow default_origin, so a test can change the
// default and watch the prefix appear.
Ref tuple_of(const std::vector<Ref>& items, int origin = 1) {
  return mcTuple(list_of(items), origin);
}

// Whatever mcPrint and print_end write to the console for v.
std::string printed(Ref v, int mode = 1) {
  // Keeps v rooted while it is printed, since callers often pass a value just made.
  push(v);
  testing::internal::CaptureStdout();
  mcPrint(v, stdout, mode);
  print_end(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  mcPop();
  return out;
}

// Splits the text at line ends. A newline at the very end adds no empty line, so "a\nb\n" gives
// two lines, while an empty line in the middle is kept.
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < s.size()) {
    size_t nl = s.find('\n', start);
    if (nl == std::string::npos) nl = s.size();
    lines.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// Output of a call that must end in the recovery jump.
template <typename F>
std::string failing(F f) {
  // Returns what was printed before and during the error, so the expected texts can include output
  // that was already under way.
  testing::internal::CaptureStdout();
  bool jumped = false;
  try {
    f();
  } catch (const Recovery&) {
    jumped = true;
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(jumped);
  return out;
}

TEST_F(Printer, ScalarForms) {
  struct Case {
    Ref v;
    const char* text;
  };
  // The rows mark where the form of a real changes: 999999 and 0.001 print in plain form, 1000000
  // and 0.0001 with an exponent, and zero stays plain. In strings a quote becomes \q, and bytes
  // without an escape letter become three octal digits, so 0x7f prints as \177 and 0xff as \377.
  const Case cases[] = {
      {mp_make_integer(7), "7;\n"},
      {mp_make_integer(-16383), "-16383;\n"},
      {True, "true;\n"},
      {False, "false;\n"},
      {OM, "OM;\n"},
      {mcFloat(2.5), "2.500;\n"},
      {mcFloat(-2.5), "-2.500;\n"},
      {mcFloat(1000000.0), "1.000e+06;\n"},
      {mcFloat(999999.0), "999999.000;\n"},
      {mcFloat(0.0001), "1.000e-04;\n"},
      {mcFloat(0.001), "0.001;\n"},
      {mcFloat(0.0), "0.000;\n"},
      {mcString(""), "\"\";\n"},
      {mcString("a\"b\\c\nd\001"), "\"a\\qb\\\\c\\nd\\001\";\n"},
      {mcString("\b\t\f\r \x7f\xff~"), "\"\\b\\t\\f\\r \\177\\377~\";\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(printed(c.v), c.text);
}

TEST_F(Printer, PrecisionSelectsDigitsAndExponentForm) {
  Ref* x = push_slot(mcFloat(2.5));
  // A negative precision selects the exponent form, with its absolute value as the number of
  // digits.
  Precision = -2;
  EXPECT_EQ(printed(*x), "2.50e+00;\n");
  Precision = 0;
  // 2.5 lies exactly between 2 and 3, and the tie goes to the even digit, hence 2.
  EXPECT_EQ(printed(*x), "2;\n");
  Precision = 1;
  EXPECT_EQ(printed(*x), "2.5;\n");
  // A precision far beyond any local buffer still prints every digit.
  Precision = 300;
  std::string out = printed(*x);
  EXPECT_EQ(out.substr(0, 6), "2.5000");
  EXPECT_EQ(out.find(";\n"), out.size() - 2);
  size_t digits = 0;
  for (char c : out) digits += c == '0';
  // The 300 digits after the point are one 5 and 299 zeros.
  EXPECT_EQ(digits, 299u);
}

TEST_F(Printer, TuplesSetsAndLists) {
  Ref* t = push_slot(
      tuple_of({mp_make_integer(1), tuple_of({mp_make_integer(2), OM, mp_make_integer(3)})}));
  EXPECT_EQ(printed(*t), "[1, [2, OM, 3]];\n");
  // Mode 0 gives a short form that shows the kind but not the contents.
  EXPECT_EQ(printed(*t, 0), "[!Tuple!];\n");
  Ref* zero = push_slot(tuple_of({mp_make_integer(5)}, 0));
  EXPECT_EQ(printed(*zero), "0@[5];\n");
  // Changing the default moves the prefix: the tuple with origin 0 loses it, and the others gain
  // 1@, the inner tuple included.
  default_origin = 0;
  EXPECT_EQ(printed(*zero), "[5];\n");
  EXPECT_EQ(printed(*t), "1@[1, 1@[2, OM, 3]];\n");
  default_origin = 1;
  EXPECT_EQ(printed(tuple_of({})), "[];\n");
  EXPECT_EQ(printed(mcSet(NilL)), "{};\n");
  // With a single member the printed order is certain.
  Ref* s = push_slot(mcSet(list_of({mcString("x")})));
  EXPECT_EQ(printed(*s), "{\"x\"};\n");
  EXPECT_EQ(printed(*s, 0), "{!Set!};\n");
  Ref* l = push_slot(ints(1, 3));
  EXPECT_EQ(printed(*l), "1, 2, 3;\n");
  EXPECT_EQ(printed(*l, 0), "!List!;\n");
}

TEST_F(Printer, InternalFormsAndAddresses) {
  // Tree and HTree debug forms.
  Ref* tree = push_slot(mcAlloc(K_Tree));
  // The fields are filled by hand, with small Integers in place of real subtrees, so each part is
  // easy to find in the text.
  P(*tree)->Variant.tree.left = mp_make_integer(1);
  P(*tree)->Variant.tree.right = mp_make_integer(2);
  EXPECT_EQ(printed(*tree), "[1 2];\n");
  EXPECT_EQ(printed(*tree, 0), "!Tree!;\n");
  EXPECT_EQ(printed(NilT), "@;\n");
  EXPECT_EQ(printed(NilT, 0), "!Tree!;\n");
  Ref* ht = push_slot(mcAlloc(K_HTree));
  P(*ht)->Variant.htree.left = NilHT;
  P(*ht)->Variant.htree.right = mp_make_integer(9);
  P(*ht)->Variant.htree.max_hash = 5;
  P(*ht)->Variant.htree.count = 2;
  // The largest hash comes first, then the count, then the two branches. The empty left branch
  // prints as @.
  EXPECT_EQ(printed(*ht), "*5,2*[@ 9];\n");
  EXPECT_EQ(printed(*ht, 0), "!HTree!;\n");

  // Functions by their code and environment, predefs by their own address.
  Ref* fn = push_slot(mcAlloc(K_Function));
  // The tree objects only serve as two known references. The printer shows their numbers in hex
  // and doesn't follow them.
  P(*fn)->Variant.clVariant.cl_code = *tree;
  P(*fn)->Variant.clVariant.env = *ht;
  char want[128];
  snprintf(want, sizeof want, "!FUNC(%lx/%lx)!;\n", (unsigned long)*tree, (unsigned long)*ht);
  EXPECT_EQ(printed(*fn), want);
  Ref* pair = push_slot(tuple_of({mp_make_integer(1), mp_make_integer(2)}));
  // Once mods is filled, the text changes: full mode prints the changed pair and then the
  // function, mode 0 only the word Modified.
  P(*fn)->Variant.clVariant.mods = *pair;  // a one-element set structure
  snprintf(want, sizeof want, "{[1, 2] then !FUNC(%lx/%lx)!};\n", (unsigned long)*tree,
           (unsigned long)*ht);
  EXPECT_EQ(printed(*fn), want);
  snprintf(want, sizeof want, "{Modified:!FUNC(%lx/%lx)!};\n", (unsigned long)*tree,
           (unsigned long)*ht);
  EXPECT_EQ(printed(*fn, 0), want);
  Ref* pre = push_slot(mcAlloc(K_Predef));
  snprintf(want, sizeof want, "!FUNC(%lx)!;\n", (unsigned long)*pre);
  EXPECT_EQ(printed(*pre), want);

  Ref* atom = push_slot(mcAlloc(K_Atom));
  snprintf(want, sizeof want, "!%d!;\n", P(*atom)->Variant.atom.serial);
  EXPECT_EQ(printed(*atom), want);

  // Files by mode and stream index; closed ones plainly.
  Ref* file = push_slot(mcFile(tmpfile(), 'w'));
  snprintf(want, sizeof want, "!File(w:%lx)!;\n", (unsigned long)P(*file)->Variant.file.fp);
  EXPECT_EQ(printed(*file), want);
  // Closing changes the value itself: the same object now prints without mode and number.
  stream_close(*file);
  EXPECT_EQ(printed(*file), "!Closed File!;\n");
}

TEST_F(Printer, VarRefWithEverySelector) {
  Ref* b = push_slot(mcAlloc(K_Binding));
  P(*b)->Variant.binding.id = static_cast<int16_t>(id_of("tbl"));
  Ref* v = push_slot(mcAlloc(K_VarRef));
  P(*v)->Variant.varref.binding = *b;
  EXPECT_EQ(printed(*v), "tbl;\n");
  // The three codes give the three written forms: 1 prints (a), 2 prints {a} and 3 prints the
  // slice (a..b). The second argument 9 is set on each selector but appears only in the slice.
  const uint8_t hows[] = {1, 2, 3};
  Ref* prev = push_slot(NilL);
  for (uint8_t how : hows) {
    Ref s = mcAlloc(K_Selector);
    P(s)->Variant.sel.how = how;
    P(s)->Variant.sel.arg1 = mp_make_integer(how);
    P(s)->Variant.sel.arg2 = mp_make_integer(9);
    P(s)->Variant.sel.next = NilL;
    // The first selector hangs on the reference itself, later ones on the selector before it. prev
    // keeps the end of the chain, so they print in the order they were added.
    if (*prev == NilL) {
      P(*v)->Variant.varref.selectors = s;
    } else {
      P(*prev)->Variant.sel.next = s;
    }
    *prev = s;
  }
  EXPECT_EQ(printed(*v), "tbl(1){2}(3..9);\n");
}

TEST_F(Printer, KindWithoutPrintedFormIsAnError) {
  // A code label has no printed form. The expected 19 goes with this kind, so renumbering the
  // kinds would mean changing the text.
  Ref* label = push_slot(mcAlloc(K_CodeLabel));
  std::string out = failing([&] { mcPrint(*label, stdout, 1); });
  EXPECT_EQ(out, "type = 19;\n\n! Error: Bad arg to mcPrint\n");
}

TEST_F(Printer, SetBreaksAtBlanksWithOneBlankIndent) {
  Max_Line = 20;
  // The order of a set's members is not assumed. The test checks the shape of the lines first,
  // then puts the text together again and looks for each number.
  Ref* s = push_slot(mcSet(ints(1, 40)));
  std::vector<std::string> lines = lines_of(printed(*s));
  ASSERT_GT(lines.size(), 5u);
  EXPECT_EQ(lines.front()[0], '{');
  EXPECT_EQ(lines.back().substr(lines.back().size() - 2), "};");
  std::string joined;
  for (size_t i = 0; i < lines.size(); i++) {
    // Broken lines stop before the width; the last one may reach it.
    EXPECT_LE(lines[i].size(), i + 1 < lines.size() ? 19u : 21u) << lines[i];
    if (i > 0) {
      EXPECT_EQ(lines[i][0], ' ') << lines[i];
      EXPECT_NE(lines[i][1], ' ') << lines[i];
    }
    EXPECT_NE(lines[i].back(), ' ') << lines[i];
    joined += lines[i];
  }
  // Each break replaced one blank by the indentation: the text is intact.
  ASSERT_EQ(joined.substr(joined.size() - 2), "};");
  std::vector<bool> seen(41, false);
  // Drops the opening brace and the final "};". A broken line ends in a comma and the next starts
  // with a blank, so the joined text again has ", " between the numbers.
  std::string body = joined.substr(1, joined.size() - 3);
  for (size_t pos = 0; pos < body.size();) {
    size_t comma = body.find(", ", pos);
    int n =
        std::stoi(body.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    // This must stop the test on a bad number, because n is used as an index into seen right after
    // it.
    ASSERT_TRUE(n >= 1 && n <= 40);
    EXPECT_FALSE(seen[n]) << n;
    seen[n] = true;
    // No comma follows the last number, so the search ends here.
    if (comma == std::string::npos) break;
    pos = comma + 2;
  }
  for (int n = 1; n <= 40; n++) EXPECT_TRUE(seen[n]) << n;
}

TEST_F(Printer, NestedBreaksPreferTheOuterLevel) {
  // [[1, 2, 3], [4, 5, 6], [7, 8, 9]] in width 20: breaks fall between the
  // inner tuples (the lowest level), continuation lines indented by one.
  Max_Line = 20;
  Ref* t = push_slot(tuple_of({}));
  Ref* keep = push_slot(NilL);
  // Each new tuple goes to the front of the list, so it is reversed before the outer tuple is
  // made.
  for (int r = 0; r < 3; r++) {
    *keep = mcCons(tuple_of({mp_make_integer(3 * r + 1), mp_make_integer(3 * r + 2),
                             mp_make_integer(3 * r + 3)}),
                   *keep);
  }
  *t = mcTuple(mcReverse(*keep), 1);
  // The first line takes 11 characters, and the whole second tuple would bring it past 20. The
  // break falls at the blank between the tuples and not inside [4, 5, 6], where more text would
  // have fitted.
  EXPECT_EQ(printed(*t), "[[1, 2, 3],\n [4, 5, 6],\n [7, 8, 9]];\n");
  // Deeper text already written indents its continuation by its depth.
  Max_Line = 10;
  *t = tuple_of({tuple_of({mp_make_integer(100), mp_make_integer(200), mp_make_integer(300)})});
  // The breaks are inside two brackets, so the lines start with two blanks.
  EXPECT_EQ(printed(*t), "[[100,\n  200,\n  300]];\n");
  // Of several blanks at the lowest level the last one wins.
  Max_Line = 20;
  *t = mcTuple(ints(1, 12), 1);
  // "[1, 2, 3, 4, 5, 6," has 18 characters and " 7," would make 21, so the blank before the 7 is
  // used.
  EXPECT_EQ(printed(*t), "[1, 2, 3, 4, 5, 6,\n 7, 8, 9, 10, 11,\n 12];\n");
  // Once the text closes a bracket opened on an earlier line, the first
  // blank after it is the break.
  Max_Line = 12;
  *keep = tuple_of({mp_make_integer(100), mp_make_integer(200), mp_make_integer(300)});
  *t = mcTuple(mcCons(*keep, ints(4, 8)), 1);
  // The third line shows the rule: "  300]," has 7 characters and " 4," would fit within 12, but
  // the bracket it closes was opened on the first line, so the break comes at once.
  EXPECT_EQ(printed(*t), "[[100, 200,\n  300],\n 4, 5, 6,\n 7, 8];\n");
}

TEST_F(Printer, LongNumberContinuesWithBackslash) {
  std::string digits;
  // The digits run from 1 to 9 over and over, so a lost or doubled digit would shift the text and
  // show up.
  for (int i = 0; i < 300; i++) digits += static_cast<char>('1' + i % 9);
  Ref* n = push_slot(mp_from_decimal(digits.c_str()));
  std::string want;
  // 300 digits fill four lines of exactly 75. The backslash comes on top of the width, and
  // continuation lines have no indentation, which would otherwise break up the number.
  for (int i = 0; i < 4; i++) want += digits.substr(75 * i, 75) + (i < 3 ? "\\\n" : ";\n");
  EXPECT_EQ(printed(*n), want);
}

TEST_F(Printer, LongStringSplitsIntoConcatenation) {
  Max_Line = 20;
  Ref* s = push_slot(mcString(std::string(100, 'a').c_str()));
  std::string want = "\"" + std::string(19, 'a') + "\"\n";
  // The first line holds the quote and 19 letters, which makes 20 characters. Later lines start
  // with a plus sign and a quote, so 18 letters fit. That gives 19 + 4 * 18 = 91, and the last 9
  // letters form the final piece. The closing quote is not counted in the width.
  for (int i = 0; i < 4; i++) want += "+\"" + std::string(18, 'a') + "\"\n";
  want += "+\"" + std::string(9, 'a') + "\";\n";
  EXPECT_EQ(printed(*s), want);
  // An escape is never split: it moves to the next line whole.
  *s = mcString((std::string(18, 'b') + "\001").c_str());
  // The quote and 18 letters take 19 columns, and the escape's four characters stay together
  // although they run past column 20. An empty piece then closes the string.
  EXPECT_EQ(printed(*s), "\"" + std::string(18, 'b') + "\\001\"\n+\"\";\n");
}

TEST_F(Printer, MaxLineBounds) {
  EXPECT_EQ(failing([] { set_max_line(9); }), "\n! Error: Max line too short\n");
  EXPECT_EQ(failing([] { set_max_line(201); }), "\n! Error: Max line too long\n");
  EXPECT_EQ(Max_Line, 75);
  // Both limits, 10 and 200, are allowed, and each call returns the previous width. The 75 here
  // also shows that the refused calls changed nothing.
  EXPECT_EQ(set_max_line(10), 75);
  EXPECT_EQ(set_max_line(200), 10);
  EXPECT_EQ(Max_Line, 200);
}

TEST_F(Printer, NestingTooDeep) {
  Max_Line = 20;
  Ref* t = push_slot(mp_make_integer(1));
  // Forty brackets in a row offer no blank to break at. After 20 of them the line is full, and the
  // continuation would need 20 blanks of indentation, which is the whole width, so there is no
  // room to go on.
  for (int i = 0; i < 40; i++) *t = tuple_of({*t});
  std::string out = failing([&] { mcPrint(*t, stdout, 1); });
  EXPECT_EQ(out, std::string(20, '[') + "\\\n" + std::string(20, ' ') +
                     ";\n\n! Error: Nesting too deep for pretty printer.\n");
  // The line buffer was emptied: the next value prints normally.
  EXPECT_EQ(printed(mp_make_integer(3)), "3;\n");
}

// ---------------------------------------------------------------------------

std::string formatted(Ref v, Ref format) {
  push(v);
  push(format);
  testing::internal::CaptureStdout();
  // No print_end follows, so the text has no semicolon or line end and the padding can be compared
  // exactly.
  print_formatted(v, format, stdout);
  std::string out = testing::internal::GetCapturedStdout();
  mcPop();
  mcPop();
  return out;
}

TEST_F(Printer, FormattedScalars) {
  struct Case {
    Ref v, format;
    const char* text;
  };
  // An Integer format is a width, and a negative one uses its absolute value and gives reals an
  // exponent. A real format holds the width before the point and two digits of precision after it:
  // 10.03 is width 10 with 3 digits, and 4.1 reads as 4.10, so 10 digits are printed and the width
  // of 4 is exceeded.
  const Case cases[] = {
      {mp_make_integer(42), mp_make_integer(5), "   42"},
      {mp_make_integer(42), OM, "        42"},
      {mp_make_integer(42), mp_make_integer(-3), " 42"},
      {mcString("abc"), OM, "abc"},
      {mcString("abc"), mp_make_integer(5), "  abc"},
      {mcFloat(3.5), mp_make_integer(-8), "3.50000e+00"},
      {mcFloat(3.5), OM, "             3.50000"},
      {mcFloat(2.5), mcFloat(10.03), "     2.500"},
      {mcFloat(2.5), mcFloat(-12.02), "    2.50e+00"},
      {mcFloat(0.5), mcFloat(4.1), "0.5000000000"},
      {True, OM, "      true"},
      {OM, mp_make_integer(3), " OM"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatted(c.v, c.format), c.text);
  Ref* fn = push_slot(mcAlloc(K_Function));
  char want[64];
  snprintf(want, sizeof want, "!FUNC(%lx/%lx)!", (unsigned long)P(*fn)->Variant.clVariant.cl_code,
           (unsigned long)P(*fn)->Variant.clVariant.env);
  EXPECT_EQ(formatted(*fn, mp_make_integer(0)), want);
  // Any value will do here, because the formatted text only says that the function is modified and
  // doesn't print mods.
  P(*fn)->Variant.clVariant.mods = mp_make_integer(1);
  snprintf(want, sizeof want, "!modified:FUNC(%lx/%lx)!",
           (unsigned long)P(*fn)->Variant.clVariant.cl_code,
           (unsigned long)P(*fn)->Variant.clVariant.env);
  EXPECT_EQ(formatted(*fn, mp_make_integer(0)), want);
  // Wide fields are not cut by the formatting buffer.
  EXPECT_EQ(formatted(mp_make_integer(7), mp_make_integer(300)), std::string(299, ' ') + "7");
}

TEST_F(Printer, FormattedBigNumUsesLineWidth) {
  Ref* n = push_slot(mp_from_decimal("12345678901234567890"));
  EXPECT_EQ(formatted(*n, mp_make_integer(25)), "     12345678901234567890");
  // The format 0.10 reads as width 0 and 10 after the point, which for a big number is the line
  // width: nine digits and a backslash fill each line, and 90 is left over.
  EXPECT_EQ(formatted(*n, mcFloat(0.10)), "123456789\\\n012345678\\\n90");
}

TEST_F(Printer, FormattedCollections) {
  Ref* t = push_slot(tuple_of({mp_make_integer(1), mp_make_integer(2)}));
  EXPECT_EQ(formatted(*t, mp_make_integer(4)), "   1   2");
  // Strings of the format are written as they are; the format starts again
  // for the next value and stops as soon as the values run out.
  Ref* f = push_slot(tuple_of({mcString("<"), mp_make_integer(3), mcString(">")}));
  // The first round writes "<", the 1 in width 3 and ">". The second writes "<" and the 2, and
  // then stops before the last ">" because no value is left.
  EXPECT_EQ(formatted(*t, *f), "<  1><  2");
  *f = tuple_of({mcString("a"), mp_make_integer(2), mcString("b"), mp_make_integer(3)});
  Ref* three = push_slot(tuple_of({mp_make_integer(1), mp_make_integer(2), mp_make_integer(3)}));
  EXPECT_EQ(formatted(*three, *f), "a 1b  2a 3");
  // Without values not even the leading string of the format is written.
  EXPECT_EQ(formatted(tuple_of({}), *f), "");
  Ref* s = push_slot(mcSet(list_of({mp_make_integer(8)})));
  // A set is handled like a tuple, with the format applied to its members.
  EXPECT_EQ(formatted(*s, mp_make_integer(3)), "  8");
}

TEST_F(Printer, BadFormats) {
  Ref* v = push_slot(mp_make_integer(5));
  Ref* s = push_slot(mcSet(list_of({mp_make_integer(1)})));
  EXPECT_EQ(failing([&] { print_formatted(*v, *s, stdout); }),
            "\n! Error: Bad format:\n5 for {!Set!};\n");
  Ref* t = push_slot(tuple_of({mp_make_integer(1)}));
  Ref* only_strings = push_slot(tuple_of({mcString("x")}));
  // A format made of strings alone would never use up a value. It is written once and then
  // reported, so the x comes before the error.
  EXPECT_EQ(failing([&] { print_formatted(*t, *only_strings, stdout); }),
            "x\n! Error: Bad format:\n[!Tuple!] for [!Tuple!];\n");
  // OM selects a default for a single value, as in the scalar cases, but is refused for a tuple.
  EXPECT_EQ(failing([&] { print_formatted(*t, OM, stdout); }),
            "\n! Error: Bad format:\n[!Tuple!] for OM;\n");
  // The number is far too large to be a width, so it must be refused before it is converted.
  Ref* huge = push_slot(mcFloat(1e300));
  EXPECT_EQ(failing([&] { print_formatted(*v, *huge, stdout); }),
            "\n! Error: Bad format:\n5 for 1.000e+300;\n");
}

// ---------------------------------------------------------------------------

class Listing : public Printer {
 protected:
  // Binds `name` to v in a fresh global environment list.
  void bind(const char* name, Ref v) {
    // The slot protects the new binding until Environment holds it. The binding goes in front, so
    // it hides an older one of the same name.
    Ref* b = push_slot(mcAlloc(K_Binding));
    P(*b)->Variant.binding.id = static_cast<int16_t>(id_of(name));
    P(*b)->Variant.binding.value = v;
    Environment = mcCons(*b, Environment);
    mcPop();
  }
  std::string pp(const char* args) {
    // The directive gets a writable copy of the text, because it takes a plain character buffer
    // and the argument is constant. Text beyond 199 characters would be cut off.
    char line[200];
    snprintf(line, sizeof line, "%s", args);
    testing::internal::CaptureStdout();
    pp_directive(line);
    return testing::internal::GetCapturedStdout();
  }
  void SetUp() override {
    // The base fixture has to run first, since it sets up the heap that the objects below are
    // allocated from.
    Printer::SetUp();
    Environment = NilL;
    PP_File = stdout;
    Ref* fn = push_slot(mcAlloc(K_Function));
    // The source is a list of lines with NilL where a line is missing. Each string carries its own
    // line end, so the listing can write them one after another.
    P(*fn)->Variant.clVariant.source =
        list_of({NilL, mcString("f := func(x);\n"), NilL, mcString("  return x; end;\n")});
    bind("f", *fn);
    bind("n", mp_make_integer(3));
  }
  void TearDown() override {
    // A test may leave the listing directed to a file, which is closed here. stdout is shared with
    // the whole program and must stay open.
    if (PP_File && PP_File != stdout) fclose(PP_File);
    PP_File = stdout;
    Environment = NilL;
    Printer::TearDown();
  }
};

std::string file_text(const char* path) {
  std::string text;
  if (FILE* f = fopen(path, "r")) {
    int c;
    while ((c = fgetc(f)) != EOF) text += static_cast<char>(c);
    fclose(f);
  }
  return text;
}

TEST_F(Listing, ToTheConsoleSkippingMissingLines) {
  EXPECT_EQ(pp("f"), "f := func(x);\n  return x; end;\n");
  EXPECT_EQ(pp("n"), "!'n' is not a function\n");
  // A name that was never bound gives the same message as one bound to something other than a
  // function.
  EXPECT_EQ(pp("nothing_here"), "!'nothing_here' is not a function\n");
  // A function without recorded lines lists nothing and reports nothing.
  bind("g", mcAlloc(K_Function));
  EXPECT_EQ(pp("g"), "");
}

TEST_F(Listing, AppendsToAFileUntilToldOtherwise) {
  char dir[] = "/tmp/talvo-pp-XXXXXX";
  // mkdtemp replaces the X characters in the array with a unique ending, so dir must be a writable
  // array. If this fails, the test has to stop, as the paths below depend on it.
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string out = std::string(dir) + "/out.txt";
  std::string args = "f " + out;
  // With a file named, the lines go there and the console gets only a short note.
  EXPECT_EQ(pp(args.c_str()), "!'f' appended\n");
  EXPECT_EQ(pp("f"), "!'f' appended\n");  // the file stays the destination
  // Messages about a wrong name still go to the console while a file is the destination.
  EXPECT_EQ(pp("n"), "!'n' is not a function\n");
  // Both listings are expected although nothing here has closed the file, so each one must have
  // been written out when pp returned.
  EXPECT_EQ(file_text(out.c_str()),
            "f := func(x);\n  return x; end;\nf := func(x);\n  return x; end;\n");
  // A file that cannot be opened falls back to the console.
  std::string bad = "f " + std::string(dir) + "/no/such/dir";
  // The listing is not lost: after two notes it appears on the console, and the destination is
  // stdout again.
  EXPECT_EQ(pp(bad.c_str()), "!can't append to " + std::string(dir) +
                                 "/no/such/dir\n!pp to standard output\nf := func(x);\n"
                                 "  return x; end;\n");
  EXPECT_EQ(PP_File, stdout);
  // The file goes first because rmdir removes only an empty directory.
  remove(out.c_str());
  rmdir(dir);
}

}  // namespace
