/*
 * Adds one entry to a PDF name tree by rebuilding it flat. The walk gathers the pairs of the nodes
 * it reaches into a list, the new pair joins at the end, keys are brought to one text form if both
 * occur, earlier pairs with the new key are dropped, and the sorted rest fills the /Names array of
 * a new root dictionary. The old tree is only read, so the caller has to put the returned root in
 * its place.
 */
#include "api/name_tree.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "core/builtin_names.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/dynarray.h"
#include "core/errors.h"
#include "core/lexer.h"
#include "core/opstack.h"
#include "core/resolve.h"

namespace varnel {

namespace {

Value resolved(const PDFVALUE& v) {
  Value r(v);
  resolve_ref(r);
  return r;
}

bool is_utf16_key(const PDFVALUE& key) {
  if (key.type != PDF_STRING) return false;
  const PDFSTRING* s = key.u.string;
  return s->length >= 2 && s->length % 2 == 0 && s->data[0] == 0xFE && s->data[1] == 0xFF;
}

void append_pairs(const PDFVALUE& node, std::vector<NAMETREEPAIR>& out) {
  Value names = resolved(dict_get(node, N_Names));
  if (names.type() == PDF_NULL) return;
  if (names.type() != PDF_ARRAY) throw_typecheck();
  // The array's body stays alive through names while its elements are read.
  PDFARRAY* a = names->u.array;
  // Stops before a last key that has no value.
  for (int32_t i = 0; i + 1 < a->length; i += 2) {
    Value key = resolved(a->elems[i]);
    if (key.type() != PDF_STRING) continue;
    // The key is resolved for comparing, but the value is kept as it stands, so a reference
    // remains a reference.
    out.push_back({std::move(key), Value(a->elems[i + 1])});
  }
}

} // namespace

void collect_name_tree(const PDFVALUE& node, std::vector<NAMETREEPAIR>& out) {
  struct Frame {
    Value node; // a dictionary
    Value kids; // its /Kids resolved
    int32_t next_kid = 0;
  };
  // Every node met is held until the walk ends, so no body is freed and its address given to
  // another node while the visited set still names it.
  std::vector<Value> held;
  std::unordered_set<const PDFDICT*> visited;
  std::vector<Frame> stack;
  auto enter = [&](const PDFVALUE& v) {
    Value n = resolved(v);
    // A node already visited is passed over, so a loop in /Kids ends and a node shared by two
    // parents gives its pairs once.
    if (n.type() != PDF_DICT || !visited.insert(n->u.dict).second) return;
    held.push_back(n);
    Frame f;
    f.kids = resolved(dict_get(n, N_Kids));
    f.node = std::move(n);
    stack.push_back(std::move(f));
  };
  enter(node);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.kids.type() == PDF_ARRAY && top.next_kid < top.kids->u.array->length) {
      Value kid(top.kids->u.array->elems[top.next_kid++]);
      enter(kid); // may move the stack: top is not used after this
      continue;
    }
    // The node is moved out before the pop destroys its frame; its own pairs come after those of
    // its kids.
    Value done = std::move(top.node);
    stack.pop_back();
    append_pairs(done, out);
  }
}

Value to_utf16_key(PDFDOC& doc, const PDFVALUE& key) {
  if (key.type != PDF_STRING) return Value(key);
  const PDFSTRING* s = key.u.string;
  const int64_t n = int64_t(s->length);
  // Two bytes of byte order mark, then two for each source byte, the high one zero: "Ab" becomes
  // FE FF 00 41 00 62, 6 bytes.
  const int64_t total = 2 + 2 * n;
  dynarray_grow_byte(doc.string_buffer, total - 1); // LIMITCHECK for a key beyond the array cap
  // Taken after the growth, which may move the buffer.
  uint8_t* b = dynarray_first_byte(doc.string_buffer);
  b[0] = 0xFE;
  b[1] = 0xFF;
  for (int64_t i = 0; i < n; ++i) {
    b[2 + 2 * i] = 0;
    b[3 + 2 * i] = s->data[i];
  }
  doc.string_length = int32_t(total);
  OpstackGuard guard;
  push_string_token(doc);
  Value out;
  opstack_pop_into(out);
  return out;
}

int compare_name_tree_keys(const PDFVALUE& a, const PDFVALUE& b) {
  if (a.type != b.type) return a.type < b.type ? -1 : 1;
  if (a.type != PDF_STRING) return 0;
  const PDFSTRING* x = a.u.string;
  const PDFSTRING* y = b.u.string;
  int32_t n = std::min(x->length, y->length);
  // Bytes decide first; when one string begins with the other, the shorter sorts first, so "ab"
  // comes before "abc".
  int c = n > 0 ? std::memcmp(x->data, y->data, size_t(n)) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  if (x->length == y->length) return 0;
  return x->length < y->length ? -1 : 1;
}

Value add_to_name_tree(PDFDOC& doc, const PDFVALUE& root, const PDFVALUE& key,
                       const PDFVALUE& value, std::vector<Value>* replaced) {
  std::vector<NAMETREEPAIR> pairs;
  collect_name_tree(root, pairs);
  debug_print("num: %d\n", int(pairs.size() * 2));
  pairs.push_back({Value(key), Value(value)});

  bool utf16 = false, plain = false;
  for (const NAMETREEPAIR& p : pairs)
    (is_utf16_key(p.key) ? utf16 : plain) = true;
  // The same text has different bytes in the two forms, so in a mixed list a duplicate of the new
  // key would go unnoticed.
  if (utf16 && plain)
    for (NAMETREEPAIR& p : pairs)
      if (p.key.type() == PDF_STRING && !is_utf16_key(p.key)) p.key = to_utf16_key(doc, p.key);

  // The new pair (last) takes the place of every earlier pair with the same key.
  const PDFVALUE& new_key = pairs.back().key;
  std::vector<NAMETREEPAIR> kept;
  kept.reserve(pairs.size());
  // Leaves out the last pair, because new_key refers into it and moving it would empty the key
  // being compared.
  for (size_t i = 0; i + 1 < pairs.size(); ++i) {
    if (compare_name_tree_keys(pairs[i].key, new_key) == 0) {
      if (replaced) replaced->push_back(std::move(pairs[i].value));
      continue;
    }
    kept.push_back(std::move(pairs[i]));
  }
  kept.push_back(std::move(pairs.back()));
  // Duplicates of other keys already in the tree are kept, and the stable sort leaves them in the
  // order they were collected.
  std::stable_sort(kept.begin(), kept.end(), [](const NAMETREEPAIR& a, const NAMETREEPAIR& b) {
    return compare_name_tree_keys(a.key, b.key) < 0;
  });

  if (kept.size() * 2 > size_t(0x7FFFFFFF)) throw_limitcheck();
  Value names;
  PDFARRAY* a = new_array_value(names, int32_t(kept.size() * 2));
  for (size_t i = 0; i < kept.size(); ++i) {
    assign_value(a->elems[2 * i], kept[i].key);
    assign_value(a->elems[2 * i + 1], kept[i].value);
  }
  Value out;
  new_dict_value(out, 3);
  dict_put(out, N_Names, names);
  return out;
}

} // namespace varnel
