// The tagging pass: a new structure tree of one /Document, page after page the annotation
// elements, then the paragraphs, tables and figures of the host's program for the page; the
// ParentTree at the end.
#include "tagged/autotag.h"

#include <algorithm>
#include <cstring>

#include "content/interpreter.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/errors.h"
#include "core/host_callbacks.h"
#include "core/names.h"
#include "core/object_load.h"
#include "core/opstack.h"
#include "core/page_list.h"
#include "core/parser.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "tagged/namespaces.h"
#include "tagged/page_contents.h"
#include "tagged/tagging.h"

namespace varnel {

namespace {

// Leaves of the ParentTree hold this many keys; a block of leaves this many.
constexpr int32_t kParentTreeLeaf = 64;
// 4096 is 64 leaves of 64 keys, so the node of one block has at most 64 kids.
constexpr int32_t kParentTreeBlock = 4096;

// One item of a page-structure program.
struct PROGRAMITEM {
  enum Kind { kText, kIgnoredText, kOpcode } kind;
  int32_t op = 0;       // the opcode
  int32_t f = 0, n = 0; // a text item's fragment index and length
  const int32_t* operands = nullptr;
  int32_t operand_count = 0;
};

// The one reader of programs, shared by the fragment table and the structure builder so that
// both see the same items: a non-negative index with a non-negative length is a text item (one
// with a value at or above the index limit is ignored), an index followed by a negative
// integer or by the end is dropped alone, -7 and -8 take the non-negative integers that follow,
// -9 the next four integers (a program that ends first ends there), and every other negative
// integer is an opcode without operands.
class ProgramReader {
public:
  // A null program or a negative count reads as an empty program, so next() returns false at once.
  ProgramReader(const int32_t* program, int32_t count)
      : p_(program), count_(program ? std::max(count, 0) : 0) {}

