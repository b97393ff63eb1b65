/*
 * Finds the value for an integer key in a number tree, descending /Kids by their /Limits to a
 * /Nums leaf. Malformed nodes give null rather than an error. While a NumberTreeIndex lives on the
 * thread, larger leaves are searched through its maps, each built on first use under the rules of
 * the pair-by-pair read.
 */
#include "tagged/number_tree.h"

#include "core/dict.h"
#include "core/limits.h"
#include "core/resolve.h"
#include "core/value_access.h"

namespace varnel {

namespace {

// Leaves of up to this many pairs are read pair by pair even inside an index scope.
constexpr int32_t kIndexedLeafPairs = 32;

// Per thread, so an index serves only lookups made on the thread that created it.
thread_local NumberTreeIndex* active_index = nullptr;

bool integer_of(PDFVALUE& v, int64_t& out) {
  resolve_ref(v);
  if (v.type != PDF_INTEGER) return false;
  out = v.u.i;
  return true;
}

Value lookup_in(const PDFVALUE& node_in, int64_t key, int32_t depth) {
  if (depth > limits::kMaxNumberTreeDepth) return Value();
  Value node(node_in);
  if (resolve_ref(node) != PDF_DICT) return Value();
  Value kids = dict_get(node, N_Kids);
  resolve_ref(kids);
  if (kids.type() == PDF_ARRAY) {
    const int32_t n = value_length(kids);
    for (int32_t i = 0; i < n; ++i) {
      Value kid = array_get(kids, i);
      if (resolve_ref(kid) != PDF_DICT) return Value();
      Value range = dict_get(kid, N_Limits);
      if (resolve_ref(range) != PDF_ARRAY || value_length(range) != 2) return Value();
      Value low = array_get(range, 0), high = array_get(range, 1);
      int64_t lo, hi;
      if (!integer_of(low, lo) || !integer_of(high, hi)) return Value();
      // The first range holding the key is final; later siblings are not tried if it yields null.
      if (lo <= key && key <= hi) return lookup_in(kid, key, depth + 1);
    }
    return Value();
  }
  Value nums = dict_get(node, N_Nums);
  resolve_ref(nums);
  if (nums.type() != PDF_ARRAY) return Value();
  const int32_t n = value_length(nums);
  // n counts array entries, two per pair: 64 entries are still scanned, 66 go to the index.
  if (active_index && n > 2 * kIndexedLeafPairs) {
    const int32_t at = active_index->find(nums, key);
    return at < 0 ? Value() : array_get(nums, at);
  }
  for (int32_t i = 0; i < n; i += 2) {
    Value k = array_get(nums, i);
    int64_t number;
    if (!integer_of(k, number)) return Value();
    if (number == key) return array_get(nums, i + 1);
  }
  return Value();
}

} // namespace

Value lookup_number_tree(const PDFVALUE& node, int64_t key) { return lookup_in(node, key, 0); }

// Scopes nest: the destructor restores the outer index, so they must end in reverse order of
// creation.
NumberTreeIndex::NumberTreeIndex() : outer_(active_index) { active_index = this; }

NumberTreeIndex::~NumberTreeIndex() { active_index = outer_; }

int32_t NumberTreeIndex::find(const PDFVALUE& nums_in, int64_t key) {
  Value nums(nums_in);
  if (resolve_ref(nums) != PDF_ARRAY) return -1;
  auto [it, added] = leaves_.try_emplace(nums->u.array);
  Leaf& leaf = it->second;
  if (added) {
    // The pair-by-pair read: the first pair of a key wins and a key that is not an integer
    // hides every pair after it.
    leaf.nums = nums;
    const int32_t n = value_length(nums);
    for (int32_t i = 0; i < n; i += 2) {
      Value k = array_get(nums, i);
      int64_t number;
      if (!integer_of(k, number)) break;
      // Stores positions, not values: [5 A 5 B] keeps index 1 for key 5.
      leaf.values.try_emplace(number, i + 1);
    }
  }
  auto found = leaf.values.find(key);
  return found == leaf.values.end() ? -1 : found->second;
}

} // namespace varnel
