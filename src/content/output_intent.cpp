/*
 * Checks the output intents of a document and supplies one when the device colours in use need it.
 * The result of a check is kept in doc.color.intent_components: 0 for no usable intent, 3 for RGB,
 * 4 for CMYK and 20 for a condition given by registry name. The catalog's intents must be checked
 * first, since the later PDF/A, PDF/E and PDF/X steps compare that count with the recorded colour
 * use. Those steps then copy a suitable intent under the wanted subtype or build one from a host
 * profile. Validating a profile changes the state in force, so walks that may choose nothing save
 * it and put it back.
 */
#include "content/output_intent.h"

#include <cstring>
#include <vector>

#include "content/colorspace_check.h"
#include "content/colour_objects.h"
#include "content/icc_profile.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/host_callbacks.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "pdfa/fix_gate.h"

namespace varnel {

namespace {

// The ICC registry's address that a registered characterisation names in /RegistryName.
constexpr char kIccRegistry[] = "http://www.color.org";
// is_registry_name has the lengths 20 and 42 written out, so a change of the address must fail
// here first.
static_assert(sizeof kIccRegistry - 1 == 20, "the registry address has 20 characters");

const char* host_profile_path(int which) {
  // An empty path counts as none, so callers see either null or a path with text in it.
  const char* p = host_callbacks().get_profile_path(which);
  return p && *p ? p : nullptr;
}

bool is_registry_name(const PDFVALUE& v) {
  if (v.type != PDF_STRING) return false;
  const PDFSTRING* s = v.u.string;
  // Two encodings match: 20 plain bytes, or UTF-16BE with its byte order mark, which makes 2 + 2 *
  // 20 = 42 bytes.
  if (s->length == 20) return std::memcmp(s->data, kIccRegistry, 20) == 0;
  if (s->length != 42 || s->data[0] != 0xFE || s->data[1] != 0xFF) return false;
  // Character i has its high byte at 2 + 2i and its low byte at 3 + 2i; for i = 0, bytes 2 and 3
  // must be 0 and 'h'.
  for (int i = 0; i < 20; ++i)
    if (s->data[2 + 2 * i] != 0 || s->data[3 + 2 * i] != uint8_t(kIccRegistry[i])) return false;
  return true;
}

// The output-intent subtype that the target wants; -1 for none.
int32_t wanted_subtype(const PDFDOC& doc) {
  // The order matters when several targets are set: PDF/E-1 goes before PDF/X, and PDF/X before
  // PDF/A.
  if (doc.targets.pdfe1) return N_ISO_PDFE1;
  if (doc.targets.any_pdfx) return N_GTS_PDFX;
  if (doc.targets.pdfa) return N_GTS_PDFA1;
  return -1;
}

Value catalog_intents(PDFDOC& doc) {
  Value ois = dict_get(doc.catalog, N_OutputIntents);
  // The entry may be an indirect reference or absent, so callers still have to test for an array.
  resolve_ref(ois);
  return ois;
}

// The chosen intent's state, kept across walks that only look.
struct INTENTSTATE {
  int32_t components;
  Value profile;
  Value cmyk_identity;
  explicit INTENTSTATE(const COLORUSE& c)
      : components(c.intent_components), profile(c.intent_profile),
        cmyk_identity(c.intent_cmyk_identity) {}
  // Nothing restores by itself: a walk that did choose an intent simply does not call this.
  void restore(COLORUSE& c) const {
    c.intent_components = components;
    assign_value(c.intent_profile, profile);
    assign_value(c.intent_cmyk_identity, cmyk_identity);
  }
};

// Stores the intent dictionary built for a new profile as the catalog's only output intent.
void install_single_intent(PDFDOC& doc, BUILTIN_NAME subtype, const char* description,
                           BUILTIN_NAME profile_key, const PDFVALUE& profile_ref) {
  Value condition;
  new_string_value(condition, description, static_cast<int32_t>(std::strlen(description)));
  Value intent;
  // The six entries are the five fixed keys below and the profile key, under which either an
  // embedded profile or a profile reference is stored.
  new_dict_value(intent, 6);
  dict_put(intent, N_Type, builtin_name_value(N_OutputIntent));
  dict_put(intent, N_S, builtin_name_value(subtype));
  dict_put(intent, N_OutputCondition, condition);
  dict_put(intent, N_OutputConditionIdentifier, condition);
  dict_put(intent, N_Info, condition);
  dict_put(intent, profile_key, profile_ref);
  Value ref = add_new_object(doc, intent);
  Value array;
  new_array_value(array, 1);
  array_put(array, 0, ref);
  dict_put(doc.catalog, N_OutputIntents, array);
}

} // namespace

void make_output_intent(PDFDOC& doc, const char* path, int32_t n, BUILTIN_NAME subtype) {
  char description[kProfileDescriptionSize];
  Value stream;
  // Without a profile stream the catalog is left alone, and so are the earlier intents and the
  // count.
  if (!make_icc_stream(doc, stream, path, n, description)) return;
  install_single_intent(doc, subtype, description, N_DestOutputProfile, stream);
  doc.color.intent_components = validate_icc_profile(doc, stream);
}

void make_output_intent_ref(PDFDOC& doc, const char* path, BUILTIN_NAME subtype) {
  char description[kProfileDescriptionSize];
  Value ref;
  if (!make_profile_ref(doc, ref, path, description)) return;
  install_single_intent(doc, subtype, description, N_DestOutputProfileRef, ref);
  // On success check_profile_ref has already taken the count from the reference's /ProfileCS, so
  // only failure needs a value here.
  if (!check_profile_ref(doc, ref)) doc.color.intent_components = 0;
}

// What this provides is an RGB intent: the first one in the catalog whose profile validates to 3
// components is copied under the subtype and appended. If there is none, a new intent from the
// host's RGB profile replaces the whole list.
void ensure_output_intent(PDFDOC& doc, BUILTIN_NAME subtype) {
  COLORUSE& c = doc.color;
  const INTENTSTATE entry(c);
  Value ois = catalog_intents(doc);
  if (ois->type == PDF_ARRAY) {
    for (int32_t i = 0; i < value_length(ois); ++i) {
      Value oi = array_get(ois, i);
      resolve_ref(oi);
      if (oi->type != PDF_DICT) continue;
      Value profile = dict_get(oi, N_DestOutputProfile);
      if (profile->type == PDF_NULL) continue;
      // Each profile looked at overwrites the count, even one that is then passed over, which is
      // why the entry state is restored after the loop.
      c.intent_components = validate_icc_profile(doc, profile);
      if (c.intent_components != 3) continue;
      // Array and intent are cloned before they are changed, so the existing intent keeps its own
      // subtype beside the new one.
      Value array = clone_shallow(ois);
      Value copy = clone_shallow(oi);
      if (copy->type == PDF_NULL) new_dict_value(copy, 3);
      dict_put(copy, N_S, builtin_name_value(subtype));
      Value ref = add_new_object(doc, copy);
      // The old length is the index just past the end: with two intents the new one goes to index
      // 2.
      array_put(array, value_length(ois), ref);
      dict_put(doc.catalog, N_OutputIntents, array);
      return;
    }
  }
  // Looking at the intents chose none of them: the intent in force stays.
  entry.restore(c);
  make_output_intent(doc, host_profile_path(kProfileRgb), 3, subtype);
}

// Does not stop at the first fault, so one call reports all it finds in the dictionary; only a
// value that is no dictionary ends it at once. The result is 1 when fault() was not called. A
// recognised /ProfileCS also sets the document's component count, whatever the other entries are
// like.
int32_t check_profile_ref(PDFDOC& doc, const PDFVALUE& ref_in) {
  Value ref(ref_in);
  resolve_ref(ref);
  if (ref->type != PDF_DICT) {
    report_check_msg(doc, kMsgFixable, 368);
    return 0;
  }
  int32_t faults = 0;
  auto fault = [&](int32_t code) {
    report_check_msg(doc, kMsgFixable, code);
    ++faults;
  };
  Value name = dict_get(ref, N_ProfileName);
  resolve_ref(name);
  if (name->type != PDF_STRING) fault(369);
  Value urls = dict_get(ref, N_URLs);
  resolve_ref(urls);
  if (urls->type != PDF_ARRAY || urls->u.array->length == 0) {
    fault(370);
  } else {
    for (int32_t i = 0; i < value_length(urls); ++i) {
      Value u = array_get(urls, i);
      resolve_ref(u);
      if (u->type != PDF_DICT) {
        fault(375);
        continue;
      }
      Value f = dict_get(u, N_F);
      resolve_ref(f);
      if (f->type != PDF_STRING) fault(375);
      // A URL entry may carry neither an embedded file nor a platform-specific name. The break
      // limits this to one message per entry, however many of the keys are present.
      for (BUILTIN_NAME key : {N_EF, N_DOS, N_Mac, N_Unix}) {
        Value e = dict_get(u, key);
        if (e->type != PDF_NULL) {
          fault(375);
          break;
        }
      }
    }
  }
  Value checksum = dict_get(ref, N_CheckSum);
  resolve_ref(checksum);
  // 16 bytes is the length of an MD5 digest.
  if (checksum->type != PDF_STRING || checksum->u.string->length != 16) fault(371);
  Value cs = dict_get(ref, N_ProfileCS);
  resolve_ref(cs);
  if (cs->type != PDF_STRING) {
    report_check_msg(doc, kMsgFixable, 372);
  } else {
    const PDFSTRING* s = cs->u.string;
    // ICC colour space signatures have exactly four characters, so RGB is padded with a space and
    // "RGB" alone does not match.
    auto is = [&](const char* text) {
      return s->length == 4 && std::memcmp(s->data, text, 4) == 0;
    };
    if (is("GRAY"))
      doc.color.intent_components = 1;
    else if (is("RGB "))
      doc.color.intent_components = 3;
    else if (is("CMYK"))
      doc.color.intent_components = 4;
    else
      fault(373);
  }
  Value version = dict_get(ref, N_ICCVersion);
  resolve_ref(version);
  // Type and length are tested before the bytes are read. The last two bytes must be zero: 02 10
  // 00 00 passes, 02 10 01 00 does not.
  if (version->type != PDF_STRING || version->u.string->length != 4 ||
      version->u.string->data[2] != 0 || version->u.string->data[3] != 0)
    fault(374);
  return faults == 0 ? 1 : 0;
}

// Works in two passes over the array of the given holder: the first finds the profile to keep and
// notes whether others differ, the second rebuilds the array if they do. A missing or empty array
// leaves the count as it was.
void check_output_intent_array(PDFDOC& doc, PDFVALUE& holder) {
  if (!doc.targets.pdfa_e_or_x) return;
  COLORUSE& c = doc.color;
  Value ois = dict_get(holder, N_OutputIntents);
  resolve_ref(ois);
  const int32_t wanted = wanted_subtype(doc);
  if (ois->type != PDF_ARRAY || ois->u.array->length == 0) return;
  Value recorded, chosen;
  bool have_recorded = false, differ = false;
  for (int32_t i = 0; i < value_length(ois); ++i) {
    Value oi = array_get(ois, i);
    resolve_ref(oi);
    Value profile = dict_get(oi, N_DestOutputProfile);
    Value s = dict_get(oi, N_S);
    // When the targets want no subtype (-1), no intent counts as wanted and none is chosen.
    const bool is_wanted = wanted >= 0 && name_id(s) == wanted;
    if (profile->type != PDF_NULL) {
      if (!have_recorded) {
        recorded = profile;
        have_recorded = true;
      } else if (!values_equal(profile, recorded)) {
        report_check_msg(doc, kMsgFixable, 126);
        differ = true;
      }
      if (is_wanted) {
        c.intent_components = validate_icc_profile(doc, profile);
        // The wanted intent takes over from the first profile met. With intent A holding P1 and a
        // wanted intent B holding P2, B is reported as different, then P2 is recorded and B
        // chosen. The second pass keeps B and turns A into a copy of B with A's subtype. Of
        // several wanted intents the last one counts.
        recorded = profile;
        chosen = oi;
      }
    } else if (doc.targets.pdfx1a_or_x3 && is_wanted) {
      Value oci = dict_get(oi, N_OutputConditionIdentifier);
      resolve_ref(oci);
      Value registry = dict_get(oi, N_RegistryName);
      resolve_ref(registry);
      if (oci->type == PDF_STRING && is_registry_name(registry)) {
        // This is a marker and not a number of components; fix_pdfx_output_intent tests for it.
        // The intent has no profile, so recorded is emptied to match.
        c.intent_components = 20;
        recorded = Value();
        chosen = oi;
      }
    }
    if (doc.targets.pdfa4 && oi->type == PDF_DICT) {
      Value pref = dict_get(oi, N_DestOutputProfileRef);
      if (pref->type != PDF_NULL && may_fix(doc, 471)) dict_remove(oi, N_DestOutputProfileRef);
    }
  }
  // One agreed profile needs no rebuilding, and with a count of 0 there is no valid profile to
  // unify on.
  if (!differ || c.intent_components == 0) return;
  // Every intent that names another profile becomes a copy of the chosen one (keeping its
  // own subtype), or is dropped when none was chosen.
  const int32_t count = value_length(ois);
  Value rebuilt;
  new_array_value(rebuilt, 0);
  std::vector<Value> kept;
  for (int32_t i = 0; i < count; ++i) {
    // The entry is kept as it stands in the array, so an indirect reference goes back as a
    // reference; only oi is resolved for the lookups.
    Value element = array_get(ois, i);
    Value oi(element);
    resolve_ref(oi);
    Value profile = dict_get(oi, N_DestOutputProfile);
    if (values_equal(profile, recorded)) {
      kept.push_back(element);
    } else if (chosen->type == PDF_DICT) {
      // Each replacement is a clone of its own, because its /S is overwritten next.
      Value copy = clone_shallow(chosen);
      Value s = dict_get(oi, N_S);
      dict_put(copy, N_S, s);
      kept.push_back(copy);
    }
  }
  new_array_value(rebuilt, static_cast<int32_t>(kept.size()));
  for (size_t i = 0; i < kept.size(); ++i)
    array_put(rebuilt, static_cast<int64_t>(i), kept[i]);
  dict_put(holder, N_OutputIntents, rebuilt);
}

void check_output_intents(PDFDOC& doc) {
  if (!doc.targets.pdfa_e_or_x) return;
  COLORUSE& c = doc.color;
  check_output_intent_array(doc, doc.catalog);
  // A negative count makes the catalog lose its intents altogether, and from then on counts as
  // having none.
  if (c.intent_components < 0) {
    dict_remove(doc.catalog, N_OutputIntents);
    c.intent_components = 0;
  }
  // The document-level result is kept apart, because later calls here overwrite the current count
  // and profile.
  c.doc_intent_components = c.intent_components;
  assign_value(c.doc_intent_profile, c.intent_profile);
}

void check_output_intents_ref(PDFDOC& doc) {
  COLORUSE& c = doc.color;
  // Starting from 0 means that a document without a PDF/X intent ends with no count.
  c.intent_components = 0;
  Value ois = catalog_intents(doc);
  if (ois->type != PDF_ARRAY) return;
  for (int32_t i = 0; i < value_length(ois); ++i) {
    Value oi = array_get(ois, i);
    resolve_ref(oi);
    Value s = dict_get(oi, N_S);
    resolve_ref(s);
    if (s->type != PDF_NAME || name_id(s) != N_GTS_PDFX) continue;
    Value embedded = dict_get(oi, N_DestOutputProfile);
    if (embedded->type != PDF_NULL && may_fix(doc, 367)) dict_remove(oi, N_DestOutputProfile);
    Value ref = dict_get(oi, N_DestOutputProfileRef);
    // An absent reference fails as well, since it is no dictionary. A good one has set the count
    // during the check.
    if (!check_profile_ref(doc, ref)) {
      c.intent_components = 0;
      dict_remove(oi, N_DestOutputProfileRef);
    }
  }
}

namespace {

void check_device_use_against_intent(PDFDOC& doc, BUILTIN_NAME subtype, bool pdfa) {
  COLORUSE& c = doc.color;
  const int32_t a = c.intent_components;
  if (pdfa && a == 0) {
    // Without an output intent, colour operators that set a device colour are no use.
    c.rgb_usage &= ~CSROLE_COLOR_OPERATOR;
    c.cmyk_usage &= ~CSROLE_COLOR_OPERATOR;
    c.gray_usage &= ~CSROLE_COLOR_OPERATOR;
  }
  // With no device colour in use, no intent is needed or added.
  if (c.rgb_usage == 0 && c.cmyk_usage == 0 && c.gray_usage == 0) return;
  if (a != 0) {
    if (c.rgb_usage != 0 && a != 3) {
      report_check_msg(doc, kMsgFixable, 151);
      ensure_output_intent(doc, subtype);
    }
    if (c.cmyk_usage == 0 || a == 4) return;
    report_check_msg(doc, kMsgFixable, 21);
    // The count is read again because the RGB step above may just have changed it. With a = 1 and
    // both RGB and CMYK in use, that step can make it 3, and the CMYK use is then only reported.
    if (c.intent_components == 3) return;
    ensure_output_intent(doc, subtype);
    return;
  }
  report_check_msg(doc, kMsgFixable, 125);
  // An existing CMYK intent is used only when bit 0x400 is clear in rgb_usage; otherwise the
  // search is not even run and an RGB intent is provided.
  if ((c.rgb_usage & 0x400) == 0 && find_cmyk_output_intent(doc))
    clone_output_intent(doc, subtype);
  else
    ensure_output_intent(doc, subtype);
}

} // namespace

void check_pdfa_output_intent(PDFDOC& doc) {
  check_device_use_against_intent(doc, N_GTS_PDFA1, true);
}
void check_pdfe_output_intent(PDFDOC& doc) {
  // With false, colour operators still count as use when there is no intent, unlike for PDF/A.
  check_device_use_against_intent(doc, N_ISO_PDFE1, false);
}

void fix_pdfx_output_intent(PDFDOC& doc) {
  const COLORUSE& c = doc.color;
  const int32_t a = c.intent_components;
  // A CMYK intent always suffices. A registered condition (20) does for PDF/X-1a, and for PDF/X-3
  // as long as other_usage is 0.
  if (a == 4) return;
  if (doc.targets.pdfx1a && a == 20) return;
  if (doc.targets.pdfx3 && a == 20 && c.other_usage == 0) return;
  report_check_msg(doc, kMsgFixable, a != 0 ? 345 : 346);
  const char* path = host_profile_path(kProfileFullCmyk);
  // These two targets get a reference to the profile, the others an embedded one.
  if (doc.targets.pdfx4p || doc.targets.pdfx5pg)
    make_output_intent_ref(doc, path, N_GTS_PDFX);
  else
    make_output_intent(doc, path, 4, N_GTS_PDFX);
}

namespace {

// Walks the catalog's intents validating each profile; the first one that validates to 4:
// with clone, a copy of it with the subtype is added. The count stays at the last result.
bool walk_cmyk_intents(PDFDOC& doc, bool clone, BUILTIN_NAME subtype) {
  COLORUSE& c = doc.color;
  Value ois = catalog_intents(doc);
  if (ois->type != PDF_ARRAY) return false;
  for (int32_t i = 0; i < value_length(ois); ++i) {
    Value oi = array_get(ois, i);
    resolve_ref(oi);
    Value profile = dict_get(oi, N_DestOutputProfile);
    if (profile->type == PDF_NULL) continue;
    c.intent_components = validate_icc_profile(doc, profile);
    // A profile that does not fit has already overwritten the count, so both callers hold a
    // snapshot.
    if (c.intent_components != 4) continue;
    if (clone) {
      Value array = clone_shallow(ois);
      Value copy = clone_shallow(oi);
      dict_put(copy, N_S, builtin_name_value(subtype));
      Value ref = add_new_object(doc, copy);
      array_put(array, value_length(ois), ref);
      dict_put(doc.catalog, N_OutputIntents, array);
    }
    return true;
  }
  return false;
}

} // namespace

int32_t find_cmyk_output_intent(PDFDOC& doc) {
  // Only a question: the intent chosen for conversion stays in force.
  const INTENTSTATE entry(doc.color);
  // Without cloning the subtype is not used, so its value here does not matter.
  const bool found = walk_cmyk_intents(doc, false, N_GTS_PDFA1);
  entry.restore(doc.color);
  return found ? 1 : 0;
}

void clone_output_intent(PDFDOC& doc, BUILTIN_NAME subtype) {
  const INTENTSTATE entry(doc.color);
  // After a successful clone the CMYK intent stays in force with a count of 4; the old state
  // returns only when none was found.
  if (!walk_cmyk_intents(doc, true, subtype)) entry.restore(doc.color);
}

} // namespace varnel
