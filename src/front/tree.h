// Private helpers of the parser's actions: list reversal, the iterator
// expansion with its deep copies, and the bookkeeping of function starts and
// ends (their source-line list and their SOURCE marks).
#pragma once
#include "base/object.h"

// A cell (code 0) holding `element` in front of `next`.
Ref make_cell(Ref element, Ref next);
// Reverses a cell list in place (relinking `right`) and returns its head.
Ref reverse_cells(Ref list);
// Reverses an ELSEIF chain in place and returns its head.
Ref reverse_elseifs(Ref chain);
// A new SOURCE node at the head of Pending_Sources, waiting for its text.
Ref make_source_mark();
// Deep copy of a tree: every node is new, token texts are copied.
Ref copy_tree(Ref node);
// The iterator as a list of single-target iterators in source order, in
// front of `rest` ("Bad Iterator" for a node that is neither form).
Ref expand_iterator(Ref iterator, Ref rest);
// Function start: its SOURCE mark, and a new source-line list for an
// outermost function.
Ref function_start();
// Function end: the FUNC node for `parameters` (cell of required and
// optional names), `declarations`, the start `mark` and the `body` list.
Ref function_end(Ref parameters, Ref declarations, Ref mark, Ref body);
