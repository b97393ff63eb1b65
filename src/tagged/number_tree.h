// Number-tree lookup: the ParentTree entry of a page, form or annotation.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "core/values.h"

namespace varnel {

// The value the number tree (references followed) holds under the key, a copy that may be a
// reference; null when not found. A /Kids node goes into the first kid whose /Limits [L H]
// (two integers) hold the key and returns what that kid gives; a kid that is no dictionary or
// has no such /Limits ends the lookup with null. A leaf's /Nums is read pair by pair; a key
// that is not an integer ends it with null. Trees deeper than the number-tree limit (loops
// among them) give null.
Value lookup_number_tree(const PDFVALUE& node, int64_t key);

// While one lives (on this thread), lookup_number_tree reads a large /Nums leaf through a key
// index built at the leaf's first lookup, so that many lookups in one tree cost one pass over
// each leaf instead of one each; the answers are those of the pair-by-pair read. The trees
// looked up must not change while it lives. Scopes nest; the innermost serves.
class NumberTreeIndex {
public:
  NumberTreeIndex();
  ~NumberTreeIndex();
  NumberTreeIndex(const NumberTreeIndex&) = delete;
  NumberTreeIndex& operator=(const NumberTreeIndex&) = delete;

  // The position in nums (an array) of the value under key, -1 when the pair-by-pair read
  // finds none.
  int32_t find(const PDFVALUE& nums, int64_t key);

private:
  struct Leaf {
    Value nums;                                  // holds the array so its address stays its own
    std::unordered_map<int64_t, int32_t> values; // key -> position of its first value
  };
  std::unordered_map<const PDFARRAY*, Leaf> leaves_;
  NumberTreeIndex* outer_;
};

} // namespace varnel
