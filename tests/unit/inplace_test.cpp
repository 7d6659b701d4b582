// In-place updates against the copying routines.  A value held by one
// variable is updated in place while an independently built equal value is
// updated by the copying routine; after every step both must have the same
// structure, node for node: tree shape, leaf order, bucket order and
// elements (the in-place shape is what an unordered walk shows).  Aliases
// made along the way (a copy sharing nodes, an element held elsewhere) must
// not change.
#include <random>
#include <string>
#include <vector>

#include "print/print.h"
#include "values/structures.h"
#include "values_build.h"

using namespace vt;

namespace {

using InPlace = Values;

// The structure of a value, written out: nodes as (left right), leaves and
// bucket items as printed values, so that two structures of distinct
// objects compare.
void describe(Ref x, std::string* out);

// A scalar as text: kind and value.
std::string scalar(Ref v) {
  char text[96];
  switch (kind_of(v)) {
    case K_Integer:
      return std::to_string(int_value(v));
    case K_Float:
      snprintf(text, sizeof text, "%.17gr", float_value(v));
      return text;
    case K_BigNum:
      mp_to_text(v, text, sizeof text);
      return std::string(text) + "b";
    case K_String:
      return std::string("\"") + str_text(v) + "\"";
    case K_Om:
      return "OM";
    default:
      return "?" + std::to_string(kind_of(v));
  }
}

void describe_value(Ref v, std::string* out) {
  const uint8_t k = kind_of(v);
  if (k == K_Set) {
    *out += "{";
    describe(P(v)->Variant.set.elements, out);
    *out += "}";
    return;
  }
  if (k == K_Tuple) {
    // A tuple's elements in order (its tree's shape, or whether it is kept
    // flat, is nothing a program can see).
    const Ref s = P(v)->Variant.tuple.elements;
    *out += "[";
    for (int32_t i = 0, n = mcCount(s); i < n; i++) {
      describe_value(mcTupleAt(s, i), out);
      *out += i + 1 < n ? " " : "";
    }
    *out += "]" + std::to_string(P(v)->Variant.tuple.origin);
    return;
  }
  *out += scalar(v);
}

void describe(Ref x, std::string* out) {
  const uint8_t k = kind_of(x);
  if (x == NilHT || x == NilT) {
    *out += "-";
  } else if (k == K_Tree || k == K_HTree) {
    *out += "(";
    describe(P(x)->Variant.tree.left, out);
    *out += " ";
    describe(P(x)->Variant.tree.right, out);
    *out += ")";
  } else if (k == K_List) {
    *out += "<";
    for (Ref c = x; c != NilL; c = list_next(c)) {
      describe_value(list_item(c), out);
      *out += list_next(c) == NilL ? "" : ",";
    }
    *out += ">";
  } else {
    describe_value(x, out);
  }
}

std::string shape(Ref v) {
  std::string s;
  describe_value(v, &s);
  return s;
}

// A variable: a Binding in a stack slot, holding its value as assignment
// stores it.
Ref* variable(Ref value) {
  Ref* slot = push_slot(value);  // keeps the value while the binding is made
  const Ref b = mcAlloc(K_Binding);
  mcHold(*slot);
  P(b)->Variant.binding.value = *slot;
  *slot = b;  // then holds the binding alone: the value is on no stack slot
  return slot;
}
inline Ref value_of(Ref* b) {
  return P(*b)->Variant.binding.value;
}

// Two identical streams of new values (equal values, distinct objects):
// small integers, reals equal to them, integers of one hash code, pairs of
// a few keys whose images are small tuples.
class Twin {
 public:
  explicit Twin(unsigned seed) : rng_(seed) {}
  unsigned below(unsigned n) { return rng_() % n; }
  // The next draw, as `n` (the twin builds it again from the same n).
  int next() { return static_cast<int>(rng_() % 400); }
  static Ref make(int n) {
    switch (n % 5) {
      case 0:
        return mp_make_integer(n / 5);
      case 1:
        return mcFloat(n / 5);
      case 2:
        return mp_make_integer(70000 + 65536 * (n / 5 % 20));
      default: {
        StackMark m;
        Ref* key = push_slot(mp_make_integer(n / 5 % 6));
        Ref* image = push_slot(mp_make_integer(n));
        *image = mcCons(*image, NilL);
        *image = mcTuple(*image, 1);
        return mcPair(*key, *image);
      }
    }
  }

