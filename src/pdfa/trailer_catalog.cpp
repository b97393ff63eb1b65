// The rules on the document's top-level dictionaries: the trailer (file identifier, encryption,
// the two trailers of a linearised file), the catalog and its name trees, permissions, the PDF
// 2.0 version and encryption rules, and the document-level accessibility rules.
#include "core/builtin_names.h"
#include "core/check_msg.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/errors.h"
#include "core/object_load.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "pdfa/actions.h"
#include "pdfa/annotations.h"
#include "pdfa/check_services.h"
#include "pdfa/file_id.h"
#include "pdfa/fix_gate.h"
#include "pdfa/rule_values.h"
#include "tagged/struct_types.h"

namespace varnel {

namespace {

// Codes of the trailer rules.
constexpr int32_t kMsgFileId = 19;          // the newest trailer has no usable /ID
constexpr int32_t kMsgEncrypted = 38;       // PDF/A: /Encrypt (removed)
constexpr int32_t kMsgLinearizedIds = 48;   // PDF/A-1: the two trailers' /IDs differ
constexpr int32_t kMsgPdfeEncryption = 386; // PDF/E: /V other than 1, 2 or 4
// Codes of the catalog rules (fixes asked of the gate are named where they are asked).
constexpr int32_t kFixCatalogAA = 1;        // catalog /AA removed
constexpr int32_t kFixEmbeddedFilesA1 = 28; // PDF/A-1: /Names /EmbeddedFiles removed
constexpr int32_t kFixJavaScript = 46;      // /Names /JavaScript removed
constexpr int32_t kFixOCProperties = 148;   // PDF/A-1, X-1a, X-3: /OCProperties removed
constexpr int32_t kFixNeedsRendering = 239; // /NeedsRendering removed
constexpr int32_t kFixRequirements = 240;   // /Requirements removed
constexpr int32_t kFixAlternatePresentations = 242;
constexpr int32_t kMsgDigestMethod = 254;    // DocMDP reference with /DigestMethod
constexpr int32_t kMsgDigestLocation = 255;  // ... /DigestLocation
constexpr int32_t kMsgDigestValue = 256;     // ... /DigestValue
constexpr int32_t kMsgPermsKey = 257;        // a /Perms key other than /DocMDP and /UR3
constexpr int32_t kFixEmbeddedFilesX = 376;  // PDF/X: /Names /EmbeddedFiles removed
constexpr int32_t kFixSuspects = 442;        // PDF 2.0: /MarkInfo /Suspects removed
constexpr int32_t kMsgNoEmbeddedFiles = 490; // PDF/A-4f without embedded files
// Codes of the PDF 2.0 rules.
constexpr int32_t kMsgHeaderNot20 = 426;    // header version not 2.x
constexpr int32_t kMsgEncryption20 = 427;   // /V other than 5 or /R other than 6
constexpr int32_t kMsgNoExtraction20 = 446; // both content-extraction permissions clear
constexpr int32_t kMsgCatalogVersion = 465; // catalog /Version not "2.d"
// Codes of the accessibility rules.
constexpr int32_t kMsgDisplayDocTitle = 296; // /DisplayDocTitle not true
constexpr int32_t kMsgNoOutlines = 297;      // more than 20 pages without outlines
constexpr int32_t kMsgNoExtraction = 299;    // both content-extraction permissions clear
constexpr int32_t kMsgNotTagged = 300;       // not marked, or no structure tree root
constexpr int32_t kMsgAccessibility = 316;   // the accessibility check ran

// Permission bits that allow content extraction (one of them is enough).
constexpr uint32_t kExtractBits = 0x10 | 0x200;
constexpr int32_t kPagesNeedingOutlines = 20;

PDFVALUE& newest_trailer(PDFDOC& doc) { return doc.xref->trailer; }

// The trailer of the section as a dictionary body when it is one (references not followed:
// a trailer is a direct value).
bool is_dict(const PDFVALUE& v) { return v.type == PDF_DICT && v.u.dict; }

// The /ID of a trailer when it is usable.
bool usable_id(const PDFVALUE& trailer, Value& out) {
  if (!is_dict(trailer)) return false;
  out = dict_get(trailer, N_ID);
  return is_valid_file_id(out) != 0;
}

// Puts the value under the key of the trailer, which becomes an empty dictionary first when
// it is null.
void put_in_trailer(PDFVALUE& trailer, BUILTIN_NAME key, const PDFVALUE& value) {
  if (trailer.type == PDF_NULL) new_dict_value(trailer, 3);
  dict_put(trailer, key, value);
}

// An integer, or a real rounded with floor(x + 0.5); fallback otherwise.
int32_t int_or(const PDFVALUE& v, int32_t fallback) {
  int32_t out;
  return value_as_int(v, out) ? out : fallback;
}

// The permission word /P of an encryption dictionary: an integer or a rounded real. A missing
// /P throws missing_code, another type TYPECHECK.
uint32_t permission_word(const PDFVALUE& encrypt, void (*missing)()) {
  Value p = dict_get(encrypt, N_P);
  resolve_ref(p);
  if (p.type() == PDF_NULL) missing();
  int32_t word;
  if (!value_as_int(p, word)) throw_typecheck();
  return uint32_t(word);
}

void check_file_id(PDFDOC& doc) {
  PDFVALUE& trailer = newest_trailer(doc);
  Value id;
  if (usable_id(trailer, id)) return;
  report_check_msg(doc, kMsgFixable, kMsgFileId);
  Value older;
  bool found = false;
  for (XREFSECTION* s = doc.xref->next; s && !found; s = s->next)
    found = usable_id(s->trailer, older);
  if (!found) build_file_id(doc, older);
  put_in_trailer(trailer, N_ID, older);
}

// Returns false when the rest of the trailer rules must not run (PDF/E encryption judged).
bool check_encryption(PDFDOC& doc) {
  PDFVALUE& trailer = newest_trailer(doc);
  if (!is_dict(trailer)) return true;
  Value encrypt = dict_get(trailer, N_Encrypt);
  if (encrypt.type() == PDF_NULL) return true;
  if (doc.targets.pdfe1) {
    const int32_t v = int_or(dict_get(encrypt, N_V), 0);
    if (v != 1 && v != 2 && v != 4) {
      report_check_msg(doc, kMsgError, kMsgPdfeEncryption);
      return false;
    }
    return true;
  }
  report_check_msg(doc, kMsgFixApplied, kMsgEncrypted);
  dict_remove(trailer, N_Encrypt);
  if (encrypt.type() == PDF_REF) {
    XREFENTRY* e = load_object(encrypt);
    release_value(e->value);
  }
  return true;
}

// A linearised PDF/A-1 file: the main trailer (second section) gets the first trailer's /ID.
void check_linearized_ids(PDFDOC& doc) {
  log_info(doc.log, "Linearized");
  XREFSECTION* second = doc.xref->next;
  if (!second) return;
  Value first_id = dict_get(newest_trailer(doc), N_ID);
  Value second_id;
  if (usable_id(second->trailer, second_id) && is_valid_file_id(first_id)) {
    const PDFARRAY* a = first_id->u.array;
    const PDFARRAY* b = second_id->u.array;
    if (!values_equal(a->elems[0], b->elems[0]) || !values_equal(a->elems[1], b->elems[1]))
      report_check_msg(doc, kMsgFixable, kMsgLinearizedIds);
  }
  put_in_trailer(second->trailer, N_ID, first_id);
}

void check_perms(PDFDOC& doc, const PDFVALUE& catalog) {
  Value perms = dict_get(catalog, N_Perms);
  if (resolve_ref(perms) != PDF_DICT) return;
  for_each_slot(perms, [&](PDFNAME* key, Value& value) {
    if (key->id == N_UR3) return;
    if (key->id != N_DocMDP) {
      report_check_msg(doc, kMsgError, kMsgPermsKey, key->text);
      return;
    }
    Value refs = dict_get(value, N_Reference);
    if (resolve_ref(refs) != PDF_ARRAY) return;
    const int32_t n = value_length(refs);
    for (int32_t i = 0; i < n; ++i) {
      Value ref = array_get(refs, i);
      if (resolve_ref(ref) != PDF_DICT) continue;
      if (has_key(ref, N_DigestMethod)) report_check_msg(doc, kMsgError, kMsgDigestMethod);
      if (has_key(ref, N_DigestLocation)) report_check_msg(doc, kMsgError, kMsgDigestLocation);
      if (has_key(ref, N_DigestValue)) report_check_msg(doc, kMsgError, kMsgDigestValue);
    }
  });
}

// The catalog rules of PDF/A, PDF/E, PDF/X and PDF/UA-2 targets.
void check_conformance_catalog(PDFDOC& doc, PDFVALUE& catalog, const PDFVALUE& names) {
  const TARGETFLAGS& t = doc.targets;
  ++doc.pass_stamp; // the outline and action walks visit every object afresh
  const bool pdfa_or_x = t.pdfa || t.any_pdfx;
  if (pdfa_or_x && has_key(catalog, N_OCProperties)) {
    if (t.pdfx1a || t.pdfx3 || t.pdfa1) {
      if (may_fix(doc, kFixOCProperties)) dict_remove(catalog, N_OCProperties);
    } else {
      check_oc_properties(doc);
    }
  }
  if ((t.any_pdfx || t.pdfa1) && has_key(names, N_EmbeddedFiles)) {
    if (may_fix(doc, t.any_pdfx ? kFixEmbeddedFilesX : kFixEmbeddedFilesA1))
      dict_remove(names, N_EmbeddedFiles);
  }
  if (t.pdfa2plus) {
    Value tree = dict_get(names, N_EmbeddedFiles);
    if (tree.type() != PDF_NULL)
      check_embedded_files_tree(doc, tree);
    else if (t.pdfa4f)
      report_check_msg(doc, kMsgError, kMsgNoEmbeddedFiles);
  }
  if (!t.pdfa4) remove_key_with_fix(doc, names, N_JavaScript, kFixJavaScript);
  check_outlines(doc, dict_get(catalog, N_Outlines), 0);
  Value open_action = dict_get(catalog, N_OpenAction);
  if (resolved_type(open_action) == PDF_DICT)
    check_action_chain(doc, catalog, N_OpenAction, "catalog");
  else if (t.pdfua2)
    check_structure_destination(doc, open_action, "catalog");
  if (has_key(catalog, N_AA)) {
    if (t.pdfa4)
      check_additional_actions_a4(doc, catalog, "catalog");
    else if (may_fix(doc, kFixCatalogAA))
      dict_remove(catalog, N_AA);
  }
  if (t.pdfa2plus) {
    remove_key_with_fix(doc, catalog, N_NeedsRendering, kFixNeedsRendering);
    remove_key_with_fix(doc, catalog, N_Requirements, kFixRequirements);
    check_perms(doc, catalog);
  }
  if (t.pdfa3) {
    PDFVALUE copy;
    copy_value(copy, catalog);
    collect_af_entries(doc, copy);
  }
  check_additional_actions(doc, catalog, "catalog");
}

} // namespace

void check_trailer(PDFDOC& doc) {
  const TARGETFLAGS& t = doc.targets;
  if (!(t.pdfa || t.pdfe1) || !doc.xref) return;
  check_file_id(doc);
  if (!check_encryption(doc)) return;
  if (t.pdfa1 && is_linearized(doc)) check_linearized_ids(doc);
}

void check_catalog(PDFDOC& doc) {
  const TARGETFLAGS& t = doc.targets;
  PDFVALUE& catalog = doc.catalog;
  if (catalog.type != PDF_DICT) return;
  Value names = dict_get(catalog, N_Names);
  if (t.pdfe1) {
    Value oc = dict_get(catalog, N_OCProperties);
    if (resolve_ref(oc) == PDF_DICT) {
      check_oc_usage(doc, dict_get(oc, N_D));
      Value configs = dict_get(oc, N_Configs);
      if (resolve_ref(configs) == PDF_ARRAY) {
        const int32_t n = value_length(configs);
        for (int32_t i = 0; i < n; ++i)
          check_oc_usage(doc, array_get(configs, i));
      }
    }
  }
  if (t.pdf20 || t.pdfe1 || t.pdfa2plus)
    remove_key_with_fix(doc, names, N_AlternatePresentations, kFixAlternatePresentations);
  if (t.pdf20) {
    remove_key_with_fix(doc, catalog, N_NeedsRendering, kFixNeedsRendering);
    remove_key_with_fix(doc, dict_get(catalog, N_MarkInfo), N_Suspects, kFixSuspects);
    Value prefs = dict_get(catalog, N_ViewerPreferences);
    const BUILTIN_NAME keys[] = {N_ViewArea, N_ViewClip, N_PrintArea, N_PrintClip};
    for (int32_t i = 0; i < 4; ++i)
      remove_key_with_fix(doc, prefs, keys[i], 448 + i); // fixes 448 to 451, in this order
  }
  if (t.pdfua2) {
    Value tree = dict_get(names, N_EmbeddedFiles);
    if (tree.type() != PDF_NULL) check_embedded_files_tree(doc, tree);
    check_oc_configs(doc);
  }
  if (t.pdfa || t.pdfe1 || t.any_pdfx || t.pdfua2) check_conformance_catalog(doc, catalog, names);
}

void check_pdf_2_0_rules(PDFDOC& doc) {
  const TARGETFLAGS& t = doc.targets;
  if ((doc.version_index < 10 || doc.version_index > 19) && !t.pdfua2)
    report_check_msg(doc, kMsgFixable, kMsgHeaderNot20);
  if (doc.catalog.type == PDF_DICT) {
    Value version = dict_get(doc.catalog, N_Version);
    if (resolve_ref(version) == PDF_NAME && version->u.name) {
      const char* text = version->u.name->text;
      const bool two_point_digit =
          text[0] == '2' && text[1] == '.' && text[2] >= '0' && text[2] <= '9' && !text[3];
      if (!two_point_digit) {
        if (!t.pdfua2) report_check_msg(doc, kMsgFixable, kMsgCatalogVersion);
        dict_remove(doc.catalog, N_Version);
      }
    }
  }
  if (!doc.xref || !is_dict(newest_trailer(doc))) return;
  Value encrypt = dict_get(newest_trailer(doc), N_Encrypt);
  if (encrypt.type() == PDF_NULL) return;
  const int32_t v = int_or(dict_get(encrypt, N_V), 0);
  const int32_t r = int_or(dict_get(encrypt, N_R), 0);
  const uint32_t p = permission_word(encrypt, throw_undefined);
  if (v != 5 || r != 6) report_check_msg(doc, kMsgError, kMsgEncryption20);
  if ((p & kExtractBits) == 0) report_check_msg(doc, kMsgError, kMsgNoExtraction20);
}

void check_accessibility(PDFDOC& doc) {
  const TARGETFLAGS& t = doc.targets;
  if (t.access) report_check_msg(doc, kMsgError, kMsgAccessibility);
  if (t.pdfua1)
    check_role_map(doc);
  else if (t.pdfua2)
    check_role_map_types(doc);
  if (doc.xref && is_dict(newest_trailer(doc))) {
    Value encrypt = dict_get(newest_trailer(doc), N_Encrypt);
    if (resolve_ref(encrypt) == PDF_DICT &&
        (permission_word(encrypt, throw_typecheck) & kExtractBits) == 0)
      report_check_msg(doc, kMsgError, kMsgNoExtraction);
  }
  PDFVALUE& catalog = doc.catalog;
  if (catalog.type != PDF_DICT) return;
  Value prefs = dict_get(catalog, N_ViewerPreferences);
  if (!is_true(dict_get(prefs, N_DisplayDocTitle))) {
    if (t.pdfua1 || t.pdfua2) {
      report_check_msg(doc, kMsgFixable, kMsgDisplayDocTitle);
      if (resolved_type(prefs) != PDF_DICT) {
        Value fresh;
        new_dict_value(fresh, 1);
        dict_put(catalog, N_ViewerPreferences, fresh);
        prefs = fresh;
      }
      dict_put(prefs, N_DisplayDocTitle, bool_value(true));
    } else {
      report_check_msg(doc, kMsgError, kMsgDisplayDocTitle);
    }
  }
  const bool marked = is_true(dict_get(dict_get(catalog, N_MarkInfo), N_Marked));
  if (!marked || entry_name(dict_get(catalog, N_StructTreeRoot), N_Type) != N_StructTreeRoot)
    report_check_msg(doc, kMsgError, kMsgNotTagged);
  if (!t.pdfua1 && doc.page_count > kPagesNeedingOutlines &&
      resolved_type(dict_get(dict_get(catalog, N_Outlines), N_First)) != PDF_DICT)
    report_check_msg(doc, kMsgError, kMsgNoOutlines);
  doc.checks.javascript = 0;
  Value scripts = dict_get(dict_get(catalog, N_Names), N_JavaScript);
  if (resolve_ref(scripts) == PDF_DICT && value_length(scripts) > 0)
    doc.checks.javascript = 1;
  else
    note_aa_javascript(doc, catalog);
}

} // namespace varnel
