/*
 * Resolves a structure element's type through namespace role maps, then checks where the element
 * may stand and whether it may hold content. resolve_ns_type leaves the resolved name in the type
 * value and the namespace in doc.tags.current_ns, which check_element_containment reads, so the
 * type must be resolved before the check. The check turns the child and parent types into
 * positions of a 52 by 52 table, whose cells can defer to the outer type or ask for a count among
 * the parent's kids. Findings are reported, while a root Document outside the PDF 2.0 namespace is
 * also rewritten.
 */
#include "tagged/namespaces.h"

#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/builtin_names.h"
#include "core/check_msg.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/limits.h"
#include "core/object_load.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "core/value_text.h"
#include "pdfa/fix_gate.h"
#include "tagged/element_rules.h"
#include "tagged/struct_types.h"
#include "tagged/ua2_rules.h"

namespace varnel {

namespace {

// The standard types in table order (H2 to H6 share H1's position).
// clang-format off
constexpr BUILTIN_NAME kStandardTypes[kStandardTypeCount] = {
    N_Document, N_DocumentFragment, N_Part, N_Div, N_Art, N_Sect, N_TOC, N_TOCI, N_Aside,
    N_BlockQuote, N_NonStruct, N_Private, N_Title, N_Sub, N_P, N_Note, N_Code, N_H1, N_H, N_Lbl,
    N_Em, N_Strong, N_Span, N_Quote, N_Link, N_Reference, N_Annot, N_Form, N_Ruby, N_RB, N_RT,
    N_RP, N_Warichu, N_WT, N_WP, N_FENote, N_Index, N_L, N_LI, N_LBody, N_BibEntry, N_Table, N_TR,
    N_TH, N_TD, N_THead, N_TBody, N_TFoot, N_Caption, N_Figure, N_Formula, N_Artifact};
// clang-format on

// Values of the containment table.
constexpr uint8_t kNotPermitted = 0;
// The cell asks for a count: more than one element of the type under the same parent is reported.
constexpr uint8_t kAtMostOne = 2;
// In a parent cell the outer type's column decides instead; as a content value the outer type's
// own row decides. A TR in a Div has 4, so a Div inside a Table leads to column Table, 3,
// permitted, while a Div directly inside Document leads to 0, not permitted.
constexpr uint8_t kByOuterType = 4;
// Content values: the element may not hold content items itself.
constexpr uint8_t kNoContent = 0;

// The child's type picks the row and the parent's type the column, both through
// standard_type_index, so rows, columns and kStandardTypes must keep one order. A new type needs a
// row, a column in each row and a higher count.
struct CONTAINMENT {
  uint8_t content;                    // whether the element may hold content items
  uint8_t parent[kStandardTypeCount]; // by parent type, in the order of kStandardTypes
};

// One row per element type; 1, 3, 5 and 6 are permitted (the conditions of 1, 5 and 6 are
// not checked).
// clang-format off
constexpr CONTAINMENT kContainment[kStandardTypeCount] = {
    {0, {3,3,4,4,0,0,0,0,3,3,4,3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,3}}, // Document
    {0, {3,3,4,4,3,3,0,0,3,3,4,3,0,0,0,1,1,0,0,0,0,0,0,0,1,0,1,0,0,0,0,0,0,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,1,0,0,3}}, // DocumentFragment
    {0, {3,3,4,4,3,3,3,0,3,3,4,3,3,0,0,3,3,0,0,0,0,0,0,0,1,0,1,1,0,0,0,0,0,0,0,3,3,0,0,3,3,0,0,0,0,0,0,0,3,3,3,3}}, // Part
    {0, {3,3,4,4,3,3,0,3,3,3,4,3,3,0,0,3,3,0,0,0,0,0,0,0,3,0,3,3,0,0,0,0,0,0,0,3,3,0,3,3,3,0,0,3,3,0,0,0,3,3,3,3}}, // Div
    {0, {3,3,4,4,0,3,0,0,3,3,4,3,0,0,0,3,0,2,2,0,0,0,0,0,3,0,3,0,0,0,0,0,0,0,0,3,0,0,0,3,0,0,0,3,3,0,0,0,3,3,0,3}}, // Art
    {0, {3,3,4,4,3,3,0,0,3,3,4,3,0,0,0,3,0,2,2,0,0,0,0,0,3,0,3,0,0,0,0,0,0,0,0,3,3,0,0,3,0,0,0,3,3,0,0,0,3,3,0,3}}, // Sect
    {0, {3,3,4,4,3,3,3,3,3,3,4,3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,3}}, // TOC
    {0, {0,0,4,4,0,0,3,0,0,0,4,3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,3}}, // TOCI
    {3, {3,3,4,4,3,3,0,0,0,0,4,3,3,0,0,3,0,0,0,0,0,0,0,0,1,0,1,0,0,0,0,0,0,0,0,3,0,0,0,3,0,0,0,0,0,0,0,0,3,3,3,3}}, // Aside
    {3, {3,3,4,4,3,3,0,0,3,3,4,3,0,0,0,3,0,0,0,0,0,0,0,0,1,0,1,0,0,0,0,0,0,0,0,3,0,0,0,3,0,0,0,0,0,0,0,0,3,3,3,3}}, // BlockQuote
    {4, {3,3,4,4,3,3,3,3,3,3,4,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3}}, // NonStruct
    {3, {3,3,4,4,3,3,3,3,3,3,4,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,0,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3}}, // Private
    {3, {3,3,4,4,3,3,0,0,0,0,4,3,0,0,0,0,0,0,0,0,0,0,0,0,1,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,3}}, // Title
    {3, {0,0,4,4,0,0,0,0,0,0,4,3,0,0,3,3,0,3,3,3,3,3,3,3,3,0,3,0,0,3,3,3,0,3,3,3,0,0,0,3,0,0,0,0,0,0,0,0,3,1,3,3}}, // Sub
    {3, {3,3,4,4,3,3,0,3,3,3,4,3,3,0,0,3,0,0,0,0,0,0,0,0,1,0,1,0,0,0,0,0,0,0,0,3,3,0,0,3,3,0,0,3,3,0,0,0,3,3,3,3}}, // P
    {3, {3,3,4,4,3,3,0,0,3,3,4,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,0,0,0,0,0,0,0,3,3,0,0,3,3,0,0,3,3,0,0,0,3,3,3,3}}, // Note
    {3, {3,3,4,4,3,3,0,0,3,3,4,3,3,3,3,3,0,3,3,3,3,3,3,3,3,0,3,1,0,0,0,0,0,0,0,3,0,0,0,3,0,0,0,3,3,0,0,0,3,3,3,3}}, // Code
    {3, {3,3,4,4,3,3,0,0,3,3,4,3,0,0,0,0,0,0,0,0,0,0,0,0,1,0,1,0,0,0,0,0,0,0,0,0,3,0,0,3,0,0,0,3,3,0,0,0,3,3,3,3}}, // H1
    {3, {2,2,4,4,2,2,0,0,2,2,4,3,0,0,0,0,0,0,0,0,0,0,0,0,1,0,1,0,0,0,0,0,0,0,0,0,3,0,0,2,0,0,0,2,2,0,0,0,2,2,2,2}}, // H
    {3, {0,0,4,4,3,3,0,3,3,3,4,3,3,3,3,3,0,3,3,0,3,3,3,3,3,3,3,3,0,0,0,0,0,0,0,3,0,0,3,0,3,0,0,3,3,0,0,0,3,3,3,3}}, // Lbl
    {3, {0,0,0,4,0,0,0,0,0,0,4,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,0,0,3,3,3,0,3,3,3,0,0,0,3,3,0,0,3,3,0,0,0,3,3,3,3}}, // Em
    {3, {0,0,0,4,0,0,0,0,0,0,4,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,0,0,3,3,3,0,3,3,3,0,0,0,3,3,0,0,3,3,0,0,0,3,3,3,3}}, // Strong
    {3, {0,0,0,4,0,0,0,0,0,0,4,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,0,0,3,3,3,0,3,3,3,0,0,0,3,3,0,0,3,3,0,0,0,3,3,3,3}}, // Span
    {3, {0,0,0,4,0,0,0,0,0,0,4,3,3,3,3,3,0,3,3,3,3,3,3,3,3,0,3,0,0,3,3,3,0,3,3,3,0,0,0,3,0,0,0,3,3,0,0,0,3,3,3,3}}, // Quote
    {3, {3,3,4,4,3,3,0,0,3,3,4,3,3,3,3,3,3,3,3,3,3,3,3,3,0,3,3,0,0,3,3,3,0,3,3,3,0,0,0,3,3,0,0,3,3,0,0,0,3,3,3,3}}, // Link
    {3, {0,0,4,4,0,0,0,3,3,3,4,3,3,3,3,3,3,3,3,3,3,3,3,3,3,0,1,1,0,3,3,3,0,3,3,3,3,0,0,3,3,0,0,3,3,0,0,0,3,3,3,3}}, // Reference
    {3, {3,3,4,4,3,3,0,0,3,3,4,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,0,0,3,3,3,0,3,3,3,3,0,0,3,3,0,0,3,3,0,0,0,3,3,3,3}}, // Annot
    {3, {3,3,4,4,3,3,0,0,3,3,4,3,3,3,3,3,0,3,3,3,3,3,3,3,1,0,1,0,0,3,3,3,0,3,3,3,0,0,0,3,0,0,0,3,3,0,0,0,3,3,3,3}}, // Form
    {3, {0,0,0,4,0,0,0,0,0,0,4,3,3,3,3,3,0,3,3,3,3,3,3,3,3,0,3,0,0,0,0,0,0,0,0,3,0,0,0,3,0,0,0,3,3,0,0,0,3,3,3,3}}, // Ruby
    {4, {0,0,0,4,0,0,0,0,0,0,4,3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,5,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,3}}, // RB
    {4, {0,0,0,4,0,0,0,0,0,0,4,3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,5,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,3}}, // RT
    {4, {0,0,0,4,0,0,0,0,0,0,4,3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,5,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,3}}, // RP
    {3, {0,0,0,4,0,0,0,0,0,0,4,3,3,3,3,3,0,3,3,3,3,3,3,3,3,0,3,0,0,0,0,0,0,0,0,3,0,0,0,3,0,0,0,3,3,0,0,0,3,3,3,3}}, // Warichu
    {4, {0,0,0,4,0,0,0,0,0,0,4,3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,6,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,3}}, // WT
    {4, {0,0,0,4,0,0,0,0,0,0,4,3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,6,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,3}}, // WP
    {3, {3,3,4,4,3,3,0,0,3,3,4,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,0,0,0,0,0,0,0,3,3,0,0,3,3,0,0,3,3,0,0,0,3,3,3,3}}, // FENote
    {0, {3,3,4,4,3,3,0,0,3,3,4,3,0,0,0,3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,3,0,0,0,3,3,0,0,0,3,3,3,3}}, // Index
    {0, {3,3,4,4,3,3,0,0,3,3,4,3,3,3,3,3,0,0,0,0,0,0,0,0,1,0,1,1,0,0,0,0,0,0,0,3,3,3,0,3,0,0,0,3,3,0,0,0,3,3,3,3}}, // L
    {3, {0,0,0,4,0,0,0,0,0,0,4,3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,3,0,0,0,0,0,0,0,0,0,0,0,0,0,3}}, // LI
    {3, {0,0,0,4,0,0,0,0,0,0,4,3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,3,0,0,0,0,0,0,0,0,0,0,0,0,3}}, // LBody
    {3, {0,0,4,4,0,0,0,0,0,0,4,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,0,0,0,0,0,0,0,0,0,0,0,3,0,0,0,3,3,0,0,0,3,3,3,3}}, // BibEntry
    {0, {3,3,4,4,3,3,0,0,3,3,4,3,3,0,3,3,0,0,0,0,0,0,0,0,1,0,1,1,0,0,0,0,0,0,0,3,3,0,0,3,0,0,0,3,3,0,0,0,3,3,3,3}}, // Table
    {0, {0,0,0,4,0,0,0,0,0,0,4,3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,3,0,0,0,3,3,3,0,0,0,3}}, // TR
    {3, {0,0,0,4,0,0,0,0,0,0,4,3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,3,0,0,0,0,0,0,0,0,3}}, // TH
    {3, {0,0,0,4,0,0,0,0,0,0,4,3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,3,0,0,0,0,0,0,0,0,3}}, // TD
    {0, {0,0,0,4,0,0,0,0,0,0,4,3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,2,0,0,0,0,0,0,0,0,0,3}}, // THead
    {0, {0,0,0,4,0,0,0,0,0,0,4,3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,3,0,0,0,0,0,0,0,0,0,3}}, // TBody
    {0, {0,0,0,4,0,0,0,0,0,0,4,3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,2,0,0,0,0,0,0,0,0,0,3}}, // TFoot
    {3, {0,0,4,4,3,3,2,0,2,2,4,3,2,0,0,1,0,0,0,0,0,0,0,0,1,0,1,2,0,0,0,0,0,0,0,1,3,2,0,2,0,2,0,0,0,0,0,0,0,2,2,2}}, // Caption
    {3, {3,3,4,4,3,3,0,0,3,3,4,3,3,3,3,3,0,3,3,3,3,3,3,3,3,3,3,1,0,0,0,0,0,0,0,3,3,0,0,3,3,0,0,3,3,0,0,0,3,3,3,3}}, // Figure
    {3, {3,3,4,4,3,3,0,0,3,3,4,3,3,3,3,3,0,3,3,3,3,3,3,3,3,0,3,1,0,0,0,0,0,0,0,3,3,0,0,3,0,0,0,3,3,0,0,0,3,3,3,3}}, // Formula
    {3, {3,3,4,4,3,3,3,3,3,3,4,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,0,3,3,3,0,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3,3}}, // Artifact
};
// clang-format on

bool same_name(const PDFVALUE& a, const PDFVALUE& b) {
  return a.type == PDF_NAME && b.type == PDF_NAME && a.u.name == b.u.name;
}

// Compares identity, not content: two dictionaries with equal entries differ, and an unresolved
// reference on either side gives false.
bool same_dict(const PDFVALUE& a, const PDFVALUE& b) {
  return a.type == PDF_DICT && b.type == PDF_DICT && a.u.dict == b.u.dict;
}

int32_t id_of(const PDFVALUE& v) { return v.type == PDF_NAME ? name_id(v) : -1; }

// The length is compared first, so a URI with extra bytes after the known text does not match and
// memcmp stays within both buffers.
bool string_is(const PDFVALUE& v, const char* text) {
  if (v.type != PDF_STRING || !v.u.string) return false;
  const size_t n = std::strlen(text);
  return size_t(v.u.string->length) == n && std::memcmp(v.u.string->data, text, n) == 0;
}

// The known namespace a namespace object names by its /NS, or null.
const char* known_namespace(const PDFVALUE& ns) {
  Value uri = dict_get(ns, N_NS);
  resolve_ref(uri);
  if (debug_bit(0x8))
    debug_print("Namespace %s\n", uri.type() == PDF_STRING && uri->u.string
                                      ? reinterpret_cast<const char*>(uri->u.string->data)
                                      : value_to_text(uri));
  // The returned pointer is the constant itself, which lets callers test the namespace by address;
  // a copy of the text would break those tests.
  for (const char* known : {kNamespacePdf20, kNamespacePdf17, kNamespaceMathML})
    if (string_is(uri, known)) return known;
  return nullptr;
}

// The debug line for a parent or outer type outside the standard list.
void trace_parent_not_found(int32_t id) {
  if (id >= 0 && id < kBuiltinNameCount)
    debug_print("Parent not found: %s\n", builtin_names[id]);
  else
    debug_print("Parent not found: #%d\n", id);
}

const char* id_text(int32_t id) {
  return id >= 0 && id < kBuiltinNameCount ? builtin_names[id] : "NotAName";
}

// One set serves both the climb in count_type_in_parent and the descent in count_kids; if they
// differed, the descent could miss the element the climb began at.
bool is_grouping(int32_t id) { return id == N_Part || id == N_Div || id == N_NonStruct; }

// The resolved type id of a structure element; the document's current namespace is kept, as
// counting must not change what the element being checked resolved to.
int32_t resolved_type_of(PDFDOC& doc, const PDFVALUE& element, Value& type) {
  const char* saved = doc.tags.current_ns;
  type = dict_get(element, N_S);
  resolve_ns_type(doc, type, element);
  doc.tags.current_ns = saved;
  return id_of(type);
}

// The elements of the type in a /K value (an array of kids or one kid), Part, Div and
// NonStruct kids counted through: depth first with an explicit stack, each element once and
// at most the structure-nesting limit deep.
int32_t count_kids(PDFDOC& doc, const PDFVALUE& type, const PDFVALUE& kids_in,
                   std::unordered_set<const PDFDICT*>& seen) {
  std::vector<std::pair<Value, int32_t>> pending;
  auto push_kids = [&](Value kids, int32_t level) {
    if (resolve_ref(kids) != PDF_ARRAY) {
      pending.emplace_back(std::move(kids), level);
      return;
    }
    // Pushed last to first, so the stack hands kids back in array order: [A B C] is pushed as C,
    // B, A and A is popped first.
    for (int32_t i = value_length(kids) - 1; i >= 0; --i)
      pending.emplace_back(array_get(kids, i), level);
  };
  push_kids(Value(kids_in), 0);
  int32_t found = 0;
  while (!pending.empty()) {
    // The entry is moved out before the pop because push_kids may grow the vector and invalidate
    // references into it.
    auto [kid, level] = std::move(pending.back());
    pending.pop_back();
    // Integer MCIDs and nulls are no dictionaries and drop out here, as does an element met a
    // second time, which also ends a /K loop.
    if (resolve_ref(kid) != PDF_DICT || !seen.insert(kid->u.dict).second) continue;
    Value kind = dict_get(kid, N_Type);
    resolve_ref(kind);
    if (id_of(kind) == N_OBJR || id_of(kind) == N_MCR) continue;
    Value kid_type;
    const int32_t id = resolved_type_of(doc, kid, kid_type);
    // The match comes first, so a matching element is counted but not entered. For type P, the
    // kids [P, Div [P, Sect [P]]] give 2: the Div is looked through, the Sect is not.
    if (same_name(kid_type, type))
      ++found;
    else if (is_grouping(id) && level + 1 < limits::kMaxStructureNesting)
      push_kids(dict_get(kid, N_K), level + 1);
  }
  return found;
}

// The 507 repair: the root's kid Document goes into a new PDF 2.0 namespace, and its /S
// becomes /Document itself (with /NS set, a classic role-map entry no longer applies to it).
void put_document_in_namespace20(PDFDOC& doc, const PDFVALUE& element) {
  Value root = struct_tree_root(doc);
  if (root.type() != PDF_DICT) return;
  // The new namespace object lands at index 0 of /Namespaces, the entry read back below for the
  // element's /NS.
  add_namespace20(doc, root);
  Value list = dict_get(root, N_Namespaces);
  resolve_ref(list);
  Value e(element);
  dict_put(e, N_NS, array_get(list, 0));
  dict_put_name(e, N_S, N_Document);
  report_object_msg(doc, element, kMsgFixable, kMsgDocumentNamespace);
}

} // namespace

uint8_t standard_type_index(int32_t id) {
  // Built once on the first call and indexed by name id, so a lookup needs no search. Positions
  // stay below 52 and cannot collide with the 255 that marks other ids.
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> t(size_t(kBuiltinNameCount), kNotStandardType);
    for (int32_t i = 0; i < kStandardTypeCount; ++i)
      t[size_t(kStandardTypes[i])] = uint8_t(i);
    // Must follow the loop that sets H1; earlier it would copy the 255 marker.
    for (BUILTIN_NAME h : {N_H2, N_H3, N_H4, N_H5, N_H6})
      t[size_t(h)] = t[size_t(N_H1)];
    return t;
  }();
  return id >= 0 && id < kBuiltinNameCount ? table[size_t(id)] : kNotStandardType;
}