 private:
  std::mt19937 rng_;
};

Ref list_of(const std::vector<int>& draws) {
  StackMark m;
  Ref* l = push_slot(NilL);
  Ref* x = push_slot();
  for (int n : draws) {
    *x = Twin::make(n);
    *l = mcCons(*x, *l);
  }
  return *l;
}

TEST_F(InPlace, SetUpdatesGiveTheCopyingStructure) {
  for (unsigned seed = 1; seed <= 12; seed++) {
    StackMark m;
    Twin twin(seed);
    std::vector<int> start;
    const int n = static_cast<int>(twin.below(300));
    for (int i = 0; i < n; i++) start.push_back(twin.next());
    Ref* copied = keep(mcSet(list_of(start)));
    Ref* var = variable(mcSet(list_of(start)));
    Ref* alias = keep(NilL);
    std::string alias_shape;
    Ref* x = keep();
    Ref* y = keep();
    for (int step = 0; step < 400; step++) {
      StackMark each;
      const int d = twin.next(), op = static_cast<int>(twin.below(10));
      if (op < 4) {  // with
        *x = Twin::make(d);
        *copied = mcSetWith(*x, *copied);
        *x = Twin::make(d);
        mcAssignWith(*var, *x);
      } else if (op < 7) {  // less, of a present element half of the time
        const int32_t count = mcCount(P(*copied)->Variant.set.elements);
        if (count > 0 && op < 6) {
          const int32_t k = static_cast<int32_t>(twin.below(count));
          *x = mcSetElementAt(P(*copied)->Variant.set.elements, k);
          *y = mcSetElementAt(P(value_of(var))->Variant.set.elements, k);
        } else {
          *x = Twin::make(d);
          *y = Twin::make(d);
        }
        *copied = mcSetLess(*x, *copied);
        mcAssignLess(*var, *y);
      } else if (op < 9) {  // f(key) := image, or := OM
        *x = mp_make_integer(d % 7);
        *y = op == 8 && d % 3 == 0 ? OM : Twin::make(d);
        Ref* sel = keep(selector(*x));
        *copied = mcAssignPath(*copied, *sel, *y);
        *x = mp_make_integer(d % 7);
        *y = op == 8 && d % 3 == 0 ? OM : Twin::make(d);
        *sel = selector(*x);
        mcAssignThrough(*var, *sel, *y);
      } else {  // an alias that shares nodes with the variable's value
        if (alias_shape.size() && shape(*alias) != alias_shape) FAIL() << "alias changed";
        *x = Twin::make(d);
        *alias = mcSetWith(*x, value_of(var));
        alias_shape = shape(*alias);
      }
      ASSERT_EQ(shape(value_of(var)), shape(*copied)) << "seed " << seed << " step " << step;
      check_set_tree(P(value_of(var))->Variant.set.elements);
      if (alias_shape.size()) {
        ASSERT_EQ(shape(*alias), alias_shape) << "op " << op << " step " << step;
      }
    }
    if (alias_shape.size()) {
      EXPECT_EQ(shape(*alias), alias_shape);
    }
  }
}

TEST_F(InPlace, MapOfTuplesUpdatedThroughTwoSelections) {
  StackMark m;
  // Two equal maps {[i, [i, i]] : i in [0..199]} of distinct objects.
  Ref* maps[2];
  for (Ref*& map : maps) {
    map = keep(NilL);
    for (int i = 199; i >= 0; i--) {
      StackMark inner;
      Ref* t = push_slot(mcCons(mp_make_integer(i), NilL));
      *t = mcCons(mp_make_integer(i), *t);
      *t = mcTuple(*t, 1);
      *t = mcPair(mp_make_integer(i), *t);
      *map = mcCons(*t, *map);
    }
    *map = mcSet(*map);
  }
  Ref* copied = maps[0];
  Ref* var = variable(*maps[1]);
  std::mt19937 rng(7);
  for (int step = 0; step < 600; step++) {
    StackMark each;
    const int key = static_cast<int>(rng() % 210), j = 1 + static_cast<int>(rng() % 3);
    const int value = static_cast<int>(rng() % 1000);
    for (int side = 0; side < 2; side++) {
      Ref* sel = keep(selector(mp_make_integer(key)));
      P(*sel)->Variant.sel.next = selector(mp_make_integer(j));  // m(key)(j) := value
      Ref* y = keep(mp_make_integer(value));
      if (side == 0) {
        if (key >= 200) break;  // no image: the bad-mapping path
        *copied = mcAssignPath(*copied, *sel, *y);
      } else {
        mcAssignThrough(*var, *sel, *y);
      }
    }
    ASSERT_EQ(shape(value_of(var)), shape(*copied)) << "step " << step;
  }
}

TEST_F(InPlace, TupleUpdatesGiveTheCopyingStructure) {
  for (unsigned seed = 1; seed <= 10; seed++) {
    StackMark m;
    Twin twin(seed);
    std::vector<int> start;
    const int n = static_cast<int>(twin.below(200));
    for (int i = 0; i < n; i++) start.push_back(twin.next());
    Ref* copied = keep(mcTuple(list_of(start), 1));
    Ref* var = variable(mcTuple(list_of(start), 1));
    Ref* alias = keep(NilL);
    std::string alias_shape;
    Ref* x = keep();
    Ref* y = keep();
    Ref* z = keep();
    for (int step = 0; step < 400; step++) {
      StackMark each;
      const int d = twin.next(), op = static_cast<int>(twin.below(10));
      const int32_t count = mcCount(P(*copied)->Variant.tuple.elements);
      if (op < 3 && count > 0) {  // t(i) := y, OM at the end now and then
        const int i = 1 + static_cast<int>(twin.below(count));
        const bool om = i == count && d % 4 == 0;
        Ref* sel = keep(selector(mp_make_integer(i)));
        *y = om ? OM : Twin::make(d);
        *copied = mcAssignPath(*copied, *sel, *y);
        *y = om ? OM : Twin::make(d);
        mcAssignThrough(*var, *sel, *y);
      } else if (op < 5) {  // with
        *x = Twin::make(d);
        *z = mcTreeSet(P(*copied)->Variant.tuple.elements, count, *x);
        *copied = mcTuple(*z, 1);
        *x = Twin::make(d);
        mcAssignWith(*var, *x);
      } else if (op < 6) {  // + a short tuple
        std::vector<int> tail = {d, d + 1, d + 2};
        *x = mcTuple(list_of(tail), 1);
        *z = mcTreeConcat(P(*copied)->Variant.tuple.elements, P(*x)->Variant.tuple.elements);
        *copied = mcTuple(*z, 1);
        *x = mcTuple(list_of(tail), 1);
        EXPECT_TRUE(mcAssignConcat(*var, *x));
      } else if (op < 8 && count > 0) {  // fromb, frome
        const int which = op == 6 ? 1 : 2;
        *x = mcTupleAt(P(*copied)->Variant.tuple.elements, which == 1 ? 0 : count - 1);
        *z = which == 1 ? mcTreeSlice(P(*copied)->Variant.tuple.elements, 1, count - 1)
                        : mcTreeSlice(P(*copied)->Variant.tuple.elements, 0, count - 2);
        *copied = mcTuple(*z, 1);
        *y = mcTakeElement(*var, which);
        ASSERT_NE(*y, NoRef);
        EXPECT_EQ(shape(*y), shape(*x));
        mcTakeRest(*var, which, *y);
      } else if (op == 9) {  // an alias sharing nodes
        if (alias_shape.size() && shape(*alias) != alias_shape) FAIL() << "alias changed";
        Ref* sel = keep(selector(mp_make_integer(1)));
        *alias = mcAssignPath(value_of(var), *sel, mp_make_integer(-1));
        alias_shape = shape(*alias);
      }
      ASSERT_EQ(shape(value_of(var)), shape(*copied)) << "seed " << seed << " step " << step;
      check_tuple_tree(P(value_of(var))->Variant.tuple.elements);
    }
    if (alias_shape.size()) {
      EXPECT_EQ(shape(*alias), alias_shape);
    }
  }
}

TEST_F(InPlace, StringsAppendedAndTakenInPlace) {
  StackMark m;
  Ref* var = variable(mcString("start"));
  std::string model = "start";
  Ref* piece = keep();
  std::mt19937 rng(3);
  for (int step = 0; step < 3000; step++) {
    const int op = static_cast<int>(rng() % 8);
    if (op < 5) {
      const std::string add(1 + rng() % 3, static_cast<char>('a' + rng() % 26));
      *piece = mcString(add.c_str());
      ASSERT_TRUE(mcAssignConcat(*var, *piece));
      model += add;
    } else if (op < 7 && !model.empty()) {
      const int which = op == 5 ? 1 : 2;
      const Ref e = mcTakeElement(*var, which);
      if (e == NoRef) continue;  // shared: the copying statement's case
      EXPECT_EQ(str_text(e)[0], which == 1 ? model.front() : model.back());
      mcTakeRest(*var, which, e);
      model = which == 1 ? model.substr(1) : model.substr(0, model.size() - 1);
    } else if (!model.empty()) {
      const int i = 1 + static_cast<int>(rng() % model.size());
      Ref* sel = keep(selector(mp_make_integer(i)));
      *piece = mcString("#");
      mcAssignThrough(*var, *sel, *piece);
      model[i - 1] = '#';
    }
    ASSERT_EQ(std::string(str_text(value_of(var))), model) << step;
    ASSERT_EQ(mcStringLength(value_of(var)), static_cast<int32_t>(model.size())) << step;
    if (model.size() > 9000) {
      model.clear();
      P(*var)->Variant.binding.value = mcString("");
    }
  }
}

// A value on the evaluation stack, or held a second time, is never changed.
TEST_F(InPlace, HeldOrStackedValuesAreCopied) {
  StackMark m;
  Ref* t = keep(mcTuple(list_of({5, 10, 15, 20}), 1));
  const std::string before = shape(*t);
  Ref* var = variable(*t);  // t's slot is an evaluation-stack slot
  Ref* sel = keep(selector(mp_make_integer(2)));
  mcAssignThrough(*var, *sel, mp_make_integer(99));
  EXPECT_EQ(shape(*t), before);
  EXPECT_NE(value_of(var), *t);
  const Ref changed = value_of(var);
  mcAssignThrough(*var, *sel, mp_make_integer(98));  // now unshared: in place
  EXPECT_EQ(value_of(var), changed);
  Ref* holder = keep(mcCons(changed, NilL));  // a second holder
  mcAssignThrough(*var, *sel, mp_make_integer(97));
  EXPECT_NE(value_of(var), changed);
  EXPECT_EQ(int_value(mcTupleAt(P(list_item(*holder))->Variant.tuple.elements, 1)), 98);
  EXPECT_EQ(mcUnshared(changed), 0);
  EXPECT_EQ(mcUnshared(value_of(var)), 1);
}

}  // namespace