  bool next(PROGRAMITEM& item) {
    for (;;) {
      if (pos_ >= count_) return false;
      const int32_t v = p_[pos_];
      if (v >= 0) {
        // Stepping over the index alone lets the negative integer be read again as an opcode: in
        // 5, -6 the 5 is dropped and -6 still ends the paragraph.
        if (pos_ + 1 >= count_ || p_[pos_ + 1] < 0) {
          ++pos_; // an index without a length
          continue;
        }
        item = PROGRAMITEM{};
        item.f = v;
        item.n = p_[pos_ + 1];
        // An ignored item is still handed out: build_fragment_table skips it, while
        // run_page_structure opens a paragraph for it without advancing its item counter.
        item.kind = v >= kProgramIndexLimit || item.n >= kProgramIndexLimit
                        ? PROGRAMITEM::kIgnoredText
                        : PROGRAMITEM::kText;
        pos_ += 2;
        return true;
      }
      item = PROGRAMITEM{};
      item.kind = PROGRAMITEM::kOpcode;
      item.op = v;
      ++pos_;
      if (v == kOpBBox) {
        // A box cut short moves the position to the end, so its remaining integers are not read as
        // text items or opcodes.
        if (count_ - pos_ < 4) {
          pos_ = count_;
          return false;
        }
        // The operands point into the host's array, which must stay valid as long as the item is
        // used.
        item.operands = p_ + pos_;
        item.operand_count = 4;
        // The four values are taken whatever their sign, so a negative coordinate is not mistaken
        // for an opcode.
        pos_ += 4;
      } else if (v == kOpFigure || v == kOpAlt) {
        item.operands = p_ + pos_;
        // The operand list ends at the next negative integer or the end: -7, 0, 2, -6 gives a
        // figure with images 0 and 2, and -6 is read next.
        while (pos_ < count_ && p_[pos_] >= 0) {
          ++pos_;
          ++item.operand_count;
        }
      }
      return true;
    }
  }

private:
  const int32_t* p_;
  int32_t count_;
  int32_t pos_ = 0;
};

PDFVALUE& list_entry(PARENTTREELIST& list, int32_t key) {
  return dynarray_grow_value(list.entries, key);
}

void put_int(PDFVALUE& dict, BUILTIN_NAME key, int64_t i) { dict_put(dict, key, int_value(i)); }

// The most recent figure, or a loose dictionary standing in for it before the first one.
Value figure_target(PDFDOC& doc) {
  // An /Alt or box given before the first figure lands in a dictionary that no element refers to;
  // the first figure then replaces it in last_figure.
  TAGDOCSTATE& t = doc.tags;
  if (t.last_figure.type == PDF_NULL) new_dict_value(t.last_figure, 3);
  return Value(t.last_figure);
}

void close_to(PDFDOC& doc, int32_t level) {
  // Closing the root leaves struct_current null, so the second test ends the loop even when the
  // depth asked for is below the root's.
  while (doc.tags.struct_depth > level && doc.tags.struct_current.type != PDF_NULL)
    close_struct_element(doc);
}

// One ParentTree node holding keys first .. last: a leaf with /Nums, or above 64 keys a node
// whose /Kids are its leaves (each its own object).
Value limits_array(int32_t first, int32_t last);

// A ParentTree leaf holding keys first .. last in /Nums, with /Limits when asked.
Value parent_tree_leaf(PARENTTREELIST& list, int32_t first, int32_t last, bool limits) {
  Value leaf, nums;
  new_dict_value(leaf, limits ? 2 : 1);
  // An empty tree arrives as first 0, last -1 and gives an empty /Nums.
  const int32_t keys = last >= first ? last - first + 1 : 0;
  PDFARRAY* a = new_array_value(nums, 2 * keys);
  for (int32_t i = 0; i < keys; ++i) {
    // /Nums alternates keys and values: keys 64 .. 66 fill six elements, the keys at 0, 2 and 4,
    // each followed by its entry.
    a->elems[2 * i] = int_value(first + i);
    copy_value(a->elems[2 * i + 1], list_entry(list, first + i));
  }
  dict_put(leaf, N_Nums, nums);
  if (limits) dict_put(leaf, N_Limits, limits_array(first, last));
  return leaf;
}

Value limits_array(int32_t first, int32_t last) {
  Value range;
  PDFARRAY* a = new_array_value(range, 2);
  a->elems[0] = int_value(first);
  a->elems[1] = int_value(last);
  return range;
}

// /Kids of indirect leaves over keys first .. last.
Value leaf_kids(PARENTTREELIST& list, int32_t first, int32_t last) {
  // Expects last >= first. Keys 0 .. 64 give 64 / 64 + 1 = 2 leaves, the second holding key 64
  // alone.
  const int32_t leaves = (last - first) / kParentTreeLeaf + 1;
  Value kids;
  PDFARRAY* a = new_array_value(kids, leaves);
  for (int32_t i = 0; i < leaves; ++i) {
    const int32_t lo = first + i * kParentTreeLeaf;
    const int32_t hi = std::min(last, lo + kParentTreeLeaf - 1);
    // These leaves are kids of another node, and a number tree needs /Limits on every node but its
    // root.
    Value ref = add_new_object(*list.doc, parent_tree_leaf(list, lo, hi, true));
    copy_value(a->elems[i], ref);
  }
  return kids;
}

} // namespace

FRAGMENTSPAN fragment_span(const TAGSTATE& s, int32_t index) {
  // An unnamed string inside the map also gives a count of 0, so callers need not tell it from an
  // index past the end.
  if (index < 0 || index >= s.map_size) return {0, 0};
  return s.fragment_map.ptr[index];
}

IMAGEMARK image_mark(const TAGSTATE& s, int32_t index) {
  if (index < 0 || index >= s.image_map_size) return {0, 0};
  return s.image_map.ptr[index];
}

void build_fragment_table(TAGSTATE& s, const int32_t* program, int32_t count) {
  s.fragment_count = s.next_mcid = s.text_counter = s.image_counter = 0;
  s.spid = -1;
  // The arrays keep their memory from page to page, so the whole capacity is cleared. A count left
  // from the page before would give wrong occurrence numbers below.
  if (s.fragment_map.ptr)
    std::memset(s.fragment_map.ptr, 0, sizeof(FRAGMENTSPAN) * size_t(s.fragment_map.cap));
  if (s.image_map.ptr) std::memset(s.image_map.ptr, 0, sizeof(IMAGEMARK) * size_t(s.image_map.cap));
  s.map_size = s.image_map_size = 0;
  // Position 0 holds a sentinel, so a zeroed map entry never points at a real record and
  // assign_mcid can refuse 0 as "no record".
  dynarray_at(s.fragments, 0) = MCFRAGMENT{-1, 0, 0, 0, -1, 0, -1, -1};
  s.fragment_count = 1;

  ProgramReader reader(program, count);
  PROGRAMITEM item;
  int32_t section = 0;
  while (reader.next(item)) {
    if (item.kind == PROGRAMITEM::kOpcode) {
      if (item.op == kOpFigure) {
        for (int32_t i = 0; i < item.operand_count; ++i) {
          const int32_t image = item.operands[i];
          // Skipping indices at the limit bounds how far one operand can make image_map grow.
          if (image >= kProgramIndexLimit) continue;
          // Naming an image twice has no further effect here; the state becomes an MCID only when
          // the content is rewritten.
          dynarray_at(s.image_map, image).state = 1;
          s.image_map_size = std::max(s.image_map_size, image + 1);
        }
      }
      ++section;
      continue;
    }
    if (item.kind != PROGRAMITEM::kText) continue;
    // The reference stays good while the record is stored below, because that may grow the
    // fragments array but not fragment_map.
    FRAGMENTSPAN& span = dynarray_at(s.fragment_map, item.f);
    s.map_size = std::max(s.map_size, item.f + 1);
    const int32_t order = s.fragment_count;
    // The count before its increment is the occurrence number, so the first item naming an index
    // gets 0. The back field holds a provisional value until the loop after the sort.
    dynarray_at(s.fragments, order) =
        MCFRAGMENT{item.f, item.n, span.count, order, section, order, -1, -1};
    ++span.count;
    ++s.fragment_count;
  }
  MCFRAGMENT* r = s.fragments.ptr;
  // Sorting puts the records of one string side by side in program order. Items naming strings 3,
  // 1, 3 have orders 1, 2, 3 and end up in the order 2, 1, 3. The sentinel stays out of the sort.
  std::sort(r + 1, r + s.fragment_count, [](const MCFRAGMENT& a, const MCFRAGMENT& b) {
    return a.index != b.index ? a.index < b.index : a.occurrence < b.occurrence;
  });
  // Running downwards leaves the lowest position of each index in first. With strings 3, 1, 3,
  // string 3 gets first = 2, and back at positions 1, 2, 3 becomes 2, 1, 3, which leads from
  // program order to table position.
  for (int32_t k = s.fragment_count - 1; k >= 1; --k) {
    s.fragment_map.ptr[r[k].index].first = k;
    r[r[k].order].back = k;
  }
}

void open_struct_element(PDFDOC& doc, BUILTIN_NAME type) {
  TAGDOCSTATE& t = doc.tags;
  Value element;
  new_dict_value(element, 5);
  dict_put_name(element, N_Type, N_StructElem);
  dict_put_name(element, N_S, type);
  dict_put(element, N_P, t.struct_current);
  // The Document is opened while struct_current is still the tree root, which is where /Namespaces
  // is looked up.
  if (doc.targets.pdf20 && type == N_Document) {
    Value ns = dict_get(t.struct_current, N_Namespaces);
    resolve_ref(ns);
    if ((ns.type() == PDF_ARRAY || ns.type() == PDF_DICT) && value_length(ns) > 0)
      dict_put(element, N_NS, array_get(ns, 0));
  }
  Value ref = add_new_object(doc, element);
  assign_value(t.struct_current, ref);
  // The reference stays on the stack as a kid of the parent. The mark above it starts this
  // element's own kids, which close_struct_element gathers into /K.
  opstack_push(ref);
  opstack_push(mark_value(true));
  ++t.struct_depth;
}

void close_struct_element(PDFDOC& doc) {
  TAGDOCSTATE& t = doc.tags;
  // Collects what was pushed since the mark set at opening, so elements must be closed innermost
  // first and nothing else may be left on the stack between.
  if (!build_array()) throw_code(UNDEFINEDRESULT);
  Value kids;
  opstack_pop_into(kids);
  Value element(t.struct_current);
  if (resolve_ref(element) != PDF_DICT) throw_code(TYPECHECK);
  // A single kid is stored directly, without an array; an element without kids gets an empty
  // array.
  if (value_length(kids) == 1)
    dict_put(element, N_K, array_get(kids, 0));
  else
    dict_put(element, N_K, kids);
  // The way back up is read from /P. The root has none, so closing it makes struct_current null,
  // which ends the closing loops.
  Value parent = dict_get(element, N_P);
  assign_value(t.struct_current, parent);
  --t.struct_depth;
}

void set_struct_alt(PDFDOC& doc, const int32_t* cps, int32_t count) {
  // These code points have the same value as a byte in PDFDocEncoding. One character outside the
  // set, such as U+20AC, sends the whole text to UTF-16BE.
  auto one_to_one = [](int32_t c) {
    return (c >= 0 && c <= 0x15) || c == 0x17 || (c >= 0x20 && c <= 0x7E) ||
           (c >= 0xB3 && c <= 0xFF);
  };
  bool bytes = true;
  for (int32_t i = 0; i < count; ++i)
    if (!one_to_one(cps[i])) bytes = false;
  std::string text;
  if (bytes) {
    for (int32_t i = 0; i < count; ++i)
      text.push_back(char(cps[i]));
  } else {
    // UTF-16BE with its byte order mark; code points above the basic plane take surrogate
    // pairs, and a value that is no Unicode scalar value becomes U+FFFD.
    text = "\xFE\xFF";
    auto unit = [&](uint32_t u) {
      text.push_back(char((u >> 8) & 0xFF));
      text.push_back(char(u & 0xFF));
    };
    for (int32_t i = 0; i < count; ++i) {
      // The cast turns a negative value into one above 0x10FFFF, so it too becomes U+FFFD.
      uint32_t cp = uint32_t(cps[i]);
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
      if (cp > 0xFFFF) {
        // For U+1F600 the remainder is 0xF600: its upper ten bits 0x3D give 0xD83D and its lower
        // ten 0x200 give 0xDE00.
        cp -= 0x10000;
        unit(0xD800 + (cp >> 10));
        unit(0xDC00 + (cp & 0x3FF));
      } else {
        unit(cp);
      }
    }
  }
  // The string's length is passed as int32_t, so a longer text must stop here before the cast cuts
  // it.
  if (text.size() > size_t(INT32_MAX)) throw_code(LIMITCHECK);
  Value alt;
  new_string_value(alt, text.data(), int32_t(text.size()));
  Value figure = figure_target(doc);
  dict_put(figure, N_Alt, alt);
}

void set_struct_bbox(PDFDOC& doc, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  Value box, attributes;
  PDFARRAY* a = new_array_value(box, 4);
  a->elems[0] = int_value(x0);
  a->elems[1] = int_value(y0);
  a->elems[2] = int_value(x1);
  a->elems[3] = int_value(y1);
  new_dict_value(attributes, 2);
  dict_put(attributes, N_BBox, box);
  // In an attribute object /O names the owner that defines the attributes, and /BBox belongs to
  // Layout.
  dict_put_name(attributes, N_O, N_Layout);
  Value figure = figure_target(doc);
  dict_put(figure, N_A, attributes);
}

int32_t next_parent_key(TAGSTATE& s) {
  PARENTTREELIST& list = *s.list;
  // The ceiling is 1,000,000,000 keys, which keeps the counter well inside int32_t.
  if (list.count >= kProgramIndexLimit * 100) throw_code(LIMITCHECK);
  return list.count++;
}

int32_t current_stream_key(TAGSTATE& s) {
  // The key is taken at the first request, so a stream without marked content uses up none.
  if (s.spid < 0) {
    s.spid = next_parent_key(s);
    const int32_t slot = s.spid - s.key_base;
    // The owner is filed under key minus key_base so that add_mcr_kid can later tell which page or
    // form a key stands for.
    assign_value(dynarray_grow_value(s.owners, slot), s.owner);
    s.owner_count = std::max(s.owner_count, slot + 1);
  }
  return s.spid;
}

void assign_mcid(TAGSTATE& s, int32_t position) {
  if (position <= 0 || position >= s.fragment_count) return;
  MCFRAGMENT& r = s.fragments.ptr[position];
  // The key must be fetched before the record is complete: add_mcr_kid needs the pair of key and
  // MCID, as an MCID alone is unique just within its stream.
  r.spid = current_stream_key(s);
  r.mcid = s.next_mcid++;
}

void add_mcr_kid(TAGSTATE& s, int32_t mcid, int32_t spid, PDFDOC& doc) {
  TAGDOCSTATE& t = doc.tags;
  PARENTTREELIST& list = *s.list;
  if (spid < 0 || spid >= list.count) throw_code(RANGECHECK);
  Value entry(list_entry(list, spid));
  // The entry is the array that finish_stream_mcids made, so the stream has to be finished before
  // its MCIDs can become kids.
  if (resolve_ref(entry) != PDF_ARRAY) throw_code(TYPECHECK);
  if (mcid < 0 || mcid >= value_length(entry)) throw_code(RANGECHECK);
  // Each MCID belongs to one element once: a program naming it again changes nothing.
  if (array_get(entry, mcid).type() != PDF_NULL) {
    debug_print("!!! MCID %d of key %d is already tagged\n", mcid, spid);
    return;
  }
  // This is the way back from content to element: the array under the stream's key holds at each
  // MCID the element that owns it.
  array_put(entry, mcid, t.struct_current);
  Value owner;
  const int32_t slot = spid - s.key_base;
  if (slot >= 0 && slot < s.owner_count) owner = Value(s.owners.ptr[slot]);
  // Content of the page itself needs just its integer MCID, with /Pg on the element. Any other
  // owner, such as a form, takes the longer marked-content reference with /Stm.
  if (values_equal(owner, t.tag_page)) {
    Value element(t.struct_current);
    dict_put(element, N_Pg, t.tag_page);
    // The kid goes on the operand stack above the current element's mark and reaches /K when that
    // element is closed.
    opstack_push(int_value(mcid));
    return;
  }
  Value mcr;
  new_dict_value(mcr, 4);
  dict_put_name(mcr, N_Type, N_MCR);
  dict_put(mcr, N_Pg, t.tag_page);
  put_int(mcr, N_MCID, mcid);
  dict_put(mcr, N_Stm, owner);
  opstack_push(mcr);
}

void finish_stream_mcids(TAGSTATE& s, PDFDOC& doc) {
  // Without an MCID there is no key to write, and the owner gets no /StructParents.
  if (s.next_mcid <= 0 || s.spid < 0) return;
  Value nulls;
  // One null for each MCID given out; add_mcr_kid reads a null as not yet tagged and sets the
  // length as its upper bound.
  new_array_value(nulls, s.next_mcid);
  Value ref = add_new_object(doc, nulls);
  assign_value(list_entry(*s.list, s.spid), ref);
  Value owner(s.owner);
  put_int(owner, N_StructParents, s.spid);
}

void run_page_structure(PDFDOC& doc, const int32_t* program, int32_t count, TAGSTATE& s) {
  TAGDOCSTATE& t = doc.tags;
  // a is the depth outside the page's own elements, b the depth at which text still needs a
  // paragraph, and c the order of the next recorded text item.
  const int32_t a = t.struct_depth;
  int32_t b = a;
  int32_t c = 1;
  ProgramReader reader(program, count);
  PROGRAMITEM item;
  auto open_at = [&](BUILTIN_NAME type, int32_t level) {
    close_to(doc, level);
    open_struct_element(doc, type);
    b = t.struct_depth;
  };
  while (reader.next(item)) {
    if (item.kind != PROGRAMITEM::kOpcode) {
      // Text at depth b has no paragraph around it and opens one; the items after it find depth b
      // + 1 and join the same paragraph.
      if (t.struct_depth == b) open_struct_element(doc, N_P);
      if (item.kind == PROGRAMITEM::kIgnoredText || c >= s.fragment_count) continue;
      // The table is sorted by string, so the record of the c-th item is reached through back at
      // position c.
      const MCFRAGMENT& r = s.fragments.ptr[s.fragments.ptr[c].back];
      if (r.order != c) {
        debug_print("!!! origidx: %d, curfrag: %d\n", r.order, c);
        debug_print("!!! origidx: %d, MCID: %d, SPID: %d, TJ: %d, len: %d\n", r.order, r.mcid, -1,
                    r.index, r.length);
      } else if (r.spid < 0) {
        debug_print("!!! origidx: %d, MCID: %d, SPID: %d, TJ: %d, len: %d\n", r.order, r.mcid,
                    r.spid, r.index, r.length);
      } else if (!(r.mcid == s.last_mcid && r.spid == s.last_spid)) {
        add_mcr_kid(s, r.mcid, r.spid, doc);
        s.last_mcid = r.mcid;
        s.last_spid = r.spid;
      }
      ++c;
      continue;
    }
    // An opcode may change the current element, so the next item is no longer compared with the
    // last kid and goes through add_mcr_kid's own test.
    s.last_mcid = s.last_spid = -1;
    switch (item.op) {
    case kOpTable:
      open_at(N_Table, a);
      break;
    case kOpRow:
      // With a = 1 a table stands at depth 2, a row at 3 and a cell at 4. A new row closes down to
      // 2, ending the open cell and row but not the table.
      open_at(N_TR, a + 1);
      break;
    case kOpHeaderCell:
      open_at(N_TH, a + 2);
      break;
    case kOpDataCell:
      open_at(N_TD, a + 2);
      break;
    case kOpEndTable:
      close_to(doc, a);
      // Text after the table opens its paragraph outside it again; without this, b would still be
      // the depth of the last cell.
      b = a;
      break;
    case kOpEndParagraph:
      close_to(doc, b);
      break;
    case kOpFigure: {
      close_to(doc, a);
      open_struct_element(doc, N_Figure);
      // Remembered past its closing, so that the /Alt and box opcodes that follow can still reach
      // it.
      assign_value(t.last_figure, t.struct_current);
      for (int32_t i = 0; i < item.operand_count; ++i) {
        const IMAGEMARK m = image_mark(s, item.operands[i]);
        // The mask removes the marked bit: state 0x40000005 is MCID 5. An image that was named but
        // not marked adds no kid.
        if (m.state & kImageMarked) add_mcr_kid(s, m.state & 0x3FFFFFFF, m.spid, doc);
      }
      // A figure is closed at once and holds images alone; later text goes back to depth a.
      close_struct_element(doc);
      b = t.struct_depth;
      break;
    }
    case kOpAlt:
      set_struct_alt(doc, item.operands, item.operand_count);
      break;
    case kOpBBox:
      set_struct_bbox(doc, item.operands[0], item.operands[1], item.operands[2], item.operands[3]);
      break;
    default:
      break;
    }
  }
  // Closes whatever the program left open, so the next page starts at the depth this one did.
  close_to(doc, a);
}

void write_parent_tree(PARENTTREELIST& list) {
  PDFDOC& doc = *list.doc;
  Value root = dict_get(doc.catalog, N_StructTreeRoot);
  if (resolve_ref(root) != PDF_DICT) return;
  const int32_t n = list.count;
  put_int(root, N_ParentTreeNextKey, n);
  Value tree;
  // Up to 64 keys the root itself holds /Nums; up to 4096 its kids are leaves; beyond that a level
  // of block nodes comes between.
  if (n <= kParentTreeLeaf) {
    tree = parent_tree_leaf(list, 0, n - 1, false);
  } else if (n <= kParentTreeBlock) {
    new_dict_value(tree, 1);
    dict_put(tree, N_Kids, leaf_kids(list, 0, n - 1));
  } else {
    // 5000 keys give 4999 / 4096 + 1 = 2 blocks: keys 0 .. 4095 in 64 leaves and 4096 .. 4999 in
    // 15.
    const int32_t blocks = (n - 1) / kParentTreeBlock + 1;
    Value kids;
    PDFARRAY* a = new_array_value(kids, blocks);
    for (int32_t i = 0; i < blocks; ++i) {
      const int32_t lo = i * kParentTreeBlock;
      const int32_t hi = std::min(n - 1, lo + kParentTreeBlock - 1);
      Value node;
      // A short last block is a leaf itself: with 4100 keys it holds 4096 .. 4099 directly.
      if (hi - lo < kParentTreeLeaf) {
        node = parent_tree_leaf(list, lo, hi, true);
      } else {
        new_dict_value(node, 2);
        dict_put(node, N_Limits, limits_array(lo, hi));
        dict_put(node, N_Kids, leaf_kids(list, lo, hi));
      }
      Value ref = add_new_object(doc, node);
      copy_value(a->elems[i], ref);
    }
    new_dict_value(tree, 1);
    dict_put(tree, N_Kids, kids);
  }
  Value ref = add_new_object(doc, tree);
  dict_put(root, N_ParentTree, ref);
}

void free_tag_state(TAGSTATE& s) {
  dynarray_free(s.fragments);
  dynarray_free(s.fragment_map);
  dynarray_free(s.image_map);
  // The values go first, while owner_count still tells how many there are, then the array that
  // held them.
  release_counted(s.owners, s.owner_count);
  free_value_array(s.owners);
  release_value(s.owner);
  s.map_size = s.image_map_size = s.fragment_count = 0;
}

namespace {

// The page state and the ParentTree list of one pass, released on every path.
struct TaggingPass {
  TAGSTATE state;
  PARENTTREELIST list;
  std::unordered_map<const void*, Value> marked;
  explicit TaggingPass(PDFDOC& doc) {
    list.doc = &doc;
    // The state points at the list and map of this same object, which is why copying is deleted
    // below.
    state.list = &list;
    state.marked_streams = &marked;
  }
  ~TaggingPass() {
    free_tag_state(state);
    release_counted(list.entries, list.count);
    free_value_array(list.entries);
  }
  TaggingPass(const TaggingPass&) = delete;
  TaggingPass& operator=(const TaggingPass&) = delete;
};

} // namespace

void autotag_document(PDFDOC& doc) {
  TAGDOCSTATE& t = doc.tags;
  OpstackGuard guard;
  // Pages held directly in /Kids become objects, so that /Pg can name them.
  mend_page_tree(doc);

  Value mark_info = dict_get(doc.catalog, N_MarkInfo);
  // An existing /MarkInfo keeps its other entries; anything but a dictionary is replaced.
  if (resolve_ref(mark_info) != PDF_DICT) {
    new_dict_value(mark_info, 1);
    dict_put(doc.catalog, N_MarkInfo, mark_info);
  }
  dict_put(mark_info, N_Marked, bool_value(true));

  Value root;
  new_dict_value(root, 5);
  dict_put_name(root, N_Type, N_StructTreeRoot);
  if (doc.targets.pdfa1a) {
    Value role_map;
    new_dict_value(role_map, 1);
    // PDF/A-1 rests on PDF 1.4, whose standard structure types do not yet include Annot, so it is
    // mapped to P.
    dict_put_name(role_map, N_Annot, N_P);
    dict_put(root, N_RoleMap, role_map);
  }
  Value root_ref = add_new_object(doc, root);
  dict_put(doc.catalog, N_StructTreeRoot, root_ref);
  assign_value(t.struct_current, root_ref);
  // Must come before the Document is opened, because open_struct_element then looks for
  // /Namespaces in the root.
  if (doc.targets.pdf20) add_namespace20(doc, root);

  release_value(t.last_figure);
  // The root is not opened through open_struct_element, so the mark its kids gather above is set
  // here; the last close consumes it.
  opstack_push(mark_value(true));
  t.struct_depth = 0;
  open_struct_element(doc, N_Document);

  TaggingPass pass(doc);
  TAGSTATE& s = pass.state;
  const auto& host = host_callbacks();
  for (int32_t i = 0;; ++i) {
    doc.loc.page = i;
    const PAGELIST& list = page_list(doc);
    if (size_t(i) >= list.pages.size()) break;
    // page keeps the value as listed, for /Pg and for comparing owners, while resolved becomes the
    // dictionary itself.
    Value page(list.pages[size_t(i)]);
    Value resolved(page);
    host.on_progress(doc.pages_done + i, doc.progress_total);
    // An entry of the page tree that is no page is skipped; the host's index stays the page's.
    if (resolve_ref(resolved) != PDF_DICT) continue;
    assign_value(t.tag_page, page);
    // An old key would point into the new ParentTree at some unrelated entry. A page whose content
    // gets MCIDs receives a new key from finish_stream_mcids.
    dict_remove(resolved, N_StructParents);
    int* program = nullptr;
    int count = host.get_page_structure ? host.get_page_structure(i, &program) : 0;
    // Without a program the page still runs through all steps, with an empty fragment table.
    if (!program) count = 0;
    // The order matters: rewriting looks up the table for the strings to mark, and
    // run_page_structure needs the MCIDs and ParentTree arrays that rewriting leaves.
    build_fragment_table(s, program, count);
    tag_annotations(doc, page, &s);
    tag_page_contents(doc, page, &s);
    run_page_structure(doc, program, count, s);
  }
  assign_value(doc.inherited_resources, int_value(0));
  doc.pages_done += doc.page_count;
  // Closes the Document and then the root, whose missing /P ends the loop.
  while (t.struct_current.type != PDF_NULL)
    close_struct_element(doc);
  // Written after the last page, when no more keys are taken and count is final.
  write_parent_tree(pass.list);
  doc.loc.page = -1;
  release_value(t.tag_page);
  // A last call with page -1 and no place for a program follows the final use of the host's data.
  if (host.get_page_structure) host.get_page_structure(-1, nullptr);
  drop_stack_leftovers(doc);
}

} // namespace varnel