// Follows a name x and its namespace ns step by step. If an unknown namespace maps Chapter to
// [Sect, PDF 2.0 namespace], step 0 moves x to Sect and step 1 finds the known namespace, stores
// Sect in type and sets current_ns. The type is rewritten only at known namespaces, so a chain
// that reaches none keeps the element's own name and is classified by it.
int32_t resolve_ns_type(PDFDOC& doc, PDFVALUE& type, const PDFVALUE& element) {
  resolve_ref(type);
  if (type.type != PDF_NAME) return 0;
  Value ns = dict_get(element, N_NS);
  if (resolve_ref(ns) == PDF_NULL) return resolve_role(doc, type);
  TAGDOCSTATE& t = doc.tags;
  t.current_ns = nullptr;
  // Saved before the loop, as type may be overwritten and ns moves on, while the test for a return
  // to the start and its message need the original pair.
  const Value own_ns(ns), own_type(type);
  Value x(type);
  for (int32_t step = 0; step < limits::kMaxRoleMapSteps; ++step) {
    // A known namespace other than MathML does not end the walk: its own /RoleMapNS may lead
    // further, and a later known one overwrites type and current_ns.
    if (const char* known = known_namespace(ns)) {
      assign_value(type, x);
      t.current_ns = known;
      if (known == kNamespaceMathML) return kStructStandard;
    }
    Value map = dict_get(ns, N_RoleMapNS);
    Value key(x);
    Value m = value_get(map, key);
    resolve_ref(m);
    // A plain name keeps the walk in the same namespace; one that maps to itself is ended by the
    // step limit.
    if (m.type() == PDF_NAME) {
      x = m;
      continue;
    }
    if (m.type() != PDF_ARRAY) break;
    Value to = array_get(m, 0), ns2 = array_get(m, 1);
    resolve_ref(to);
    resolve_ref(ns2);
    // A mapping within one namespace is reported but still followed; only a name mapped to itself
    // stops the walk, since further steps would repeat it.
    if (same_dict(ns2, ns)) {
      if (same_name(to, x)) {
        report_check_msg(doc, kMsgError, kMsgRoleMapCircular, struct_type_text(x));
        break;
      }
      report_object_msg(doc, ns, kMsgError, kMsgRoleMapNSOwnNamespace, struct_type_text(x));
    } else if (same_dict(ns2, own_ns)) {
      report_object_msg(doc, own_ns, kMsgError, kMsgRoleMapNSOwnNamespace,
                        struct_type_text(own_type));
    }
    x = to;
    ns = ns2;
  }
  return classify_struct_type_v2(type);
}