namespace {

// The statement forms the execution core calls, each against the holders of
// the variable's value: with no other holder the value itself changes; held
// by a list cell, or sitting in a stack slot, it stays as it was and the
// variable gets a new value.
TEST_F(InPlace, StatementFormsChangeOnlyAnUnsharedValue) {
  enum Holder { None, Cell, Slot };
  struct Case {
    const char* name;
    Ref (*make)();
    void (*update)(Ref* binding);
  };
  static const Case cases[] = {
      {"set with",
       [] {
         return mcSet(list_of({0, 5, 10}));
       },
       [](Ref* b) { mcAssignWith(*b, mp_make_integer(7)); }},
      {"set less",
       [] {
         return mcSet(list_of({0, 5, 10, 15}));
       },
       [](Ref* b) { mcAssignLess(*b, mp_make_integer(2)); }},
      {"tuple with",
       [] {
         return mcTuple(list_of({0, 5, 10}), 1);
       },
       [](Ref* b) { mcAssignWith(*b, mp_make_integer(7)); }},
      {"tuple +",
       [] {
         return mcTuple(list_of({0, 5, 10}), 1);
       },
       [](Ref* b) {
         EXPECT_TRUE(mcAssignConcat(*b, mcTuple(list_of({15, 20}), 1)));
       }},
      {"string +",
       [] {
         StackMark m;
         Ref* a = push_slot(mcString("abc"));
         return mcConcatStrings(*a, mcString("def"));
       },
       [](Ref* b) { EXPECT_TRUE(mcAssignConcat(*b, mcString("gh"))); }},
  };
  for (const Case& c : cases) {
    for (Holder h : {None, Cell, Slot}) {
      StackMark m;
      Ref* v = keep(c.make());
      const std::string before = shape(*v);
      Ref* var = variable(*v);
      Ref* cell = keep(h == Cell ? mcCons(*v, NilL) : NilL);
      const Ref original = *v;
      if (h != Slot) *v = OM;  // only the variable (and the cell) keep it
      c.update(var);
      const std::string after = shape(value_of(var));
      EXPECT_NE(after, before) << c.name;
      if (h == None) {
        EXPECT_EQ(value_of(var), original) << c.name << ": changed in place";
      } else {
        EXPECT_NE(value_of(var), original) << c.name;
        EXPECT_EQ(shape(original), before) << c.name << ": another holder saw the change";
      }
      (void)cell;
    }
  }
}

// Errors of the forms are those of the general operators, before any change.
TEST_F(InPlace, StatementFormsReportTheGeneralErrors) {
  StackMark m;
  Ref* var = variable(mp_make_integer(5));
  for (auto update : {+[](Ref b) { mcAssignWith(b, mp_make_integer(1)); },
                      +[](Ref b) { mcAssignLess(b, mp_make_integer(1)); }}) {
    bool thrown = false;
    testing::internal::CaptureStdout();
    try {
      update(*var);
    } catch (const Recovery&) {
      thrown = true;
    }
    flush_output();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(thrown);
    EXPECT_NE(out.find("Bad arguments in:"), std::string::npos) << out;
    EXPECT_EQ(int_value(value_of(var)), 5);
  }
  EXPECT_FALSE(mcAssignConcat(*var, mp_make_integer(1)));  // the general + decides
  Ref* s = variable(mcSet(list_of({0, 5})));
  mcAssignWith(*s, OM);
  EXPECT_EQ(value_of(s), OM);
}

}  // namespace

