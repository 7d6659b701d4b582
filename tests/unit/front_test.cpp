// The front end on its own: the keyword table, the token stream of the
// scanner (read from an in-memory file pushed as an input level), and the
// shapes of the syntax trees the parser builds, written out as terms.
#include "front/front.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "front/reader.h"
#include "print/ids.h"
#include "top/top.h"
#include "values/values.h"

namespace {

// An in-memory source read as a `read ... from` level, so its end gives OM
// instead of ending the program.
class Source {
 public:
  // The stream covers exactly the characters of the text, without the terminating null, so the
  // scanner meets end of file right after the last one. The const_cast is harmless because mode
  // "r" never writes to the buffer.
  explicit Source(const char* text) : text_(text) {
    f_ = fmemopen(const_cast<char*>(text_.data()), text_.size(), "r");
    push_input(f_, 0);
  }
  // The level is popped before the stream is closed, so the input stack never holds a closed FILE.
  // The pop is unconditional: a test whose parse has already emptied the stack must push a level
  // back before this runs.
  ~Source() {
    pop_input();
    fclose(f_);
  }

 private:
  // fmemopen reads from this buffer without copying it, so the string must live, unchanged, as
  // long as f_. Owning a copy lets callers pass the text of a temporary.
  std::string text_;
  FILE* f_;
};

class Front : public ::testing::Test {
 protected:
  // The scanner and parser keep their state in globals, so every test starts by putting them back.
  // Tests hold Refs in plain locals across further parser calls without rooting them, which is why
  // Gc_On is cleared before anything is built.
  void SetUp() override {
    Gc_On = false;
    Echo_On = false;
    Source_On = true;
    mcInit();
    init_keywords();
    ast_chain = NilL;
    Pending_Sources = NilL;
    Token_Seen = false;
    reset_line_buffer();
  }
};

// ---------------------------------------------------------------------------
TEST_F(Front, KeywordTable) {
  // Code 0 stands for "not a keyword". The table pins exact matching: "om" and "OM" are both
  // keywords but "Om" is not, and "ends" is not taken for a longer "end". Different words may
  // share a code, as "union" does with the plus sign.
  struct Case { const char* text; int code; };
  const Case cases[] = {
      {"and", T_AND},     {"choose", T_CHOOSE}, {"of", T_OF},         {"om", T_OM},
      {"OM", T_OM},       {"Om", 0},            {"union", T_PLUS},    {"inter", T_TIMES},
      {"writeln", T_WRITELN}, {"write", T_WRITE}, {"frome", T_FROME}, {"fromb", T_FROMB},
      {"from", T_FROM},   {"notin", T_NOTIN},   {"iff", T_IFF},       {"if", T_IF},
      {"elseif", T_ELSEIF}, {"else", T_ELSE},   {"END", 0},           {"ends", 0},
      {"x", 0},           {"printf", T_PRINTF}, {"program", T_PROGRAM}, {"where", T_WHERE},
  };
  for (const Case& c : cases) EXPECT_EQ(keyword_code(c.text), c.code) << c.text;
}

struct Tok {
  int code;
  const char* text;  // null: not checked
};

// Reads exactly n tokens, whether or not the text has more. Token_Text is overwritten by the next
// call of next_token, so each text is duplicated at once and stays usable after the Source is
// gone.
std::vector<Tok> scan(const char* text, size_t n) {
  Source s(text);
  std::vector<Tok> out;
  for (size_t i = 0; i < n; i++) {
    const int t = next_token();
    out.push_back({t, nullptr});
    out.back().text = strdup(Token_Text);
  }
  return out;
}

// The length of the expected list decides how many tokens are read, so a case may stop before the
// end of its input; the operator row, for example, leaves its final semicolon unread.
TEST_F(Front, TokenStreams) {
  struct Case {
    const char* input;
    std::vector<Tok> expect;
  };
  // Less obvious rows: "1..10" must not lose a dot to a real "1."; an exponent needs the dot, so
  // "1e5" splits in two, while "2.f3" is stored with an "e". A backslash at a line end continues a
  // number past the next line's blanks. In strings \101 is octal 65, "A", and \q gives a double
  // quote; \0 and \400 (256, low byte zero) add nothing. An unclosed string ends at its line end,
  // so the later quote opens a new one.
  const Case cases[] = {
      {"a:=b;", {{T_IDENT, "a"}, {T_ASSIGN, nullptr}, {T_IDENT, "b"}, {';', nullptr}}},
      {"a: =b;", {{T_IDENT, "a"}, {T_COLON, nullptr}, {T_EQ, nullptr}, {T_IDENT, "b"}}},
      {"x|y", {{T_IDENT, "x"}, {T_COLON, nullptr}, {T_IDENT, "y"}}},
      {"1..10;", {{T_INTEGER, "1"}, {T_DOTDOT, nullptr}, {T_INTEGER, "10"}, {';', nullptr}}},
      {"1.5 1. 2.f3 7.25E-2;", {{T_REAL, "1.5"}, {T_REAL, "1."}, {T_REAL, "2.e3"}, {T_REAL, "7.25e-2"}}},
      {"1e5;", {{T_INTEGER, "1"}, {T_IDENT, "e5"}, {';', nullptr}}},
      {"12\\\n  34;", {{T_INTEGER, "1234"}, {';', nullptr}}},
      {"OM om Om x_1;", {{T_OM, nullptr}, {T_OM, nullptr}, {T_IDENT, "Om"}, {T_IDENT, "x_1"}}},
      {"-> - ** * .. . /= / <= < >= > ~ % + = ;",
       {{T_ARROW, nullptr}, {T_MINUS, nullptr}, {T_POWER, nullptr}, {T_TIMES, nullptr},
        {T_DOTDOT, nullptr}, {'.', nullptr}, {T_NE, nullptr}, {T_SLASH, nullptr},
        {T_LE, nullptr}, {T_LT, nullptr}, {T_GE, nullptr}, {T_GT, nullptr},
        {T_TILDE, nullptr}, {T_PERCENT, nullptr}, {T_PLUS, nullptr}, {T_EQ, nullptr}}},
      {"# ( ) , ? @ [ ] { } ;", {{'#', nullptr}, {'(', nullptr}, {')', nullptr}, {',', nullptr},
                                 {'?', nullptr}, {'@', nullptr}, {'[', nullptr}, {']', nullptr},
                                 {'{', nullptr}, {'}', nullptr}, {';', nullptr}}},
      {"a $ comment ; b\nc;", {{T_IDENT, "a"}, {T_IDENT, "c"}, {';', nullptr}}},
      {"'it\"s' \"a\\101\\tb\\q\\\\\";",
       {{T_STRING, "it\"s"}, {T_STRING, "aA\tb\"\\"}, {';', nullptr}}},
      {"\"x\\0y\\400z\\7\";", {{T_STRING, "xyz\7"}, {';', nullptr}}},
      {"\"ab\ncd\";", {{T_STRING, "ab"}, {T_IDENT, "cd"}, {T_STRING, ";"}}},
      {"_x;", {{T_IDENT, "x"}, {';', nullptr}}},
      {"\"unended", {{T_STRING, "unended"}, {T_OM, nullptr}, {';', nullptr}}},
  };
  for (const Case& c : cases) {
    const std::vector<Tok> got = scan(c.input, c.expect.size());
    for (size_t i = 0; i < c.expect.size(); i++) {
      EXPECT_EQ(got[i].code, c.expect[i].code) << c.input << " token " << i;
      if (c.expect[i].text) {
        EXPECT_STREQ(got[i].text, c.expect[i].text) << c.input << " token " << i;
      }
    }
  }
}

// 398 characters is the longest name kept. A longer one yields no token at all, so "b" arrives
// third, directly after the run of x.
TEST_F(Front, OverlongTokenIsSkipped) {
  std::string text = "a " + std::string(398, 'x') + " " + std::string(399, 'y') + " b;";
  const std::vector<Tok> got = scan(text.c_str(), 4);
  EXPECT_EQ(got[0].code, T_IDENT);
  EXPECT_EQ(got[1].code, T_IDENT);
  EXPECT_EQ(strlen(got[1].text), 398u);
  EXPECT_EQ(got[2].code, T_IDENT);  // the 399-character name is dropped
  EXPECT_STREQ(got[2].text, "b");
  EXPECT_EQ(got[3].code, ';');
}

// The line is compared with the value at the start because earlier input may have moved the
// counter. In "1..2" the scanner must look beyond the first dot to know that the integer has
// ended, and both dots must still come out as one T_DOTDOT.
TEST_F(Front, LineNumbersAndPushBack) {
  Source s("a\n\nb 1..2\n");
  const int16_t start = Line_Number;
  EXPECT_EQ(next_token(), T_IDENT);
  EXPECT_EQ(next_token(), T_IDENT);
  EXPECT_EQ(Line_Number, start + 2);
  EXPECT_EQ(next_token(), T_INTEGER);
  EXPECT_EQ(next_token(), T_DOTDOT);
  EXPECT_EQ(next_token(), T_INTEGER);
  EXPECT_STREQ(Token_Text, "2");
}

// ---------------------------------------------------------------------------
// Trees written out: name(left,right); cells as [elements]; texts inline.
const char* code_name(int code) {
  // A code without an entry prints as "?code", so a tree case that uses a new node code needs a
  // line here before its term can be written down.
  switch (code) {
    case T_SOURCE: return "SRC";
    case T_ASSIGN: return "ASSIGN";
    case T_WHERE: return "WHERE";
    case T_COLON: return "COLON";
    case T_IFF: return "IFF";
    case T_OR: return "OR";
    case T_AND: return "AND";
    case T_NOT: return "NOT";
    case T_IN: return "IN";
    case T_EQ: return "EQ";
    case T_LT: return "LT";
    case T_GT: return "GT";
    case T_PLUS: return "PLUS";
    case T_MINUS: return "MINUS";
    case T_TIMES: return "TIMES";
    case T_POWER: return "POWER";
    case T_PERCENT: return "PERCENT";
    case T_EXPR_STMT: return "EXPR";
    case T_DOTDOT: return "DOTDOT";
    case T_EXISTS: return "EXISTS";
    case T_FOR: return "FOR";
    case T_FUNC: return "FUNC";
    case T_IF: return "IF";
    case T_ELSEIF: return "ELSEIF";
    case T_LOCAL: return "LOCAL";
    case T_OM: return "OM";
    case T_PRINT: return "PRINT";
    case T_PRINTF: return "PRINTF";
    case T_PROGRAM: return "PROGRAM";
    case T_RETURN: return "RETURN";
    case T_READ: return "READ";
    case T_MAP_ITER: return "MAPITER";
    case T_APPLY: return "APPLY";
    case T_ITER_LIST: return "ITERS";
    case T_WITH: return "WITH";
    case '?': return "?";
    case '(': return "P";
    case '[': return "T";
    case '{': return "S";
    default: return "?code";
  }
}

// Strings and line lists shrink to fixed words, which keeps expected terms free of source text.
// NilL is tested first so that it prints as nil whatever kind it reports.
std::string term(Ref n) {
  if (n == NilL) return "nil";
  if (kind_of(n) == K_String) return "txt";
  if (kind_of(n) == K_List) return "lines";
  if (kind_of(n) != K_AstNode) return "?obj";
  const int code = node_code(n);
  switch (code) {
    case T_IDENT: return node_text(n);
    case T_INTEGER: return std::string("#") + node_text(n);
    case T_STRING: return std::string("\"") + node_text(n) + "\"";
    case 0: {
      // A chain of cells; a right that is not a cell ends it as ". right".
      std::string s = "[";
      // The left of a cell is an element and its right the rest. The kind is tested before the
      // code because the right may be something other than a syntax node.
      Ref c = n;
      for (; kind_of(c) == K_AstNode && node_code(c) == 0; c = node_right(c)) {
        if (c != n) s += " ";
        s += term(node_left(c));
      }
      // For example, "%+ s" stores one cell with nothing on the left and the name s directly on
      // the right, which prints as "[nil . s]".
      if (c != NilL) s += " . " + term(c);
      return s + "]";
    }
    default:
      return std::string(code_name(code)) + "(" + term(node_left(n)) + "," + term(node_right(n)) + ")";
  }
}

// Parses one unit from `text` as the top-level driver does; the term of its
// tree with the statement SOURCE wrapper looked through.
std::string parse(const char* text, std::string* rest_token = nullptr) {
  // Declared first so that the input level is still there when the token after the unit is read
  // below.
  Source s(text);
  ast_chain = NilL;
  Pending_Sources = NilL;
  // One test calls this many times within a single SetUp, so text left in the line buffer by the
  // previous case has to be dropped here.
  reset_line_buffer();
  EXPECT_EQ(parse_unit(), 0) << text;
  record_source_line();
  // The token after the unit, as "code:text", shows how far the parser read: anything it had
  // swallowed would be missing here.
  if (rest_token) {
    const int t = next_token();
    *rest_token = std::to_string(t) + ":" + Token_Text;
  }
  Ref root = Parse_Root;
  // Only the outermost wrapper is removed. Those around nested statements stay and print as
  // SRC(txt,...).
  if (node_code(root) == T_SOURCE) {
    EXPECT_EQ(kind_of(node_left(root)), K_String) << text;
    root = node_right(root);
  }
  return term(root);
}

// Many lists are built newest first, so "print a, b" gives [b a]; statements and iterators keep
// source order. Read from the right, the writeln row is a with format 5, b with format OM, then
// the newline with format OM.
TEST_F(Front, TreeShapes) {
  struct Case { const char* text; const char* tree; };
  // Several rows fix binding strength. ".f" is looser than "+": in "a .f b + c" its right operand
  // is PLUS(b,c). "?" and unary minus are tighter than "**", so "-a ** 2" squares the negated a,
  // while application is tighter still than minus. "not" is looser than "=".
  const Case cases[] = {
      {"x := 1;", "ASSIGN(x,#1)"},
      {"print a, b to f;", "PRINT([b a],f)"},
      {"read a, b;", "READ([b a],nil)"},
      {"writeln a : 5, b;", "PRINTF([OM(nil,nil) \"\n\" OM(nil,nil) b #5 a],nil)"},
      {"writeln;", "PRINTF([OM(nil,nil) \"\n\"],nil)"},
      {"a .f b;", "EXPR(APPLY(f,P([b a],nil)),nil)"},
      {"a .(g) b;", "EXPR(APPLY(g,P([b a],nil)),nil)"},
      {"-a ** 2;", "EXPR(POWER(MINUS(nil,a),#2),nil)"},
      {"a .f b + c;", "EXPR(APPLY(f,P([PLUS(b,c) a],nil)),nil)"},
      {"a + b .f c;", "EXPR(APPLY(f,P([c PLUS(a,b)],nil)),nil)"},
      {"a ? b ** c;", "EXPR(POWER(?(a,b),c),nil)"},
      {"not a = b;", "EXPR(NOT(nil,EQ(a,b)),nil)"},
      {"-f(x)(y);", "EXPR(MINUS(nil,APPLY(APPLY(f,P([x],nil)),P([y],nil))),nil)"},
      {"s(2..);", "EXPR(APPLY(s,DOTDOT(#2,nil)),nil)"},
      {"f();", "EXPR(APPLY(f,EXPR(nil,nil)),nil)"},
      {"%+ s * 2;", "EXPR(TIMES(PERCENT(PLUS(nil,nil),[nil . s]),#2),nil)"},
      {"0 %.f s;", "EXPR(PERCENT(f,[#0 . s]),nil)"},
      {"{1, 3..9};", "EXPR(S(DOTDOT([#3 #1],#9),nil),nil)"},
      {"[x : x in s | x > 0];", "EXPR(T(COLON(x,ITERS([IN(x,s)],GT(x,#0))),nil),nil)"},
      {"exists x in s : p or q where p := 1; end;",
       "EXPR(WHERE(EXISTS([IN(x,s)],OR(p,q)),[ASSIGN(p,#1)]),nil)"},
      {"for x, [y, z] in s, k = f(x) : c do a; end for;",
       "FOR(ITERS([IN(x,s) IN(T([z y],nil),s) MAPITER(k,APPLY(f,P([x],nil)))],c),[SRC(txt,EXPR(a,nil))])"},
      {"if a then b; elseif c then d; elseif e then g; else h end;",
       "EXPR(IF([a SRC(txt,EXPR(b,nil))],[ELSEIF([c SRC(txt,EXPR(d,nil))],ELSEIF([e SRC(txt,EXPR(g,nil))],nil)) "
       "SRC(txt,EXPR(h,nil))]),nil)"},
      {"e where f(1) := 2; end;", "EXPR(WHERE(e,[APPLY(APPLY(f,P([#1],nil)),#2)]),nil)"},
      {"program p; local a; a := 1; end program;",
       "PROGRAM(LOCAL([a],nil),[SRC(txt,ASSIGN(a,#1))])"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.tree) << c.text;
}

TEST_F(Front, IteratorTargetsGetTheirOwnDomainCopies) {
  Source s("for x, y in f(s) do a; end;");
  ast_chain = NilL;
  ASSERT_EQ(parse_unit(), 0);
  record_source_line();
  // Parse_Root is the SOURCE wrapper and its right the FOR node. The left of FOR is ITERS, whose
  // own left is the chain of iterators, in source order.
  const Ref loop = node_right(Parse_Root);
  const Ref iters = node_left(node_left(loop));
  const Ref first = node_left(iters), second = node_left(node_right(iters));
  EXPECT_EQ(term(first), "IN(x,APPLY(f,P([s],nil)))");
  EXPECT_EQ(term(second), "IN(y,APPLY(f,P([s],nil)))");
  // Equal terms but different nodes. The next check goes one level down, to the name f, so sharing
  // subtrees below a copied top node would fail too.
  EXPECT_NE(node_right(first), node_right(second));
  EXPECT_NE(node_left(node_right(first)), node_left(node_right(second)));
}

TEST_F(Front, FunctionsCarryTheirLinesAndMarks) {
  Source s("f := func(a opt b);\n local c;\n return :x -> x: ;\nend func;\n");
  ast_chain = NilL;
  ASSERT_EQ(parse_unit(), 0);
  record_source_line();
  // The path is SOURCE, then ASSIGN, then its right side, the FUNC node. The left of FUNC carries
  // lines and parameters, its right the declarations and body.
  const Ref fn = node_right(node_right(Parse_Root));
  ASSERT_EQ(node_code(fn), T_FUNC);
  const Ref src = node_left(fn);
  // One cell whose left is the list [a] and whose right is the chain holding b, so the parameter
  // after "opt" stays apart from the one before it.
  EXPECT_EQ(term(node_right(src)), "[[a] b]");
  // The line list: a first cell holding NilL, then each line of the function.
  Ref cell = node_left(src);
  ASSERT_EQ(kind_of(cell), K_List);
  EXPECT_EQ(list_item(cell), NilL);
  std::string lines;
  for (cell = list_next(cell); cell != NilL; cell = list_next(cell)) lines += str_text(list_item(cell));
  EXPECT_EQ(lines, "f := func(a opt b);\n local c;\n return :x -> x: ;\nend func;\n");
  const Ref decls_body = node_right(fn);
  EXPECT_EQ(term(node_left(decls_body)), "LOCAL([c],nil)");
  // The body chain starts with a marker holding the function's first line; the statements follow
  // from the second cell on.
  const Ref mark = node_left(node_right(decls_body));
  EXPECT_EQ(node_code(mark), T_SOURCE);
  EXPECT_STREQ(str_text(node_left(mark)), "f := func(a opt b);\n");
  // The inner short function shares the outer one's text: no line list.
  const Ref ret = node_right(node_left(node_right(node_right(decls_body))));
  const Ref inner = node_left(ret);
  ASSERT_EQ(node_code(inner), T_FUNC);
  EXPECT_EQ(node_left(node_left(inner)), NilL);
  // The three steps right pass the declarations and the first body cell. The return made from the
  // short form stands there without a SOURCE wrapper.
  EXPECT_EQ(term(node_right(node_right(node_right(inner)))), "[RETURN(x,nil)]");
  EXPECT_EQ(Func_Head, NilL);
}

TEST_F(Front, ParsingStopsAtTheUnitsSemicolon) {
  std::string next;
  EXPECT_EQ(parse("x := 1; y := 2;", &next), "ASSIGN(x,#1)");
  EXPECT_EQ(next, std::to_string(T_IDENT) + ":y");
  EXPECT_EQ(parse("program p; x; end; z", &next), "PROGRAM(nil,[SRC(txt,EXPR(x,nil))])");
  EXPECT_EQ(next, std::to_string(T_IDENT) + ":z");
}

TEST_F(Front, SyntaxErrorsInAFileAbandonTheUnit) {
  // Iff, the comparisons and "%+" do not chain; the other rows lack an operand or a keyword, or
  // have one out of place.
  const char* bad[] = {"a iff b iff c;", "a = b = c;", "1 < x < 3;", "choose x;", "x of y;",
                       "a %+ b %+ c;", "x := ;"};
  for (const char* text : bad) {
    Source s(text);
    ast_chain = NilL;
    EXPECT_THROW(parse_unit(), Recovery) << text;
    // The error has already removed every input level, including the one pushed by s, whose
    // destructor will still pop once.
    EXPECT_EQ(Input_Depth, 0) << text;
    push_input(stdin, 0);  // balances the pop of the Source
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Identifier table.  The table is shared by every test of this program, so
// the limits are checked in child processes, counting from what is there.
int id_count_now() {
  // Ids count up from 1 without gaps, so the first number that gives the error text is one past
  // the last. With five names the loop stops at 6 and the result is 5.
  int n = 1;
  while (strcmp(id_text(n), "Bad-id (internal error)") != 0) n++;
  return n - 1;
}

TEST(Ids, NumbersNamesWatchFlagsAndAnonymousIds) {
  // Numbers are compared with each other, not with constants, since other tests may have
  // registered names. The checks below need these names to be new, so that they get consecutive
  // numbers and big_x is the last one in use.
  const int x = id_of("ids_test_x");
  EXPECT_EQ(id_of("ids_test_x"), x);
  const int big_x = id_of("IDS_TEST_X");
  EXPECT_EQ(big_x, x + 1);
  EXPECT_STREQ(id_text(x), "ids_test_x");
  EXPECT_STREQ(id_text(0), "Bad-id (internal error)");
  EXPECT_STREQ(id_text(big_x + 1), "Bad-id (internal error)");
  EXPECT_STREQ(id_text(-3), "Anonymous");
  EXPECT_EQ(is_watched(x), 0);
  watch_id_on("ids_test_x");
  EXPECT_EQ(is_watched(x), 1);
  EXPECT_EQ(is_watched(big_x), 0);
  watch_id_off("ids_test_x");
  EXPECT_EQ(is_watched(x), 0);
  EXPECT_EQ(is_watched(0), 0);
  EXPECT_EQ(is_watched(-1), 0);
  watch_id_on("ids_test_new");  // registers a new name
  EXPECT_EQ(id_of("ids_test_new"), big_x + 1);
  watch_id_off("ids_test_new");
  // Anonymous ids count downwards. Anon_Next runs 0, -1, -2, -1, -2, -1, 0 through the calls
  // below, while Anon_Low keeps the lowest value reached, -2, after the releases.
  Anon_Next = Anon_Low = 0;
  EXPECT_EQ(new_anon_id(), -1);
  EXPECT_EQ(new_anon_id(), -2);
  release_anon_id();
  EXPECT_EQ(new_anon_id(), -2);
  release_anon_id();
  release_anon_id();
  EXPECT_EQ(Anon_Next, 0);
  EXPECT_EQ(Anon_Low, -2);
}

TEST(IdsDeathTest, The199thNameIsTheLast) {
  // The child's exit status tells the outcomes apart: 3 for a wrong number, 0 if the extra name
  // was accepted, 1 for the expected fatal end. The text on stderr proves that the end came after
  // the table was filled, not before.
  EXPECT_EXIT(
      {
        mcInit();  // the Fatal report reads the heap
        for (int k = id_count_now() + 1; k <= 199; k++) {
          const std::string name = "n" + std::to_string(k);
          if (id_of(name.c_str()) != k) _exit(3);
        }
        fprintf(stderr, "reached 199\n");
        id_of("one_more");
        _exit(0);
      },
      ::testing::ExitedWithCode(1), "reached 199");
}

TEST(IdsDeathTest, TheNamePoolHolds2000Bytes) {
  EXPECT_EXIT(
      {
        mcInit();
        int used = 0;
        const int n = id_count_now();
        for (int i = 1; i <= n; i++) used += static_cast<int>(strlen(id_text(i))) + 1;
        for (char c = 'a'; used + 100 < 2000; c++) {
          // A name costs its length plus one byte, so 99 characters take 100. From 250 bytes in
          // use, the loop adds names up to 1950, and one more would need 2050. At most 19 rounds
          // run, so the letters never get past "s".
          const std::string name(99, c);
          // A number up to n would mean that the name was already stored, and the byte count kept
          // here would then be too high.
          if (id_of(name.c_str()) <= n) _exit(3);
          used += 100;
        }
        fprintf(stderr, "pool full\n");
        id_of(std::string(99, 'Z').c_str());
        _exit(0);
      },
      ::testing::ExitedWithCode(1), "pool full");
}

// ---------------------------------------------------------------------------
// Runs the interpreter as `program_path -s` with an empty keyboard.
[[noreturn]] static void start_as(const char* program_path) {
  // This runs in a death test's child, so the parent keeps its own streams. Status 9 cannot be
  // confused with the 0 and 1 the cases expect.
  if (!freopen("/dev/null", "r", stdin) || !freopen("/dev/null", "w", stdout)) _exit(9);
  char* argv[] = {const_cast<char*>(program_path), const_cast<char*>("-s"), nullptr};
  talvo_main(2, argv);
}

// Start-up file in the program's directory: the path is cut at its last '/',
// else at its last '\\', else taken whole.  The file placed there includes
// itself until the input stack is full, so finding it ends the program with
// status 1; not finding it reads an empty keyboard and ends with status 0.
TEST(StartupDeathTest, ProgramDirectoryIsThePathCutAtItsLastSeparator) {
  // Kept so that the test can return: the program paths below are relative and need the temporary
  // directory as the current one.
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/talvo-startup-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  ASSERT_EQ(chdir(dir), 0);
  ASSERT_EQ(mkdir("prog", 0755), 0);
  FILE* f = fopen("prog/talvo.ini", "w");
  ASSERT_NE(f, nullptr);
  // The path is written as seen from the current directory, "prog/" included, not relative to the
  // file that holds it.
  fputs("!include prog/talvo.ini\n", f);
  fclose(f);
  struct Case {
    const char* program_path;
    int status;
  };
  // With "prog\\a/b" the cut leaves "prog\\a", and no such directory exists, so the keyboard is
  // read instead. Cutting at the backslash would have found "prog" and ended with status 1.
  const Case cases[] = {
      {"prog", 1},  // no separator: the path itself is the directory
      {"prog/talvo", 1},
      {"prog\\talvo", 1},
      {"prog\\a/b", 0},  // the last '/' wins over any '\\'
      {"other/talvo", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(start_as(c.program_path), ::testing::ExitedWithCode(c.status), "") << c.program_path;
  }
  // The order matters: a directory must be empty to be removed, and the relative names work only
  // until the chdir back. The temporary directory goes last, by its absolute path, once it is no
  // longer the current one.
  unlink("prog/talvo.ini");
  rmdir("prog");
  EXPECT_EQ(chdir(here), 0);
  rmdir(dir);
}