// Expects current_ns still set from resolving this type. The root, H and Caption rules come first
// because they need no table position; an element or parent without one returns before the table,
// content and per-type checks.
void check_element_containment(PDFDOC& doc, const PDFVALUE& type, const PDFVALUE& element,
                               int32_t parent_type, int32_t outer_type) {
  const int32_t id = id_of(type);
  const char* type_text = struct_type_text(type);
  if (parent_type == N_StructTreeRoot) {
    if (id != N_Document)
      report_object_msg(doc, element, kMsgError, kMsgRootKidNotDocument);
    else if (doc.tags.current_ns != kNamespacePdf20)
      put_document_in_namespace20(doc, element);
  }
  if (id == N_H) report_object_msg(doc, element, kMsgError, kMsgHeadingH);
  if (id == N_Caption) {
    Value parent = dict_get(element, N_P);
    resolve_ref(parent);
    Value kids = dict_get(parent, N_K);
    if (resolve_ref(kids) == PDF_ARRAY) {
      const int32_t n = value_length(kids);
      // The first and last places are accepted: with four kids, indexes 1 and 2 are reported, and
      // with two or fewer the loop does not run.
      for (int32_t i = 1; i + 1 < n; ++i) {
        Value kid = array_get(kids, i);
        resolve_ref(kid);
        if (same_dict(kid, element)) {
          report_object_msg(doc, element, kMsgError, kMsgCaptionInMiddle);
          break;
        }
      }
    }
  }

  const uint8_t a = standard_type_index(id);
  if (a == kNotStandardType) {
    if (doc.tags.current_ns == kNamespaceMathML && parent_type != N_Formula)
      report_object_msg(doc, element, kMsgError, kMsgMathMLOutsideFormula);
    debug_print("Child not found: %s\n", type_text);
    return;
  }
  const uint8_t p = standard_type_index(parent_type);
  // The structure root has no column either, so its kids leave here, without a debug line.
  if (p == kNotStandardType) {
    if (parent_type != N_StructTreeRoot) trace_parent_not_found(parent_type);
    return;
  }
  const CONTAINMENT& row = kContainment[a];
  uint8_t v = row.parent[p];
  const uint8_t outer = standard_type_index(outer_type);
  if (v == kByOuterType) {
    if (outer == kNotStandardType) {
      if (outer_type != N_StructTreeRoot) trace_parent_not_found(outer_type);
      return;
    }
    v = row.parent[outer];
  }
  // The message names the direct parent even when the outer type's column gave the verdict.
  if (v == kNotPermitted) {
    report_object_msg(doc, element, kMsgError, kMsgChildNotAllowed, type_text,
                      id_text(parent_type));
  } else if (v == kAtMostOne) {
    // The count includes the element itself, hence more than one. With two THead kids in a Table,
    // the check of either one counts 2 and reports it.
    if (count_type_in_parent(doc, type, element) > 1)
      report_object_msg(doc, element, kMsgError, kMsgChildMoreThanOnce, type_text,
                        id_text(parent_type));
  } else if (v == kByOuterType) {
    // The columns holding 4 are Part, Div and NonStruct, which the outer type by contract is not,
    // so a second deferral is only traced.
    debug_print("??? INHERIT\n");
  }
  // A misplaced element still has its content checked. With a deferred content value the outer row
  // decides: a NonStruct in a Table that holds an MCID is reported, naming Table, because that row
  // has content 0.
  if (row.content == kNoContent && element_has_content(element))
    report_object_msg(doc, element, kMsgError, kMsgContentNotAllowed, type_text);
  else if (row.content == kByOuterType && outer != kNotStandardType &&
           kContainment[outer].content == kNoContent && element_has_content(element))
    report_object_msg(doc, element, kMsgError, kMsgContentNotAllowed, id_text(outer_type));

  switch (id) {
  case N_Form:
    check_form_element(doc, element);
    break;
  case N_LI:
    check_li_element(doc, element);
    break;
  case N_Note:
    report_object_msg(doc, element, kMsgError, kMsgNoteType);
    break;
  case N_TOCI: {
    Value ref = dict_get(element, N_Ref);
    // A missing /Ref and one of another type are treated alike; the array's entries are not looked
    // at.
    if (resolve_ref(ref) != PDF_ARRAY)
      report_object_msg(doc, element, kMsgError, kMsgTOCIWithoutRef);
    break;
  }
  default:
    break;
  }
}

