#include "pdfa/acroform.h"

#include "core/debug.h"
#include "core/document.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "pdfa/actions.h"
#include "pdfa/annotations.h"
#include "pdfa/check_services.h"
#include "pdfa/fix_gate.h"
#include "pdfa/rule_values.h"

namespace varnel {

namespace {

// Codes of the form and signature rules.
constexpr int32_t kMsgFieldTriggers = 2;       // a field's /AA (PDF/A-1 to -3)
constexpr int32_t kMsgFieldAction = 3;         // a field's /A
constexpr int32_t kMsgNeedAppearances = 4;     // /NeedAppearances true
constexpr int32_t kMsgXfa = 179;               // an XFA form
constexpr int32_t kMsgSigFlags = 387;          // PDF/E: SigFlags against the signature fields
constexpr int32_t kMsgSignatureMethod = 388;   // PDF/E: a signature reference other than DocMDP
constexpr int32_t kMsgUsageRights = 389;       // PDF/E: a usage-rights signature
constexpr int32_t kMsgNeedAppearances20 = 447; // PDF 2.0: /NeedAppearances true

constexpr int32_t kSignaturesExist = 1; // SigFlags bit 1
constexpr int32_t kRadioField = 0x8000; // Ff bit 16: radio buttons

// PDF/A-1: a field drawn by its own widget (it has a /Rect) needs an appearance; a radio group
// draws through its kids and is passed over.
bool needs_own_appearance(const PDFVALUE& field) {
  if (resolved_type(dict_get(field, N_Rect)) != PDF_ARRAY) return false;
  if (resolved_type(dict_get(field, N_AP)) == PDF_DICT) return false;
  int32_t ff = 0;
  const bool radio = entry_name(field, N_FT) == N_Btn &&
                     value_as_int(dict_get(field, intern_name("Ff")), ff) &&
                     (ff & kRadioField) != 0;
  return !(radio && has_key(field, N_Kids));
}

// PDF/A: the top-level fields lose their actions; under PDF/A-1 they get appearances.
void check_top_level_fields(PDFDOC& doc, const PDFVALUE& acroform) {
  const TARGETFLAGS& t = doc.targets;
  Value fields = dict_get(acroform, N_Fields);
  if (resolve_ref(fields) != PDF_ARRAY) return;
  const int32_t n = value_length(fields);
  for (int32_t i = 0; i < n; ++i) {
    Value field = array_get(fields, i);
    if (resolve_ref(field) != PDF_DICT) continue;
    set_msg_object(doc, field);
    if (has_key(field, N_A) && may_fix(doc, kMsgFieldAction)) dict_remove(field, N_A);
    if (has_key(field, N_AA)) {
      if (t.pdfa4)
        check_additional_actions_a4(doc, field, "field");
      else if (may_fix(doc, kMsgFieldTriggers))
        dict_remove(field, N_AA);
    }
    if (t.pdfa1 && needs_own_appearance(field)) add_empty_appearance(doc, field);
  }
}

} // namespace

void check_acroform(PDFDOC& doc) {
  const TARGETFLAGS& t = doc.targets;
  if (!t.pdfa_or_e && !t.pdf20) return;
  Value acroform = dict_get(doc.catalog, N_AcroForm);
  if (resolve_ref(acroform) != PDF_DICT) return;
  set_msg_object(doc, acroform);
  if (values_equal(dict_get(acroform, N_NeedAppearances), bool_value(true)) &&
      may_fix(doc, t.pdf20 ? kMsgNeedAppearances20 : kMsgNeedAppearances))
    dict_remove(acroform, N_NeedAppearances);
  if (has_key(acroform, N_XFA)) report_check_msg(doc, kMsgError, kMsgXfa);
  if (t.pdfa) check_top_level_fields(doc, acroform);
  doc.loc.object = 0;
  doc.loc.generation = 0;
}

void check_signature_field(PDFDOC& doc, const PDFVALUE& widget) {
  Value own_type = dict_get(widget, N_FT);
  if (name_of(own_type) != N_Sig) return;
  debug_print("Signature field\n");
  ++doc.checks.signature_fields;
  Value references = dict_get(dict_get(widget, N_V), N_Reference);
  if (resolve_ref(references) != PDF_ARRAY) return;
  const int32_t n = value_length(references);
  for (int32_t i = 0; i < n; ++i)
    if (entry_name(array_get(references, i), N_TransformMethod) != N_DocMDP)
      report_check_msg(doc, kMsgError, kMsgSignatureMethod);
}

void check_signature_flags(PDFDOC& doc) {
  int32_t flags = 0;
  if (!value_as_int(dict_get(dict_get(doc.catalog, N_AcroForm), N_SigFlags), flags)) flags = 0;
  debug_print("SigFlags: %d\n", flags);
  const bool exist = (flags & kSignaturesExist) != 0;
  if (exist != (doc.checks.signature_fields > 0)) report_check_msg(doc, kMsgError, kMsgSigFlags);
  if (has_key(dict_get(doc.catalog, N_Perms), N_UR))
    report_check_msg(doc, kMsgError, kMsgUsageRights);
}

} // namespace varnel