namespace {

// Reading through the index cache gives what a descent gives, while the
// tuple changes in place, copies share its nodes, and new trees are made
// (and old ones collected) at addresses the cache has seen.
TEST_F(InPlace, TupleIndexCacheFollowsEveryChange) {
  StackMark m;
  std::vector<int> start;
  for (int i = 0; i < 700; i++) start.push_back(5 * i);  // the integers 0..699
  Ref* var = variable(mcTuple(list_of(start), 1));
  Ref* other = keep(NilL);
  std::vector<int> model(700);
  for (int i = 0; i < 700; i++) model[i] = 699 - i;  // list_of conses, last draw first
  std::mt19937 rng(17);
  int pos = 0;
  for (int step = 0; step < 20000; step++) {
    StackMark each;
    const int op = static_cast<int>(rng() % 20);
    const int n = static_cast<int>(model.size());
    if (op < 12 && n > 0) {  // reads: mostly the next position, sometimes a jump
      pos = op < 9 ? (pos + 1) % n : static_cast<int>(rng() % n);
      const Ref e = mcTupleAt(P(value_of(var))->Variant.tuple.elements, pos);
      ASSERT_EQ(int_value(e), model[pos]) << "step " << step;
    } else if (op < 15 && n > 0) {  // t(i) := v, in place
      const int i = static_cast<int>(rng() % n), v = static_cast<int>(rng() % 10000);
      Ref* sel = keep(selector(mp_make_integer(i + 1)));
      mcAssignThrough(*var, *sel, mp_make_integer(v));
      model[i] = v;
    } else if (op < 16) {  // with
      const int v = static_cast<int>(rng() % 10000);
      mcAssignWith(*var, mp_make_integer(v));
      model.push_back(v);
    } else if (op < 17 && n > 1) {  // fromb / frome
      const int which = 1 + static_cast<int>(rng() % 2);
      const Ref e = mcTakeElement(*var, which);
      if (e != NoRef) {
        mcTakeRest(*var, which, e);
        if (which == 1)
          model.erase(model.begin());
        else
          model.pop_back();
      }
    } else if (op < 18) {  // a copy sharing nodes, read as well
      *other = value_of(var);
      Ref* sel = keep(selector(mp_make_integer(1)));
      *other = mcAssignPath(*other, *sel, mp_make_integer(-1));
      if (n > 1) {
        ASSERT_EQ(int_value(mcTupleAt(P(*other)->Variant.tuple.elements, n - 1)), model[n - 1]);
      }
    } else {  // new trees: garbage, then a collection
      for (int k = 0; k < 50; k++) mcTuple(list_of({1, 2, 3, 4, 5, 6, 7, 8}), 1);
      if (op == 19) mcCollect(0);
    }
  }
}

}  // namespace