// Looks only at the element's own /K; content held by a kid element does not count.
bool element_has_content(const PDFVALUE& element) {
  Value kids = dict_get(element, N_K);
  resolve_ref(kids);
  if (kids.type() != PDF_ARRAY) return is_content_item(kids);
  const int32_t n = value_length(kids);
  for (int32_t i = 0; i < n; ++i)
    if (is_content_item(array_get(kids, i))) return true;
  return false;
}

int32_t count_type_in_parent(PDFDOC& doc, const PDFVALUE& type, const PDFVALUE& element) {
  // Up through Part, Div and NonStruct parents, each element once (a /P loop ends).
  std::unordered_set<const PDFDICT*> seen;
  Value parent = dict_get(element, N_P);
  for (int32_t level = 0;; ++level) {
    // Without an ancestor to count under the result is 0, which the containment check does not
    // report.
    if (resolve_ref(parent) != PDF_DICT || level >= limits::kMaxStructureNesting) return 0;
    if (!seen.insert(parent->u.dict).second) return 0;
    Value parent_type;
    if (!is_grouping(resolved_type_of(doc, parent, parent_type))) break;
    parent = dict_get(parent, N_P);
  }
  // The climb recorded grouping elements that the descent must pass again. For a THead in a Div in
  // a Table, a Div left in the set would be skipped and the THead not counted.
  seen.clear();
  return count_kids(doc, type, dict_get(parent, N_K), seen);
}

int32_t count_type_in_kid(PDFDOC& doc, const PDFVALUE& type, const PDFVALUE& kid) {
  std::unordered_set<const PDFDICT*> seen;
  return count_kids(doc, type, kid, seen);
}

// Builds a fresh array instead of changing the old one. Old entries [A B] become [new A B]; a
// /Namespaces that is no array counts as empty and is replaced.
void add_namespace20(PDFDOC& doc, PDFVALUE& root) {
  Value ns, uri;
  new_dict_value(ns, 2);
  dict_put_name(ns, N_Type, N_Namespace);
  new_string_value(uri, kNamespacePdf20, int32_t(std::strlen(kNamespacePdf20)));
  dict_put(ns, N_NS, uri);
  Value ref = add_new_object(doc, ns);
  Value old = dict_get(root, N_Namespaces);
  resolve_ref(old);
  const int32_t n = old.type() == PDF_ARRAY ? value_length(old) : 0;
  Value list;
  PDFARRAY* a = new_array_value(list, n + 1);
  copy_value(a->elems[0], ref);
  for (int32_t i = 0; i < n; ++i)
    copy_value(a->elems[i + 1], array_get(old, i));
  dict_put(root, N_Namespaces, list);
}

} // namespace varnel
