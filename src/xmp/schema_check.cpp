/*
 * Checks the loaded statements against the value types of their schemas and makes permitted
 * repairs directly in the triple table. check_xmp_property looks up the type of a document
 * property; check_xmp_value sorts that type into a kind and passes it to the array, structure,
 * number or choice check. Arrays and structures call back for their items and fields, with the
 * nesting bounded by state in XMPAUX. Rows are handed on by index, because a repair can add rows
 * and so move the table. Texts are pooled, which lets most names be compared as pointers.
 */
#include "xmp/schema_check.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/debug.h"
#include "core/document.h"
#include "core/limits.h"
#include "pdfa/fix_gate.h"
#include "xmp/dates.h"
#include "xmp/extension_schemas.h"
#include "xmp/schema_tables.h"
#include "xmp/triple_store.h"
#include "xmp/xmp_aux.h"

namespace varnel {

namespace {

// How a value type text is checked.
enum TYPEKIND {
  TK_DATE,
  TK_LANG_ALT,
  TK_STRUCT,
  TK_URI, // URI and URL
  TK_BOOLEAN,
  TK_INTEGER,
  TK_REAL,
  TK_TEXTLIKE, // Text, AgentName, ProperName: an array given for one keeps all its items
  TK_SIMPLE,   // the other simple types
  TK_ALT,
  TK_BAG,
  TK_SEQ,
  TK_CHOICE, // "open ..." or "closed ..."
  TK_SCHEMA,
  TK_LIST, // "*a,b,c"
  TK_EXTENSION,
};

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The prefix must be given in lower case; only s is folded.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

// Exact names are tried first, then prefixes including their space: "bag Text" is a bag, but a
// bare "bag" falls through to the extension types, as does a name not listed here. Case matters
// except for "open " and "closed ".
TYPEKIND kind_of(std::string_view type) {
  struct NAMEDKIND {
    std::string_view name;
    TYPEKIND kind;
  };
  static constexpr NAMEDKIND kNamed[] = {
      {"Date", TK_DATE},
      {"Lang Alt", TK_LANG_ALT},
      {"Schema", TK_SCHEMA},
      {"URI", TK_URI},
      {"URL", TK_URI},
      {"Boolean", TK_BOOLEAN},
      {"Integer", TK_INTEGER},
      {"Real", TK_REAL},
      {"Text", TK_TEXTLIKE},
      {"AgentName", TK_TEXTLIKE},
      {"ProperName", TK_TEXTLIKE},
      {"Locale", TK_SIMPLE},
      {"MIMEType", TK_SIMPLE},
      {"Rational", TK_SIMPLE},
      {"RenditionClass", TK_SIMPLE},
      {"Units", TK_SIMPLE},
      {"XPath", TK_SIMPLE},
      {"GPSCoordinate", TK_SIMPLE},
      {"Colorant", TK_STRUCT},
      {"Dimensions", TK_STRUCT},
      {"Font", TK_STRUCT},
      {"Job", TK_STRUCT},
      {"Marker", TK_STRUCT},
      {"Media", TK_STRUCT},
      {"ProjectLink", TK_STRUCT},
      {"ResourceEvent", TK_STRUCT},
      {"ResourceRef", TK_STRUCT},
      {"Thumbnail", TK_STRUCT},
      {"Time", TK_STRUCT},
      {"Timecode", TK_STRUCT},
      {"Version", TK_STRUCT},
      {"beatSpliceStretch", TK_STRUCT},
      {"resampleStretch", TK_STRUCT},
      {"timeScaleStretch", TK_STRUCT},
      {"Flash", TK_STRUCT},
      {"OECF/SFR", TK_STRUCT},
      {"CFAPattern", TK_STRUCT},
      {"DeviceSettings", TK_STRUCT},
  };
  for (const NAMEDKIND& k : kNamed)
    if (k.name == type) return k.kind;
  if (starts_with(type, "alt ")) return TK_ALT;
  if (starts_with(type, "bag ")) return TK_BAG;
  if (starts_with(type, "seq ")) return TK_SEQ;
  if (starts_with_nocase(type, "open ") || starts_with_nocase(type, "closed ")) return TK_CHOICE;
  if (starts_with(type, "*")) return TK_LIST;
  return TK_EXTENSION;
}

const char* text_of(const char* s) { return s ? s : ""; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The fix gate of the XMP object: with the number on the owning document's DoNotFix list the
// finding is an error and nothing may change; otherwise it is a repair the gate allowed.
bool xmp_may_fix(XMPDOC& xmp, int32_t code, const char* text) {
  // An object without a document has no DoNotFix list, so its repairs go ahead.
  if (xmp.doc && fix_blocked(*xmp.doc, code)) {
    debug_print("NOT FIXING: %d\n", code);
    xmp_report(xmp, 4, code, text);
    return false;
  }
  // The finding is reported before the change is made, so a caller asks once per finding and must
  // carry out the repair when this returns true.
  xmp_report(xmp, 3, code, text);
  return true;
}

// An object without a document is checked by the PDF/A-1 rules, and target_pdfa2plus is false for
// it.
bool target_pdfa1(const XMPDOC& xmp) { return !xmp.doc || xmp.doc->targets.pdfa1; }
bool target_pdfa2plus(const XMPDOC& xmp) { return xmp.doc && xmp.doc->targets.pdfa2plus; }

// The pointer must come from the table as it stands now; take the index before anything adds a
// row.
int32_t index_of(const XMPDOC& xmp, const XMPTRIPLE* t) {
  return static_cast<int32_t>(t - xmp.triples.ptr);
}

// Nesting of value checks (arrays of arrays, structures in structures) is bounded like the
// packet's own nesting.
struct DEPTHGUARD {
  // Refers to the shared counter, so it is lowered again on whichever return leaves the check.
  int32_t& depth;
  explicit DEPTHGUARD(int32_t& d) : depth(d) { ++depth; }
  ~DEPTHGUARD() { --depth; }
  DEPTHGUARD(const DEPTHGUARD&) = delete;
  DEPTHGUARD& operator=(const DEPTHGUARD&) = delete;
};

// The items rdf:_1, rdf:_2 ... of an array node, up to the first missing number.
std::vector<int32_t> array_items(XMPDOC& xmp, const char* node) {
  // Indexes are collected rather than pointers, since they stay valid when the table grows.
  std::vector<int32_t> items;
  for (int64_t n = 1;; ++n) {
    const XMPTRIPLE* item = xmp_find(xmp, node, xmp_item_predicate(xmp, n));
    if (!item) break;
    items.push_back(index_of(xmp, item));
  }
  return items;
}

// A simple-type value given as a node without rdf:value becomes a literal: an array of a
// text type keeps the texts of all its literal items joined with "; ", another array its
// first item, a blank node that is no array the empty text, a named resource its name.
void flatten_node(XMPDOC& xmp, int32_t index, bool text_like) {
  const XMPTRIPLE t = xmp.triples.ptr[index];
  const char* value = xmp.names.empty;
  // A node with an rdf:type is taken for an array here.
  if (xmp_find(xmp, t.object, xmp.names.rdf_type)) {
    std::string joined;
    bool first = true;
    for (int32_t i : array_items(xmp, t.object)) {
      const XMPTRIPLE& item = xmp.triples.ptr[i];
      // Items that are nodes themselves contribute nothing: "Ann", a node, "Bob" becomes "Ann;
      // Bob" for a text type and "Ann" for another type.
      if (xmp_is_node(xmp, item)) continue;
      if (!first) joined += "; ";
      joined += text_of(item.object);
      first = false;
      if (!text_like) break;
    }
    value = xmp_pool(xmp, joined.c_str());
  } else if (!xmp_is_blank_node(xmp, t.object)) {
    value = t.object ? t.object : xmp.names.empty;
  }
  XMPTRIPLE& target = xmp.triples.ptr[index];
  target.object = value;
  // Object and qualifier change together, because the qualifier tells a literal from a reference
  // to a node.
  target.qualifier = xmp.names.text_lang;
}

// Wraps the literal at the index into a new array node of the container kind; the old value
// becomes item 1 with the qualifier given.
void wrap_literal(XMPDOC& xmp, int32_t index, const char* container, const char* item_qualifier) {
  const char* node = xmp_new_blank_node(xmp);
  // The old value is read before rows are added, and the row is looked up again by index
  // afterwards, since adding may move the table.
  const char* value = xmp.triples.ptr[index].object;
  xmp_add_pooled_triple(xmp, node, xmp.names.rdf_type, container, xmp.names.resource);
  xmp_add_pooled_triple(xmp, node, xmp_item_predicate(xmp, 1), value, item_qualifier);
  XMPTRIPLE& t = xmp.triples.ptr[index];
  t.object = node;
  t.qualifier = xmp.names.blank;
}

bool has_language(const XMPDOC& xmp, const XMPTRIPLE& item) {
  // A null qualifier, the plain text marker and an empty one all count as no language.
  return item.qualifier && item.qualifier != xmp.names.text_lang && *item.qualifier;
}

// A language alternative: an rdf:Alt whose items carry xml:lang.
void check_lang_alt(XMPDOC& xmp, int32_t index, const char* name) {
  const XMPNAMES& n = xmp.names;
  const XMPTRIPLE t = xmp.triples.ptr[index];
  if (!xmp_is_node(xmp, t)) {
    xmp_report(xmp, 1, kMsgXmpNotArray, name, n.rdf_Alt);
    // The literal keeps its language when it has one: a title in "de" becomes item 1 with "de",
    // one without becomes the x-default item.
    wrap_literal(xmp, index, n.rdf_Alt, has_language(xmp, t) ? t.qualifier : n.x_default);
    return;
  }
  XMPTRIPLE* type = xmp_find(xmp, t.object, n.rdf_type);
  // A node without a type is a structure or a bare resource; it is reported as an error and left
  // alone.
  if (!type) {
    xmp_report(xmp, 4, kMsgXmpNotArray, name, n.rdf_Alt);
    return;
  }
  const std::vector<int32_t> items = array_items(xmp, t.object);
  if (items.empty()) {
    xmp_report(xmp, 4, kMsgXmpLangAltEmpty, name);
    return;
  }
  // The container kind is corrected once items are known to exist; an empty array keeps its type
  // and has been reported above.
  if (type->object != n.rdf_Alt) {
    xmp_report(xmp, 1, kMsgXmpArrayKind, name, type->object, n.rdf_Alt);
    type->object = n.rdf_Alt;
  }
  bool has_default = false;
  std::vector<size_t> unnamed; // positions in items
  for (size_t k = 0; k < items.size(); ++k) {
    const XMPTRIPLE& item = xmp.triples.ptr[items[k]];
    if (item.qualifier == n.x_default) has_default = true;
    // An item that is a node is not counted as lacking a language, so it survives the clean-up
    // below.
    if (!xmp_is_node(xmp, item) && !has_language(xmp, item)) unnamed.push_back(k);
  }
  // When the gate refuses, the items stay exactly as they were, numbering included.
  if (unnamed.empty() || !xmp_may_fix(xmp, kMsgXmpLangAltNoLanguage, name)) return;
  // The first item without a language becomes the default one when there is none; the other
  // items without a language go, and the rest are numbered again from 1.
  std::vector<bool> dropped(items.size(), false);
  for (size_t k : unnamed)
    dropped[k] = true;
  // For "A" without language, "B" in "de" and "C" without: A becomes the default, C goes, and A
  // and B are items 1 and 2. With a default already present, A and C would both go.
  if (!has_default) {
    xmp.triples.ptr[items[unnamed.front()]].qualifier = n.x_default;
    dropped[unnamed.front()] = false;
  }
  struct KEPT {
    const char* object;
    const char* qualifier;
  };
  // The survivors are copied out and the old rows detached before new ones are added; otherwise
  // old and new items would share numbers, and the references into the table could go stale.
  std::vector<KEPT> kept;
  for (size_t k = 0; k < items.size(); ++k) {
    XMPTRIPLE& item = xmp.triples.ptr[items[k]];
    if (!dropped[k]) kept.push_back({item.object, item.qualifier});
    xmp_detach(xmp, &item, nullptr);
  }
  for (size_t k = 0; k < kept.size(); ++k)
    xmp_add_pooled_triple(xmp, t.object, xmp_item_predicate(xmp, int64_t(k) + 1), kept[k].object,
                          kept[k].qualifier);
}

// Optional white space, an optional sign, digits (with one "." among them when `real`),
// optional white space; at least one digit.
bool is_number(const char* s, bool real) {
  // " -12 " passes for both types. "3." and ".5" pass for a real but not for an integer, while
  // ".", "1e5" and "1 2" fail for both.
  if (!s) return false;
  while (is_space(*s))
    ++s;
  if (*s == '+' || *s == '-') ++s;
  int digits = 0;
  while (*s >= '0' && *s <= '9') {
    ++s;
    ++digits;
  }
  if (real && *s == '.') {
    ++s;
    while (*s >= '0' && *s <= '9') {
      ++s;
      ++digits;
    }
  }
  while (is_space(*s))
    ++s;
  return digits > 0 && *s == 0;
}

void check_number(XMPDOC& xmp, int32_t index, const char* name, bool real) {
  const XMPTRIPLE& t = xmp.triples.ptr[index];
  if (!name) name = t.predicate;
  if (!is_number(t.object, real)) xmp_report(xmp, 4, kMsgXmpValueNotAllowed, name, t.object);
}

} // namespace

// Checks one statement against a type text and may replace its object. The name is what findings
// show; callers pass the property's name for array items, whose own predicate would be just an
// item number. With a null name the predicate is used.
void check_xmp_value(XMPDOC& xmp, const char* value_type, int32_t index, const char* name) {
  if (!value_type || index < 0 || index >= xmp.triple_count) return;
  XMPAUX& aux = *xmp.aux;
  // A value nested deeper than the limit is left unchecked and gives no finding.
  if (aux.value_depth >= limits::kMaxXmpDepth) return;
  DEPTHGUARD depth(aux.value_depth);
  const XMPNAMES& n = xmp.names;
  // This is a copy and does not follow repairs; code after a repair reads the row again by index.
  const XMPTRIPLE t = xmp.triples.ptr[index];
  if (!name) name = t.predicate;
  const bool node = xmp_is_node(xmp, t);
  const TYPEKIND kind = kind_of(value_type);
  switch (kind) {
  case TK_DATE: {
    XMPDATE date;
    if (node)
      xmp_report(xmp, 4, kMsgXmpDateNode, name);
    else if (!parse_xmp_date(date, t.object, true))
      xmp_report(xmp, 4, kMsgXmpBadDate, name, t.object);
    return;
  }
  case TK_LANG_ALT:
    check_lang_alt(xmp, index, name);
    return;
  case TK_STRUCT:
    if (node)
      check_xmp_struct_fields(xmp, index);
    else
      xmp_report(xmp, 4, kMsgXmpStructLiteral, name, t.object);
    return;
  case TK_URI:
  case TK_BOOLEAN:
  case TK_INTEGER:
  case TK_REAL:
  case TK_TEXTLIKE:
  case TK_SIMPLE:
    if (node) {
      // A node with rdf:value is a value with qualifiers and is accepted as it is, without
      // checking the text in it.
      if (xmp_find(xmp, t.object, n.rdf_value)) return;
      xmp_report(xmp, 1, kMsgXmpValueNode, name);
      // Afterwards the row holds a literal, so it goes on to the literal checks below like a value
      // written as text.
      flatten_node(xmp, index, kind == TK_TEXTLIKE);
    }
    break;
  case TK_ALT:
    check_xmp_array(xmp, "rdf:Alt", value_type, index, name);
    return;
  case TK_BAG:
    check_xmp_array(xmp, "rdf:Bag", value_type, index, name);
    return;
  case TK_SEQ:
    check_xmp_array(xmp, "rdf:Seq", value_type, index, name);
    return;
  case TK_CHOICE:
    // For open and closed choices the text itself is not compared with anything; just a node is
    // refused.
    if (node) xmp_report(xmp, 4, kMsgXmpValueNode, name);
    return;
  case TK_SCHEMA:
    return;
  case TK_LIST:
    check_xmp_choice(xmp, value_type, index, name);
    return;
  case TK_EXTENSION: {
    // Null means that the type is unknown; names.blank marks a structure type, which needs a node.
    // Another result stands for a type that needs a literal.
    const char* ext = xmp_ext_type_kind(xmp, value_type);
    if (!ext)
      xmp_report(xmp, 4, kMsgXmpUnknownType, name, value_type);
    else if (ext == n.blank && node)
      check_xmp_struct_fields(xmp, index);
    else if (ext == n.blank)
      xmp_report(xmp, 4, kMsgXmpStructLiteral, name, t.object);
    else if (node)
      xmp_report(xmp, 4, kMsgXmpValueNode, name);
    return;
  }
  }
  // A literal of a simple type (a node given for it was made one above).
  XMPTRIPLE& v = xmp.triples.ptr[index];
  switch (kind) {
  case TK_URI: {
    const char* s = text_of(v.object);
    const bool letter = (*s >= 'A' && *s <= 'Z') || (*s >= 'a' && *s <= 'z');
    // A leading letter and a colon anywhere are enough to pass; the scheme is not examined
    // further.
    if (letter && std::strchr(s, ':')) return;
    xmp_report(xmp, 1, kMsgXmpUriScheme, name, s);
    // "abc123" becomes "uuid:abc123", and a text with a dot in it gets the http scheme instead.
    // Either result passes the test above, so a later check does not prefix it again.
    std::string fixed = std::strchr(s, '.') ? "http://" : "uuid:";
    fixed += s;
    xmp.triples.ptr[index].object = xmp_pool(xmp, fixed.c_str());
    return;
  }
  case TK_BOOLEAN:
    // The spelling must match exactly; "true" and "1" are errors.
    if (!v.object || (std::strcmp(v.object, "True") != 0 && std::strcmp(v.object, "False") != 0))
      xmp_report(xmp, 4, kMsgXmpValueNotAllowed, name, text_of(v.object));
    return;
  case TK_INTEGER:
    check_xmp_integer(xmp, index, name);
    return;
  case TK_REAL:
    check_xmp_real(xmp, index, name);
    return;
  default:
    return;
  }
}

// Brings the value to the container kind wanted and checks its items against the rest of the type
// text. A wrong container is relabelled and a plain text wrapped; what remains is an error without
// repair.
void check_xmp_array(XMPDOC& xmp, const char* container, const char* value_type, int32_t index,
                     const char* name) {
  if (!value_type || index < 0 || index >= xmp.triple_count) return;
  const XMPNAMES& n = xmp.names;
  const XMPTRIPLE t = xmp.triples.ptr[index];
  if (!name) name = t.predicate;
  const char* kind = xmp_pool(xmp, container);
  // The container words have three letters and a space, so "bag Text" leaves "Text".
  const char* item_type = std::strlen(value_type) > 4 ? value_type + 4 : "";
  XMPTRIPLE* type = xmp_is_node(xmp, t) ? xmp_find(xmp, t.object, n.rdf_type) : nullptr;
  if (type) {
    // A typed node without an item 1 is accepted silently, and its container kind is not compared.
    if (!xmp_find(xmp, t.object, xmp_item_predicate(xmp, 1))) return;
    if (type->object != kind) {
      xmp_report(xmp, 1, kMsgXmpArrayKind, name, type->object, kind);
      // The type row is changed before the items are visited, because the pointer may no longer
      // hold once checking them adds rows.
      type->object = kind;
    }
    // Items are found afresh each time: checking one may add statements.
    for (int64_t i = 1;; ++i) {
      const XMPTRIPLE* item = xmp_find(xmp, t.object, xmp_item_predicate(xmp, i));
      if (!item) break;
      check_xmp_value(xmp, item_type, index_of(xmp, item), name);
    }
    return;
  }
  // Just a literal with the plain text qualifier is wrapped. One with a language or a datatype
  // falls to the error at the end, as does a node without a type.
  if (!xmp_is_node(xmp, t) && t.qualifier == n.text_lang) {
    xmp_report(xmp, 1, kMsgXmpNotArray, name, kind);
    wrap_literal(xmp, index, kind, n.text_lang);
    // The row now names the new array node, through which item 1 is found and checked in turn.
    const XMPTRIPLE* item =
        xmp_find(xmp, xmp.triples.ptr[index].object, xmp_item_predicate(xmp, 1));
    if (item) check_xmp_value(xmp, item_type, index_of(xmp, item), name);
    return;
  }
  xmp_report(xmp, 4, kMsgXmpNotArray, name, kind);
}

void check_xmp_integer(XMPDOC& xmp, int32_t index, const char* name) {
  if (index >= 0 && index < xmp.triple_count) check_number(xmp, index, name, false);
}

void check_xmp_real(XMPDOC& xmp, int32_t index, const char* name) {
  if (index >= 0 && index < xmp.triple_count) check_number(xmp, index, name, true);
}

// Compares the trimmed text with whole entries of a comma-separated list; the leading "*" is
// optional. With "*1,2,3" the text " 2 " matches, but "12" does not. The finding shows the text
// untrimmed.
void check_xmp_choice(XMPDOC& xmp, const char* choice, int32_t index, const char* name) {
  if (!choice || index < 0 || index >= xmp.triple_count) return;
  const XMPTRIPLE& t = xmp.triples.ptr[index];
  if (!name) name = t.predicate;
  // A node is reported as an error: nothing repairs it, so a repair reported here would be
  // reported again by every later check of the packet.
  if (xmp_is_node(xmp, t)) {
    xmp_report(xmp, 4, kMsgXmpValueNode, name);
    return;
  }
  std::string_view value = text_of(t.object);
  while (!value.empty() && is_space(value.front()))
    value.remove_prefix(1);
  while (!value.empty() && is_space(value.back()))
    value.remove_suffix(1);
  std::string_view list = *choice == '*' ? choice + 1 : choice;
  while (true) {
    const size_t comma = list.find(',');
    // For the last entry comma is npos, so substr takes the whole remainder, and the loop ends
    // after that comparison.
    if (list.substr(0, comma) == value) return;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  xmp_report(xmp, 4, kMsgXmpValueNotAllowed, name, text_of(t.object));
}

// Checks each statement about the node by its predicate's type. A field without a known type is
// removed, except in mode 4 or when the gate refuses.
void check_xmp_struct_fields(XMPDOC& xmp, int32_t index) {
  if (index < 0 || index >= xmp.triple_count) return;
  const XMPTRIPLE t = xmp.triples.ptr[index];
  if (!xmp_is_node(xmp, t)) return;
  // Holds the nodes from the outermost structure down to the current one. A node used in two
  // separate places is therefore checked twice; just a node inside itself is skipped.
  std::vector<const char*>& open = xmp.aux->open_structs;
  // A node already being checked is not entered again (cycles of named nodes).
  if (std::find(open.begin(), open.end(), t.object) != open.end()) return;
  if (open.size() >= size_t(limits::kMaxXmpDepth)) return;
  open.push_back(t.object);
  // Pops on every way out, so the list keeps matching the nesting.
  struct POP {
    std::vector<const char*>& v;
    ~POP() { v.pop_back(); }
  } pop{open};
  size_t cursor = 0;
  while (const XMPTRIPLE* field = xmp_next_of_subject(xmp, t.object, cursor)) {
    // Index and predicate are taken out first, because the field pointer may not survive the check
    // below.
    const int32_t at = index_of(xmp, field);
    const char* predicate = field->predicate;
    if (const char* type = xmp_field_type(xmp, predicate))
      check_xmp_value(xmp, type, at, predicate);
    else if (xmp.validation_mode != 4 && xmp_may_fix(xmp, kMsgXmpUnknownProperty, predicate))
      xmp_detach(xmp, &xmp.triples.ptr[at], kXmpDeleted);
  }
}

// Returns 0 when the property was removed and 1 otherwise, also when it was reported as wrong or
// its removal was refused. The general lookup goes first, then the additions of the target, and
// what still has no type is unknown.
int32_t check_xmp_property(XMPDOC& xmp, int32_t index) {
  if (xmp.validation_mode == 0 || index < 0 || index >= xmp.triple_count) return 1;
  const XMPNAMES& n = xmp.names;
  const char* predicate = xmp.triples.ptr[index].predicate;
  if (const char* type = xmp_property_type(xmp, predicate)) {
    check_xmp_value(xmp, type, index);
    return 1;
  }
  if (xmp.validation_mode == 2 && predicate == n.pdfe_ISO_PDFEVersion) return 1;
  // In mode 4 a property without a known type stays, without a finding.
  if (xmp.validation_mode == 4) return 1;
  const char* type = nullptr;
  const std::string_view name = text_of(predicate);
  if (target_pdfa2plus(xmp)) {
    std::unordered_map<const char*, const char*>& known = xmp.aux->pdfa2_types;
    // Filled on first use and kept in XMPAUX for later properties. The names are pooled so that a
    // predicate can be looked up by pointer; of two rows with the same name the first counts.
    if (known.empty()) {
      const XMPSCHEMAPAIR* rows = xmp_pdfa2_properties();
      for (int i = 0; i < kXmpPdfa2Properties; ++i)
        known.try_emplace(xmp_pool(xmp, rows[i].name), rows[i].type);
    }
    if (name == "pdfaid:corr") {
      type = "Text";
    } else if (auto it = known.find(predicate); it != known.end()) {
      type = it->second;
    }
  }
  if (!type && target_pdfa1(xmp) && name == "exif:MakerNote") type = "Text";
  if (!type && name == "photoshop:SupplementalCategories") {
    // As "Text", an array given here is joined into one literal: items "a" and "b" become "a; b".
    // For other targets it must be a bag, and a plain text is wrapped into one.
    if (target_pdfa1(xmp)) {
      type = "Text";
    } else {
      check_xmp_array(xmp, "rdf:Bag", "bag Text", index);
      return 1;
    }
  }
  if (type) {
    check_xmp_value(xmp, type, index);
    return 1;
  }
  if (!xmp_may_fix(xmp, kMsgXmpUnknownProperty, predicate)) return 1;
  // Detached where they stand: the table keeps its order and indexes, so that removing many
  // properties one by one costs no more than reading them.
  while (XMPTRIPLE* same = xmp_find(xmp, kXmpAbout, predicate)) {
    xmp_detach(xmp, same, kXmpDeleted);
    ++xmp.changes;
  }
  return 0;
}

// Works on the document's own properties, not on the items of arrays. The first statement in table
// order stays and later ones with the same predicate are detached, so three occurrences give two
// findings. Where the gate refuses, the repetition remains and is reported as an error.
void dedupe_xmp_array(XMPDOC& xmp) {
  std::unordered_set<const char*> seen;
  for (int32_t i = 0; i < xmp.triple_count; ++i) {
    const XMPTRIPLE& t = xmp.triples.ptr[i];
    // The subject is tested first, so predicates of nested nodes do not enter the set and may
    // repeat freely.
    if (t.subject != kXmpAbout || seen.insert(t.predicate).second) continue;
    if (xmp_may_fix(xmp, kMsgXmpRepeatedProperty, t.predicate))
      xmp_detach(xmp, &xmp.triples.ptr[i], kXmpDeletedDouble);
  }
}

} // namespace varnel
