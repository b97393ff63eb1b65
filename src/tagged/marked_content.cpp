/*
 * Keeps a stack of the open marked-content sequences and judges drawn content by it.
 * check_marked_content pushes an entry with the MCID in force, and the checks on content, figures
 * and replacement text read the stack from its top. An MCID becomes a structure element through
 * the table that lookup_struct_parents loads, so that call must come before the content it serves.
 * The stack and the table live in doc.tags, and begin_page_marked_content empties the stack.
 */
#include "tagged/marked_content.h"

#include "content/colorspace_check.h"
#include "core/check_msg.h"
#include "core/checked.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/names.h"
#include "core/opstack.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "core/value_text.h"
#include "pdfa/check_services.h"
#include "pdfa/fix_gate.h"
#include "tagged/language_tags.h"
#include "tagged/number_tree.h"
#include "tagged/struct_types.h"
#include "tagged/tagging.h"

namespace varnel {

namespace {

// Content outside a page's own element count (forms checked on their own, tiling patterns,
// glyph procedures) is not judged.
bool element_parked(const PDFDOC& doc) { return doc.loc.element < -1000000000; }

bool is_name_id(const PDFVALUE& v, BUILTIN_NAME id) {
  return v.type == PDF_NAME && v.u.name == builtin_name(id);
}

// The /MCID of a property list when it is an integer (references followed); a negative one
// is no MCID.
bool property_mcid(const PDFVALUE& properties, int32_t& mcid) {
  // A negative number still returns true, with kMcidNone. The sequence then counts as having its
  // own MCID and does not take over the enclosing one.
  Value id = dict_get(properties, N_MCID);
  resolve_ref(id);
  if (id.type() != PDF_INTEGER) return false;
  mcid = id->u.i < 0 ? kMcidNone : clamp_i32(id->u.i);
  return true;
}

// Under PDF/UA-2 ActualText counts as alternate text too.
bool has_alt(PDFDOC& doc, const PDFVALUE& dict) {
  if (check_text_entry(doc, dict, N_Alt)) return true;
  return doc.targets.pdfua2 && check_text_entry(doc, dict, N_ActualText);
}

void trace_marks(const TAGDOCSTATE& t, const char* label, int32_t mcid) {
  debug_print("Check marks %d: %s (", t.mc_depth, label);
  for (int32_t i = t.mc_depth - 1; i >= 0; --i)
    debug_print("%s", value_to_text(t.mcstack.ptr[i].tag));
  debug_print(") %d\n", mcid);
}

} // namespace

// Returns 1 when the entry holds text; a byte order mark alone counts as empty. Private-use
// characters in UTF-16 text are reported on the way, so a call can be worth making for that alone.
int32_t check_text_entry(PDFDOC& doc, const PDFVALUE& dict, BUILTIN_NAME key) {
  Value v = dict_get(dict, key);
  resolve_ref(v);
  if (v.type() != PDF_STRING || !v->u.string) return 0;
  const PDFSTRING* s = v->u.string;
  if (s->length >= 2 && s->data[0] == 0xFE && s->data[1] == 0xFF) {
    if (s->length == 2) return 0;
    if (debug_bit(0x200)) dump_hex(s->data, size_t(s->length), "Text");
    for (int32_t i = 2; i < s->length; i += 2) {
      // With an odd length the last byte has no partner and is read as the high half of a unit,
      // with 0 as the low half.
      const uint32_t unit = uint32_t(s->data[i]) << 8 | (i + 1 < s->length ? s->data[i + 1] : 0);
      if (unit >= 0xE000 && unit < 0xF800) {
        // One finding per string; the loop ends, and the entry still counts as text.
        report_object_msg(doc, dict, kMsgError, kMsgPrivateUseText);
        break;
      }
    }
  }
  return s->length > 0 ? 1 : 0;
}

Value mcid_element(PDFDOC& doc, int32_t mcid) {
  const PDFVALUE& table = doc.tags.mcid_table;
  // MCIDs come from the content stream and may be any number, so the range is checked before the
  // array is read. Null means that no element owns the content.
  if (mcid < 0 || table.type != PDF_ARRAY || mcid >= value_length(table)) return Value();
  Value table_copy(table);
  Value element = array_get(table_copy, mcid);
  resolve_ref(element);
  return element;
}

bool figure_has_actual_text(PDFDOC& doc, const PDFVALUE& element) {
  Value text = dict_get(element, N_ActualText);
  if (resolve_ref(text) != PDF_STRING) return false;
  Value type = dict_get(element, N_S);
  resolve_role(doc, type);
  return is_name_id(type, N_Figure) || is_name_id(type, N_Formula);
}

void check_marked_content(PDFDOC& doc, const PDFVALUE& tag, const PDFVALUE& properties) {
  TAGDOCSTATE& t = doc.tags;
  // The entry is filled at index mc_depth, but the depth is raised only further down. Until then
  // mc_depth - 1 is still the enclosing sequence, which the lines below rely on.
  MCSTACKENTRY& e = dynarray_grow_mcstack(t.mcstack, t.mc_depth);
  assign_value(e.tag, tag);
  assign_value(e.properties, properties);
  e.mcid = kMcidNone;
  next_content_element(doc.loc, kElementContainer);
  doc.loc.depth += 1; // lowered again at EMC
  const int32_t enclosing = t.mc_depth > 0 ? t.mcstack.ptr[t.mc_depth - 1].mcid : kMcidNone;
  const bool has_enclosing = t.mc_depth > 0;
  Value tag_value(tag);
  resolve_ref(tag_value);
  int32_t mcid = kMcidNone;
  // The tag is tested before the properties, so an Artifact that also has an MCID stays an
  // artifact.
  if (is_name_id(tag_value, N_Artifact)) {
    e.mcid = kMcidArtifact;
    if (has_enclosing && enclosing >= 0) {
      if (debug_bit(0x8)) debug_print(" !!! Artifact in marked: MCID=%d\n", enclosing);
      if (doc.targets.pdfua1) report_check_msg(doc, kMsgError, kMsgArtifactInMarked);
    }
  } else if (property_mcid(properties, mcid)) {
    e.mcid = mcid;
    if (has_enclosing && enclosing == kMcidArtifact) {
      if (debug_bit(0x8)) debug_print(" !!! Marked in Artifact: MCID=%d\n", mcid);
      if (doc.targets.pdfua1) report_check_msg(doc, kMsgError, kMsgMarkedInArtifact);
    }
  } else if (has_enclosing) {
    // A sequence without an MCID takes over the enclosing state: a Span inside MCID 5 gets 5, and
    // one inside an artifact is an artifact. That is why check_content_tagged needs only the top
    // entry.
    e.mcid = enclosing;
  }
  ++t.mc_depth;

  if (doc.targets.pdfa3 && is_name_id(tag_value, N_AF)) {
    Value copy(properties);
    collect_af_entries(doc, copy);
  }
  if (doc.targets.pdfua2) {
    Value lang = dict_get(properties, N_Lang);
    if (lang.type() != PDF_NULL && !is_valid_lang(lang))
      report_check_msg(doc, kMsgError, kMsgBadPropertyLang);
  }
  // Called for its report on private-use characters; the result is not needed.
  check_text_entry(doc, properties, N_ActualText);
}

void check_content_tagged(PDFDOC& doc, const char* label) {
  const TARGETFLAGS& f = doc.targets;
  if (!f.tagged) return;
  // Paths are judged only under the PDF/UA targets.
  if (doc.loc.element_kind == kElementPath && !f.pdfua1 && !f.pdfua2) return;
  if (element_parked(doc)) return;
  const TAGDOCSTATE& t = doc.tags;
  if (t.mc_depth > 0) {
    const int32_t m = t.mcstack.ptr[t.mc_depth - 1].mcid;
    if (debug_bit(0x8)) trace_marks(t, label, m);
    if (m == kMcidArtifact) return;
    if (mcid_element(doc, m).type() == PDF_DICT) return;
  }
  if (debug_bit(0x8)) debug_print("%s not in structure tree\n", label);
  // Without a structure tree there is nothing the content could belong to, so this finding is left
  // out.
  if (struct_tree_root(doc).type() == PDF_DICT && !f.pdfa4)
    report_check_msg(doc, kMsgFixable, kMsgNotInStructure);
}

void check_figure_alt(PDFDOC& doc, const char* label) {
  const TARGETFLAGS& f = doc.targets;
  if (!f.tagged || (doc.color.content_roles & CSROLE_PATTERN) || element_parked(doc)) return;
  check_content_tagged(doc, label);
  const TAGDOCSTATE& t = doc.tags;
  Value figure;
  // Searches from the innermost sequence outwards. At each level the property list is asked first,
  // then an artifact ends the search, then the structure element is asked, so alternate text on an
  // outer element also covers the figure.
  for (int32_t i = t.mc_depth - 1; i >= 0; --i) {
    const MCSTACKENTRY& e = t.mcstack.ptr[i];
    if (has_alt(doc, e.properties)) return;
    if (e.mcid == kMcidArtifact) return;
    Value element = mcid_element(doc, e.mcid);
    if (element.type() != PDF_DICT) continue;
    if (has_alt(doc, element)) return;
    if ((f.pdfua1 || f.pdfua2) && figure_has_actual_text(doc, element)) return;
    // The innermost element found is kept as the one to name in the report; it stays null when no
    // open sequence leads to an element.
    if (figure.type() == PDF_NULL) figure = element;
  }
  set_msg_object(doc, figure);
  int32_t code = kMsgNoAltText;
  if (f.access) {
    Value type = dict_get(figure, N_S);
    resolve_role(doc, type);
    if (is_name_id(type, N_Figure)) code = kMsgFigureNoAlt;
  }
  report_check_msg(doc, kMsgError, code);
  doc.loc.object = 0;
  doc.loc.generation = 0;
}

void check_actual_text(PDFDOC& doc) {
  const TAGDOCSTATE& t = doc.tags;
  // Text on any open sequence or its element is enough. With no sequence open the loop does not
  // run and the finding is reported.
  for (int32_t i = t.mc_depth - 1; i >= 0; --i) {
    const MCSTACKENTRY& e = t.mcstack.ptr[i];
    if (check_text_entry(doc, e.properties, N_ActualText)) return;
    Value element = mcid_element(doc, e.mcid);
    if (element.type() == PDF_DICT && check_text_entry(doc, element, N_ActualText)) return;
  }
  report_check_msg(doc, kMsgError, kMsgNoActualText);
}

// Takes over the caller's reference and leaves the caller a null value, so it is released once,
// here, on every return.
void lookup_struct_parents(PDFDOC& doc, PDFVALUE& owner_in) {
  Value owner = Value::adopt(owner_in);
  owner_in = PDFVALUE{};
  // The old table goes first: when the owner has no usable /StructParents or entry, no table is
  // left and MCIDs cannot resolve to elements of the content before.
  release_value(doc.tags.mcid_table);
  Value key = dict_get(owner, N_StructParents);
  resolve_ref(key);
  if (key.type() != PDF_INTEGER) return;
  Value tree = dict_get(struct_tree_root(doc), N_ParentTree);
  Value entry = lookup_number_tree(tree, key->u.i);
  resolve_ref(entry);
  // Only an array maps MCIDs to elements; an entry of another type leaves the table empty.
  if (entry.type() == PDF_ARRAY) assign_value(doc.tags.mcid_table, entry);
}

void dump_marked_content(PDFDOC& doc) {
  const PDFVALUE& op = doc.token;
  debug_print("%%[[ %s\n",
              op.type == PDF_KEYWORD ? name_record_text(op.u.name) : value_to_text(op));
  for (int32_t i = 1; i <= opp; ++i) {
    const PDFVALUE& v = opstack_operand(i);
    if (v.type == PDF_DICT && v.u.dict) {
      debug_print("  <<");
      const PDFDICT* d = v.u.dict;
      // Slots without a key are unused places in the dictionary's table.
      for (int32_t s = 0; s < d->nslots; ++s)
        if (d->slots[s].key)
          debug_print("/%s %s", name_record_text(d->slots[s].key),
                      value_to_text(d->slots[s].value));
      debug_print(" >>\n");
    } else {
      debug_print("  %s\n", value_to_text(v));
    }
  }
  debug_print("%%]]\n");
}

void begin_page_marked_content(PDFDOC& doc) { pop_marked_content(doc.tags, 0); }

int32_t marked_content_depth(const PDFDOC& doc) { return doc.tags.mc_depth; }

// Takes a depth read earlier with marked_content_depth and drops the sequences opened since.
void restore_marked_content_depth(PDFDOC& doc, int32_t depth) {
  pop_marked_content(doc.tags, depth);
}

} // namespace varnel
