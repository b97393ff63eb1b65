// The font checks by font type that the font rule of the resources dispatches to, and the
// run of a Type 3 font's glyph procedures.
#include <cstring>
#include <string>

#include "content/xobjects.h"
#include "core/check_msg.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "fonts/cmap.h"
#include "fonts/cmap_load.h"
#include "fonts/encodings.h"
#include "fonts/font_lists.h"
#include "fonts/font_loading.h"
#include "fonts/font_record.h"
#include "fonts/font_services.h"
#include "fonts/font_usage.h"
#include "fonts/glyph_list.h"
#include "fonts/predefined_cmaps.h"
#include "fonts/unicode_maps.h"
#include "pdfa/check_services.h"
#include "pdfa/fix_gate.h"

namespace varnel {

namespace {

constexpr int32_t kMsgType0Encoding = 20;
constexpr int32_t kMsgCMapOrdering = 24;
constexpr int32_t kMsgCMapRegistry = 25;
constexpr int32_t kMsgCMapWMode = 26;
constexpr int32_t kMsgTrueTypeEncodingA1 = 33;
constexpr int32_t kMsgCharSetMissing = 123;
constexpr int32_t kMsgCIDSetMissing = 124;
constexpr int32_t kMsgCIDToGIDMap = 134;
constexpr int32_t kMsgSymbolicEncoding = 159;
constexpr int32_t kMsgTrueTypeEncoding = 280;
constexpr int32_t kMsgCharSetPresent = 443;
constexpr int32_t kMsgCIDSetPresent = 444;
constexpr int32_t kMsgCMapSupplement = 474;
constexpr int32_t kMsgUseCMap = 486;

// Kind 9: fixable and located at the object.
constexpr uint32_t kMsgFixableAtObject = kMsgFixable | kMsgObjectError;

// An entry that holds null counts as absent.
bool has_entry(const PDFVALUE& dict, const PDFNAME* key) {
  return dict_get(dict, key).type() != PDF_NULL;
}

bool is_number(const PDFVALUE& v) { return v.type == PDF_INTEGER || v.type == PDF_REAL; }

// An integer entry (a real rounded), references followed; the default when absent or no number.
int32_t int_entry(const PDFVALUE& dict, BUILTIN_NAME key, int32_t absent) {
  // The caller's default decides how a missing entry compares. The Supplement test passes -1, so a
  // CMap without one is below a CID font with Supplement 0 and is reported, while two missing ones
  // are equal and pass.
  Value v = dict_get(dict, key);
  resolve_ref(v);
  int32_t out;
  if (!is_number(v) || !value_as_int(v, out)) return absent;
  return out;
}

// The TrueType encoding test: a dictionary whose /BaseEncoding is WinAnsiEncoding or
// MacRomanEncoding and whose /Differences, when a non-empty array, name only glyphs of the
// glyph list.
bool encoding_passes(const PDFVALUE& encoding) {
  if (resolved_type(encoding) != PDF_DICT) return false;
  const int32_t base = name_id(dict_get(encoding, N_BaseEncoding));
  if (base != N_WinAnsiEncoding && base != N_MacRomanEncoding) return false;
  bool ok = true;
  // The walk cannot be stopped early, so a failure is latched in ok. It hands over names at codes
  // 0 to 255, so a name placed outside that range does not count.
  walk_differences(encoding, [&](int32_t, const PDFNAME* name) {
    if (glyph_name_to_unicode(name_record_text(name)) < 0) ok = false;
  });
  return ok;
}

// The targets under which a Type 0 font's Encoding is checked.
bool checks_type0_encoding(const TARGETFLAGS& t) {
  return t.pdfa || t.pdfe1 || t.pdfua1 || t.pdfua2;
}

void check_cmap_subset(PDFDOC& doc, const PDFVALUE& encoding, const PDFVALUE& font) {
  CMAP* cmap = load_cmap(doc, doc.fonts.cmaps, encoding, 1);
  if (!cmap) return;
  // Tracking gives the CMap the used set that subset_type0_cmaps requires, and the list entry
  // below is how that function finds the font before the write. Without either of them the
  // Encoding would stay as it is.
  cmap_track_used(*cmap);
  if (append_font_once(doc.fonts.type0_cmaps, doc.fonts.type0_cmap_count, font) && debug_bit(0x80))
    debug_print("CMap needs subsetting\n");
}

// An embedded Encoding CMap against the descendant's CIDSystemInfo and its own /WMode.
void check_embedded_cmap(PDFDOC& doc, const PDFVALUE& encoding, const PDFVALUE& descendant) {
  const TARGETFLAGS& t = doc.targets;
  Value use = dict_get(encoding, N_UseCMap);
  resolve_ref(use);
  const int32_t use_id = name_id(use);
  // A CMap built on one of the identity CMaps leaves here, so none of the comparisons below is
  // made for it.
  if (use_id == N_Identity_H || use_id == N_Identity_V) return;
  if (t.pdfa2plus || t.pdfua1 || t.pdfua2) {
    if (use.type() != PDF_NULL) {
      // /UseCMap can be a name or an embedded CMap stream; a stream is judged by its own
      // /CMapName.
      Value named = value_is_stream(use) ? dict_get(use, N_CMapName) : use;
      if (!is_predefined_cmap(named)) report_check_msg(doc, kMsgError, kMsgUseCMap);
    }
  }
  // Both dictionaries are resolved first and their entries again below, so that values are
  // compared and not references.
  Value ours = dict_get(encoding, N_CIDSystemInfo);
  Value theirs = dict_get(descendant, N_CIDSystemInfo);
  resolve_ref(ours);
  resolve_ref(theirs);
  {
    Value a = dict_get(ours, N_Registry), b = dict_get(theirs, N_Registry);
    resolve_ref(a);
    resolve_ref(b);
    if (!values_equal(a, b)) report_check_msg(doc, kMsgError, kMsgCMapRegistry);
  }
  {
    Value a = dict_get(ours, N_Ordering), b = dict_get(theirs, N_Ordering);
    resolve_ref(a);
    resolve_ref(b);
    if (!values_equal(a, b)) report_check_msg(doc, kMsgError, kMsgCMapOrdering);
  }
  // The CMap's Supplement must not be below the CID font's.
  if ((t.pdfa2plus || t.pdfua1 || t.pdfua2) &&
      int_entry(ours, N_Supplement, -1) < int_entry(theirs, N_Supplement, -1))
    report_check_msg(doc, kMsgError, kMsgCMapSupplement);
  // The writing mode is in two places, the stream dictionary and the loaded CMap, and they must
  // agree. A dictionary without /WMode counts as 0, so it is reported when the loaded CMap has 1.
  if (CMAP* cmap = load_cmap(doc, doc.fonts.cmaps, encoding, 1)) {
    if (int_entry(encoding, N_WMode, 0) != cmap->wmode)
      report_check_msg(doc, kMsgError, kMsgCMapWMode);
  }
}

} // namespace

// Takes the font over from the caller, whose value is null afterwards on every path; callers that
// still need the font pass a copy. The key is the id of the descriptor entry that lists a subset's
// glyphs, N_CIDSet or the /CharSet one, and 0 turns that part off.
void check_font_program(PDFDOC& doc, PDFVALUE& font_in, int32_t key, int32_t subset_flag) {
  Value font = Value::adopt(font_in);
  font_in = PDFVALUE{};
  Value fd = dict_get(font, N_FontDescriptor);
  if (resolve_ref(fd) != PDF_DICT) return;
  const TARGETFLAGS& t = doc.targets;
  PROGRAMKEYS keys;
  const bool set_targets = t.pdfa1 || t.pdfa2plus || t.pdfe1 || t.pdfua1;
  // A subset is named by the tag of /BaseFont or of the descriptor's /FontName: inputs keep
  // the tag on one of them only.
  if (key > 0 && set_targets && !t.pdf20 &&
      (subset_flag || has_subset_tag(font) || font_name_has_subset_tag(fd))) {
    // An entry that is present is handed on as check_key. A missing one is reported and handed on
    // as write_key under PDF/A-1 and PDF/E-1; under the other targets let in above, neither key is
    // set.
    if (has_entry(fd, builtin_name(key))) {
      keys.check_key = key;
    } else if (t.pdfa1 || t.pdfe1) {
      report_check_msg(doc, kMsgFixable, key == N_CIDSet ? kMsgCIDSetMissing : kMsgCharSetMissing);
      keys.write_key = key;
    }
  }
  // Here both entries go, whatever key was passed. The block above excludes pdf20, so no key is
  // set for an entry removed here.
  if (t.pdf20 && !t.pdfua2) {
    if (has_entry(fd, builtin_name(N_CharSet))) {
      report_check_msg(doc, kMsgFixable, kMsgCharSetPresent);
      dict_remove(fd, N_CharSet);
    }
    if (has_entry(fd, builtin_name(N_CIDSet))) {
      report_check_msg(doc, kMsgFixable, kMsgCIDSetPresent);
      dict_remove(fd, N_CIDSet);
    }
  }
  // A font that already has a usage record is not loaded again, and the keys chosen above then
  // have no effect.
  if (!find_fontusage(doc.fonts, font)) load_font_program(doc, fd, font, keys);
}

void check_cidfonttype2(PDFDOC& doc, PDFVALUE& font_in, int32_t subset_flag) {
  Value font = Value::adopt(font_in);
  font_in = PDFVALUE{};
  {
    // check_font_program empties the value it is given, and the font is needed again below.
    Value copy(font);
    check_font_program(doc, copy, N_CIDSet, subset_flag);
  }
  if (!doc.targets.pdfua2) return;
  Value map = dict_get(font, N_CIDToGIDMap);
  resolve_ref(map);
  // The name Identity and a stream are the accepted forms; anything else, a missing entry
  // included, is reported and replaced by Identity.
  if (name_id(map) == N_Identity || value_is_stream(map)) return;
  // The record is looked up after check_font_program, which loads the program of a font that has
  // none yet. There may still be no record, hence the test.
  if (FONTUSAGE* usage = find_fontusage(doc.fonts, font)) usage->cidtogid_pending = 0;
  report_check_msg(doc, kMsgFixable, kMsgCIDToGIDMap);
  dict_put_name(font, N_CIDToGIDMap, N_Identity);
}

void check_truetype_font(PDFDOC& doc, PDFVALUE& font_in) {
  Value font = Value::adopt(font_in);
  font_in = PDFVALUE{};
  Value fd = dict_get(font, N_FontDescriptor);
  if (resolve_ref(fd) != PDF_DICT) return;
  {
    Value copy(font);
    // Key 0: a TrueType font has neither /CIDSet nor /CharSet looked at for its subset.
    check_font_program(doc, copy, 0, 0);
  }
  const TARGETFLAGS& t = doc.targets;
  const int32_t flags = int_entry(fd, N_Flags, 0);
  Value encoding = dict_get(font, N_Encoding);
  resolve_ref(encoding);
  const int32_t enc_id = name_id(encoding);
  // Bit value 32 is the Nonsymbolic flag of the font descriptor. A font without /Flags reads as 0
  // and is handled as symbolic below.
  if (flags & 32) {
    if (enc_id == N_WinAnsiEncoding || enc_id == N_MacRomanEncoding) return;
    // The first matching target decides. PDF/A-1 and the PDF/X-4 family report whatever is not one
    // of the two names above, even a dictionary based on one of them; the later branches let a
    // dictionary through when encoding_passes accepts it.
    bool reported = true;
    if (t.pdfa1 || t.pdfx4_family)
      report_check_msg(doc, kMsgFixable, kMsgTrueTypeEncodingA1);
    else if (t.pdfa2plus && !encoding_passes(encoding))
      report_check_msg(doc, kMsgFixable, kMsgTrueTypeEncoding);
    else if ((t.pdfua1 || t.pdfua2) && !encoding_passes(encoding))
      report_check_msg(doc, kMsgError, kMsgTrueTypeEncoding);
    else
      reported = false;
    // Only an encoding given as a name is removed, and MacExpertEncoding is kept; a dictionary
    // stays in the font even when it was reported.
    if (reported && encoding.type() == PDF_NAME && enc_id != N_MacExpertEncoding)
      dict_remove(font, N_Encoding);
    return;
  }
  // A symbolic font should carry no /Encoding under these targets. may_fix comes last in the
  // condition, so it is asked only when there is an entry to remove.
  if ((t.any_pdfx || t.pdfua1 || t.pdfua2 || t.pdfa) && encoding.type() != PDF_NULL &&
      may_fix(doc, kMsgSymbolicEncoding))
    dict_remove(font, N_Encoding);
}

void check_type0_font(PDFDOC& doc, PDFVALUE& font_in) {
  Value font = Value::adopt(font_in);
  font_in = PDFVALUE{};
  Value descendants = dict_get(font, N_DescendantFonts);
  const int type = resolve_ref(descendants);
  // A missing /DescendantFonts is let through, while a value of another type ends the check with
  // TYPECHECK.
  if (type != PDF_NULL && type != PDF_ARRAY) throw_typecheck();
  Value descendant = array_get(descendants, 0);
  if (descendant.type() != PDF_NULL) {
    const int dtype = resolved_type(descendant);
    if (dtype != PDF_DICT && dtype != PDF_NULL) throw_typecheck();
    Value copy(descendant);
    // The subset tag may be on the Type 0 font's name alone, so the result of that test goes along
    // with the descendant.
    check_font(doc, copy, has_subset_tag(font));
  }
  const TARGETFLAGS& t = doc.targets;
  if (!checks_type0_encoding(t)) return;
  Value encoding = dict_get(font, N_Encoding);
  Value resolved(encoding);
  resolve_ref(resolved);
  const int32_t id = name_id(resolved);
  if (id == N_Identity_H || id == N_Identity_V) {
    // An identity Encoding needs no replacement. Under PDF/A-1a it is tracked all the same,
    // because subset_type0_cmaps adds the missing ToUnicode only to fonts in its list whose CMap
    // has a used set.
    if (t.pdfa1a && registry_ucs2_cmap(doc, font)) check_cmap_subset(doc, encoding, font);
    return;
  }
  // An embedded CMap is compared with the descendant and not put on the list for subsetting.
  if (value_is_stream(resolved)) {
    Value desc(descendant);
    resolve_ref(desc);
    check_embedded_cmap(doc, resolved, desc);
    return;
  }
  // A predefined name is enough for these targets. Under PDF/A-1 alone the same name goes on to be
  // reported and tracked, so that an embedded subset can take its place.
  if ((t.pdfa2plus || t.pdfua1 || t.pdfua2) && is_predefined_cmap(resolved)) return;
  report_check_msg(doc, kMsgFixableAtObject, kMsgType0Encoding);
  check_cmap_subset(doc, encoding, font);
}

void check_type3_font(PDFDOC& doc, PDFVALUE& font_in) {
  Value font = Value::adopt(font_in);
  font_in = PDFVALUE{};
  Value procs = dict_get(font, N_CharProcs);
  if (resolve_ref(procs) != PDF_DICT) return;
  // Once per pass, and never while the procedures run: a font that draws itself, or fonts
  // that draw each other, are walked once.
  if (procs->u.dict->pass_stamp == doc.pass_stamp) return;
  // Stamped before the resources and procedures are walked: if font A draws with B and B with A,
  // the second visit to A finds the stamp and returns instead of recursing without end.
  procs->u.dict->pass_stamp = doc.pass_stamp;
  Value resources = dict_get(font, N_Resources);
  {
    Value copy(resources);
    check_resources(doc, copy);
  }
  // Both values are saved because the glyph procedures run with this font as resource owner and
  // without the marked-content table of the content around them.
  Value owner(doc.resource_owner);
  Value mcid(doc.tags.mcid_table);
  assign_value(doc.resource_owner, font);
  release_value(doc.tags.mcid_table);
  try {
    const int32_t slots = dict_slot_count(procs);
    for (int32_t i = 0; i < slots; ++i) {
      // The dictionary is walked by slot number up to its slot count, and a slot that does not
      // hold a stream is skipped.
      Value proc = array_get(procs, i);
      resolve_ref(proc);
      if (!value_is_stream(proc)) continue;
      run_glyph_procedure(doc, proc, resources);
    }
  } catch (...) {
    // A throw must not leave the document pointing at this font, so both saved values go back
    // before the error travels on, just as they do after a normal run.
    assign_value(doc.resource_owner, owner);
    assign_value(doc.tags.mcid_table, mcid);
    throw;
  }
  assign_value(doc.resource_owner, owner);
  assign_value(doc.tags.mcid_table, mcid);
}

} // namespace varnel
