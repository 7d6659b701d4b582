// Syntax trees (module AST): node construction, private copies of token
// texts, and the tree surgery the parser's actions need (list reversal,
// iterator expansion with deep copies, function start and end).
//
// Invariants: every node is made by make_node and so sits on ast_chain,
// which keeps it alive until the top-level driver drops the tree; a node
// with code IDENT, INTEGER, STRING or REAL holds a token-text index in
// `left` (released by the collector with the node); a SOURCE node waiting
// for its text is on Pending_Sources, linked through `left`.
#include "base/base.h"
#include "front/front.h"
#include "front/tree.h"

// A new node on ast_chain with the given code and children.
Ref make_node(int code, Ref left, Ref right) {
  const Ref n = mcAlloc(K_AstNode);
  P(n)->Variant.ast.left = left;
  P(n)->Variant.ast.right = right;
  P(n)->Variant.ast.code = static_cast<int16_t>(code);
  return n;
}

// A private copy of a token's text, released with its node; "Out of
// parsing space." (Fatal) when memory is short.
uint32_t copy_text(const char* text) {
  const uint32_t index = text_store(text);
  if (index == 0) fatal("Out of parsing space.");
  return index;
}

// A list cell.
Ref make_cell(Ref element, Ref next) { return make_node(0, element, next); }

namespace {
void set_right(Ref n, Ref r) { P(n)->Variant.ast.right = r; }
bool is_text_node(int code) { return code >= T_IDENT && code <= T_REAL; }
bool is_node(Ref r) { return kind_of(r) == K_AstNode; }

bool is_pending(Ref source) {
  for (Ref s = Pending_Sources; s != NilL; s = node_left(s))
    if (s == source) return true;
  return false;
}
}  // namespace

// Reverses a cell list in place.
Ref reverse_cells(Ref list) {
  Ref done = NilL;
  while (list != NilL) {
    const Ref next = node_right(list);
    set_right(list, done);
    done = list;
    list = next;
  }
  return done;
}

// Reverses an ELSEIF chain (linked through `right` like cells).
Ref reverse_elseifs(Ref chain) { return reverse_cells(chain); }

// A SOURCE node that waits for the text of the current line.
Ref make_source_mark() {
  const Ref mark = make_node(T_SOURCE, Pending_Sources, NilL);
  Pending_Sources = mark;
  return mark;
}

// Children that are not nodes (texts of statements, source-line lists,
// NilL) are shared: they are values, never changed in place.  A copy of a
// SOURCE node that still waits for its text waits for it as well.
Ref copy_tree(Ref node) {
  if (!is_node(node)) return node;
  const int code = node_code(node);
  if (is_text_node(code)) return make_node(code, copy_text(node_text(node)), NilL);
  const Ref left = node_left(node);
  const Ref right = node_right(node);
  if (code == T_SOURCE && is_pending(node)) {
    const Ref copy = make_source_mark();
    set_right(copy, copy_tree(right));
    return copy;
  }
  // The children's copies are on ast_chain, so they survive the allocations.
  const Ref l = copy_tree(left);
  const Ref r = copy_tree(right);
  return make_node(code, l, r);
}

// One IN per target, each with its own copy of the domain, in front of
// `rest`; a MAP_ITER stays as it is.
Ref expand_iterator(Ref iterator, Ref rest) {
  const int code = node_code(iterator);
  if (code == T_MAP_ITER) return make_cell(iterator, rest);
  if (code != T_IN) report_error("Syntax", "Bad Iterator");
  // The targets are in reverse order: building from the front of that list
  // puts the first-written target first.
  Ref list = rest;
  const Ref domain = node_right(iterator);
  for (Ref t = node_left(iterator); t != NilL; t = node_right(t)) {
    const Ref one = make_node(T_IN, node_left(t), copy_tree(domain));
    list = make_cell(one, list);
  }
  return list;
}

// The start of a function: its mark, and the line list of an outermost one.
Ref function_start() {
  const Ref mark = make_source_mark();
  if (Func_Depth == 0) {
    Func_Head = mcAlloc(K_List);  // item NilL, next NilL
    Func_Tail = Func_Head;
  }
  Func_Depth++;
  return mark;
}

// The end of a function: its FUNC node; an outermost one takes its line
// list, which includes the line holding its end.
Ref function_end(Ref parameters, Ref declarations, Ref mark, Ref body) {
  Func_Depth--;
  const bool outermost = Func_Depth == 0;
  if (outermost) record_source_line();
  const Ref lines = outermost ? Func_Head : NilL;
  const Ref source = make_node(T_SOURCE, lines, parameters);
  if (outermost) Func_Head = NilL;
  const Ref tail = make_cell(mark, body);
  const Ref pair = make_cell(declarations, tail);
  return make_node(T_FUNC, source, pair);
}
