// Name trees as document assembly builds them: the (string, value) pairs of an existing tree
// are gathered and a new flat root holds them, sorted, with one pair added or replaced.
#pragma once

#include <vector>

#include "core/values.h"

namespace varnel {

struct PDFDOC;

struct NAMETREEPAIR {
  Value key; // a string
  Value value;
};

// Appends the pairs of the node and of every node below it: of each dictionary node first
// its /Kids, in order, then its /Names. References are followed; every node is visited once
// (a cycle or a node reached twice adds nothing more) and the walk keeps its own stack, so
// no tree depth can exhaust the machine stack. Only pairs whose key is a string are kept; an
// odd last element is dropped. A /Names that is neither an array nor null: TYPECHECK. A node
// that is not a dictionary contributes nothing.
void collect_name_tree(const PDFVALUE& node, std::vector<NAMETREEPAIR>& out);

// A string key rewritten as UTF-16BE with a byte order mark (each byte taken as the code
// point of the same value), made through the lexer's string buffer so that the string
// length limits of the conformance target are reported; any other value is returned as it is.
Value to_utf16_key(PDFDOC& doc, const PDFVALUE& key);

// Order of name tree keys: by type code (null, boolean, integer, real, reference, keyword,
// name, array, string, dictionary), then strings by unsigned bytes with a proper prefix
// first; other keys of one type are equal. Negative, 0 or positive.
int compare_name_tree_keys(const PDFVALUE& a, const PDFVALUE& b);

// A new flat root << /Names [key value ...] >> (a direct dictionary: the caller numbers it)
// holding the pairs of the tree under root plus (key, value), sorted by key. When the tree
// mixes UTF-16 and plain string keys, every plain key is rewritten as UTF-16. A pair whose
// key equals the new one is replaced by it; the values so dropped are appended to replaced
// (when given). The old tree is left as it is.
Value add_to_name_tree(PDFDOC& doc, const PDFVALUE& root, const PDFVALUE& key,
                       const PDFVALUE& value, std::vector<Value>* replaced = nullptr);

} // namespace varnel
