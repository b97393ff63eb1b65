/*
 * Brings the identification of a document into line with the targets it is written for, in both
 * the XMP packet and the Info dictionary. update_xmp_identification is the entry: it loads the
 * packet, runs check_pdfa_id, then follows the first branch whose target applies. The branches
 * share the same building blocks: PAIRRULE drives the comparison of Info entries with their
 * properties, expect_version sets version properties, and describe adds the matching extension
 * schema. Problems go to the reporter held in the XMPDOC; a recheck runs the same steps, but
 * leaves the document's count of fixable problems as it was.
 */
#include "xmp/identification.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/builtin_names.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/names.h"
#include "core/object_load.h"
#include "pdfa/file_id.h"
#include "pdfa/fix_gate.h"
#include "xmp/dates.h"
#include "xmp/extension_schemas.h"
#include "xmp/info_sync.h"
#include "xmp/metadata_streams.h"
#include "xmp/pdf_text.h"
#include "xmp/rdf_reader.h"
#include "xmp/schema_check.h"
#include "xmp/triple_store.h"
#include "xmp/xmpdoc.h"

namespace varnel {

namespace {

// Debug bit: a missing PDF/X or PDF/UA title becomes "No Title" instead of being reported.
constexpr uint32_t kDebugDefaultTitle = 0x2000;

PDFNAME* key_name(BUILTIN_NAME id) { return builtin_name(id); }

// Null equals nothing, not even another null, so a missing value compares as different.
bool same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// Exactly four decimal digits.
bool four_digits(const char* text) {
  if (!text || std::strlen(text) != 4) return false;
  for (int i = 0; i < 4; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// The literal text of a top-level property, or null (missing or not a literal).
const char* top_text(XMPDOC& xmp, const char* name) {
  // Names are pooled because statements are found by address. The null does not tell a missing
  // property from one with a node value; expect_version and check_trapped look up the statement
  // itself for that.
  const XMPTRIPLE* t = xmp_find(xmp, kXmpAbout, xmp_pool(xmp, name));
  return t && !xmp_is_node(xmp, *t) ? t->object : nullptr;
}

void put_text(XMPDOC& xmp, const char* name, const char* text) {
  xmp_put_triple(xmp, kXmpAbout, xmp_pool(xmp, name), text, xmp.names.text_lang);
}

void log_stated(XMPDOC& xmp, const char* format, const char* value) {
  if (xmp.doc) log_info(xmp.doc->log, format, value);
}

bool has_key(const PDFVALUE& dict, BUILTIN_NAME key) {
  // An entry whose value is null counts as absent, as PDF defines it.
  const Value v = dict_get(dict, key);
  return v.type() != PDF_NULL && v.type() != PDF_MISSING;
}

bool has_info(const PDFVALUE* info) { return info && info->type == PDF_DICT; }

const TARGETFLAGS* targets_of(const XMPDOC& xmp) {
  // Without a document all flags are zero and no target applies. The object is static because its
  // address is returned.
  static const TARGETFLAGS none{};
  return xmp.doc ? &xmp.doc->targets : &none;
}

// An extension schema description with one property.
void describe(XMPDOC& xmp, const char* prefix, const char* schema, const char* property,
              const char* type, const char* description) {
  const char* node = add_extension_schema(xmp, prefix, schema);
  if (node) add_extension_property(xmp, node, property, type, description);
}

// How an Info entry and its XMP property are compared and written.
enum class PAIRKIND { LangAlt, Seq, Text, Date };

// The fields differs and missing are the message codes for the two findings. The matching code
// below names its rules one by one, so a new rule has to be added to such a call to take effect.
struct PAIRRULE {
  BUILTIN_NAME key;
  const char* property;
  PAIRKIND kind;
  int32_t differs;
  int32_t missing;
  bool added_for_pdfx1; // a missing property is added also for PDF/X-1a and PDF/X-3
};

const PAIRRULE kTitleRule = {N_Title,          "dc:title",       PAIRKIND::LangAlt,
                             kMsgTitleDiffers, kMsgTitleMissing, false};
// The names cross over: Info Author belongs to dc:creator, while Info Creator belongs to
// xmp:CreatorTool.
const PAIRRULE kAuthorRule = {N_Author,           "dc:creator",       PAIRKIND::Seq,
                              kMsgCreatorDiffers, kMsgCreatorMissing, true};
const PAIRRULE kSubjectRule = {
    N_Subject, "dc:description", PAIRKIND::LangAlt, kMsgDescriptionDiffers, kMsgDescriptionMissing,
    true};
const PAIRRULE kKeywordsRule = {N_Keywords,          "pdf:Keywords",      PAIRKIND::Text,
                                kMsgKeywordsDiffers, kMsgKeywordsMissing, true};
const PAIRRULE kCreatorRule = {
    N_Creator, "xmp:CreatorTool", PAIRKIND::Text, kMsgCreatorToolDiffers, kMsgCreatorToolMissing,
    false};
const PAIRRULE kProducerRule = {N_Producer,          "pdf:Producer",      PAIRKIND::Text,
                                kMsgProducerDiffers, kMsgProducerMissing, false};
const PAIRRULE kCreationDateRule = {N_CreationDate,        "xmp:CreateDate",      PAIRKIND::Date,
                                    kMsgCreateDateDiffers, kMsgCreateDateMissing, false};
const PAIRRULE kModDateRule = {
    N_ModDate, "xmp:ModifyDate", PAIRKIND::Date, kMsgModifyDateDiffers, kMsgModifyDateMissing,
    false};

// The XMP side of a text pair: a Lang Alt's x-default item (else its first), a Seq's items
// merged into its first, a literal itself.
const char* pair_xmp_text(XMPDOC& xmp, const PAIRRULE& rule) {
  // Info holds the authors in one string, so the items are joined before the comparison. This can
  // change the packet even if the texts turn out equal.
  if (rule.kind == PAIRKIND::Seq) {
    if (XMPTRIPLE* t = xmp_find(xmp, kXmpAbout, xmp_pool(xmp, rule.property)))
      xmp_merged_value(xmp, t);
  }
  return xmp_property_text(xmp, rule.property);
}

// The XMP side takes the Info text.
void set_pair_xmp(XMPDOC& xmp, const PAIRRULE& rule, const char* text) {
  const char* property = xmp_pool(xmp, rule.property);
  switch (rule.kind) {
  case PAIRKIND::LangAlt:
    xmp_set_shown_text(xmp, property, text);
    return;
  case PAIRKIND::Seq: {
    // After the merge an array holds one item: that item changes.
    XMPTRIPLE* t = xmp_find(xmp, kXmpAbout, property);
    XMPTRIPLE* item = t ? xmp_first_value(xmp, t) : nullptr;
    if (item && item != t && !xmp_is_node(xmp, *item)) {
      const char* o = xmp_pool(xmp, text);
      // This writes the statement directly instead of through xmp_put_triple, so the change has to
      // be counted here.
      if (item->object != o) {
        item->object = o;
        ++xmp.changes;
      }
      return;
    }
    xmp_set_seq(xmp, property, text, xmp.names.rdf_Seq);
    return;
  }
  default:
    put_text(xmp, rule.property, text);
  }
}

void add_pair_xmp(XMPDOC& xmp, const PAIRRULE& rule, const char* text) {
  const char* property = xmp_pool(xmp, rule.property);
  if (rule.kind == PAIRKIND::LangAlt)
    xmp_set_lang_alt(xmp, property, text);
  else if (rule.kind == PAIRKIND::Seq)
    xmp_set_seq(xmp, property, text, xmp.names.rdf_Seq);
  else
    put_text(xmp, rule.property, text);
}

bool adds_missing(const XMPDOC& xmp, const PAIRRULE& rule) {
  // For PDF/X-1a and PDF/X-3 a missing title, creator tool, producer or date is passed over:
  // nothing is added and nothing reported.
  return rule.added_for_pdfx1 || !targets_of(xmp)->pdfx1a_or_x3;
}

// One text entry of Info against its property: a difference makes the XMP value the Info text,
// or (an Info entry that is no text string) the Info entry the XMP value.
void match_info_text(XMPDOC& xmp, PDFVALUE& info, const PAIRRULE& rule) {
  const char* text = info_text(xmp, info, key_name(rule.key));
  // A null text leaves both sides alone. kInfoNotText is a marker compared by address, not a text
  // to copy: with it the XMP value goes into Info, if there is one. Otherwise Info wins: with the
  // Title Report and the dc:title Draft, the packet ends up with Report.
  if (!text) return;
  const char* current = pair_xmp_text(xmp, rule);
  if (!current) {
    if (text == kInfoNotText || !adds_missing(xmp, rule)) return;
    xmp_report(xmp, kMsgFixable, rule.missing);
    add_pair_xmp(xmp, rule, text);
    return;
  }
  if (text != kInfoNotText && std::strcmp(current, text) == 0) return;
  xmp_report(xmp, kMsgFixable, rule.differs, current, text);
  if (text == kInfoNotText)
    xmp_text_to_info(xmp, info, key_name(rule.key), rule.property);
  else
    set_pair_xmp(xmp, rule, text);
}

bool parse_date_key(XMPDATE& date, const char* text, bool pdf) {
  if (!text) return false;
  return pdf ? parse_pdf_date(date, text, false) : parse_xmp_date(date, text, false);
}

// One date entry of Info against its property, compared as instants.
void match_info_date(XMPDOC& xmp, PDFVALUE& info, const PAIRRULE& rule) {
  // The text is still a PDF date here, whatever the function name suggests: format_xmp_date and
  // parse_date_key both read it as one.
  const char* date = info_date_to_xmp(xmp, info, key_name(rule.key));
  if (!date) return;
  const char* as_xmp = format_xmp_date(xmp, date, false);
  // An Info date that cannot be parsed changes nothing in the packet.
  if (!*as_xmp) return;
  const char* current = xmp_property_text(xmp, rule.property);
  if (!current) {
    if (!adds_missing(xmp, rule)) return;
    xmp_report(xmp, kMsgFixable, rule.missing);
    put_text(xmp, rule.property, as_xmp);
    return;
  }
  XMPDATE a, b;
  // Different spellings of one instant are left alone: D:20240315120000+01'00' matches
  // 2024-03-15T11:00:00Z. An XMP date that does not parse counts as different and is replaced.
  if (parse_date_key(a, current, false) && parse_date_key(b, date, true) && same_instant(a, b))
    return;
  xmp_report(xmp, kMsgFixable, rule.differs, current, date);
  put_text(xmp, rule.property, as_xmp);
}

// An xmp:MetadataDate older than the Info ModDate takes the Info date.
void match_metadata_date(XMPDOC& xmp, PDFVALUE& info) {
  const char* mod = info_date_to_xmp(xmp, info, key_name(N_ModDate));
  const char* meta = xmp_property_text(xmp, "xmp:MetadataDate");
  XMPDATE m, d;
  if (!mod || !meta || !parse_date_key(m, meta, false) || !parse_date_key(d, mod, true)) return;
  if (m.key >= d.key) return;
  const char* as_xmp = format_xmp_date(xmp, mod, false);
  if (!*as_xmp) return;
  xmp_report(xmp, kMsgFixable, kMsgMetadataDateOlder, meta, mod);
  put_text(xmp, "xmp:MetadataDate", as_xmp);
}

void match_info_title(XMPDOC& xmp, PDFVALUE& info) { match_info_text(xmp, info, kTitleRule); }

// CreationDate and ModDate matched when Info has them, else set to now (PDF/X).
void match_or_stamp_dates(XMPDOC& xmp, PDFVALUE& info) {
  if (has_key(info, N_CreationDate)) {
    match_info_date(xmp, info, kCreationDateRule);
  } else {
    xmp_report(xmp, kMsgFixable, kMsgNoInfoCreationDate);
    set_info_date_now(xmp, info, key_name(N_CreationDate));
  }
  if (has_key(info, N_ModDate)) {
    match_info_date(xmp, info, kModDateRule);
  } else {
    xmp_report(xmp, kMsgFixable, kMsgNoInfoModDate);
    set_info_date_now(xmp, info, key_name(N_ModDate));
  }
}

// With the debug bit a missing dc:title becomes "No Title"; still none is an error.
void require_title(XMPDOC& xmp) {
  if (!xmp_has_title(xmp) && debug_bit(kDebugDefaultTitle))
    xmp_set_lang_alt(xmp, xmp.names.dc_title, "No Title");
  if (!xmp_has_title(xmp)) xmp_report(xmp, kMsgError, kMsgNoTitle);
}

void set_info_text(PDFVALUE& info, BUILTIN_NAME key, const char* text) {
  dict_put(info, key, utf8_to_pdf_text(text));
}

// The Info version of PDF/X-1a and PDF/X-3 (always "...:2003" afterwards).
void fix_pdfx_info_version(XMPDOC& xmp, PDFVALUE& info, bool pdfx3) {
  const char* version = info_text(xmp, info, key_name(N_GTS_PDFXVersion));
  if (version && version != kInfoNotText) log_stated(xmp, "Stated conformance level: %s", version);
  const char* wanted = pdfx3 ? "PDF/X-3:2003" : "PDF/X-1a:2003";
  // The messages depend on the stated version, the result does not. PDF/X-3:2002 is raised to 2003
  // without a message when PDF/X-3 is wanted, and so is PDF/X-1:2001 for PDF/X-1a if its
  // conformance entry says PDF/X-1a:2001. A stated PDF/X-1a:2001 is reported, then replaced as
  // well.
  if (!version) {
    xmp_report(xmp, kMsgFixable, kMsgNoPdfxVersion);
  } else if (same(version, wanted)) {
  } else if (pdfx3) {
    if (!same(version, "PDF/X-3:2002")) xmp_report(xmp, kMsgFixable, kMsgBadPdfx3Version, version);
  } else if (same(version, "PDF/X-1:2001")) {
    const char* conformance = info_text(xmp, info, key_name(N_GTS_PDFXConformance));
    if (!conformance)
      xmp_report(xmp, kMsgFixable, kMsgPdfx1NoConformance);
    else if (!same(conformance, "PDF/X-1a:2001"))
      xmp_report(xmp, kMsgFixable, kMsgBadPdfx1Conformance, conformance);
  } else {
    xmp_report(xmp, kMsgFixable, kMsgBadPdfx1aVersion, version);
  }
  if (!same(version, wanted)) set_info_text(info, N_GTS_PDFXVersion, wanted);
  put_text(xmp, "pdfxid:GTS_PDFXVersion", wanted);
  describe(xmp, "pdfxid", "PDF/X ID schema", "GTS_PDFXVersion", "Text", "PDF/X version");
  // The entry goes only now, since the check of PDF/X-1:2001 above still needs it.
  dict_remove(info, N_GTS_PDFXConformance);
}

void describe_trapped(XMPDOC& xmp) {
  describe(xmp, "pdf", "PDF schema", "Trapped", "Text", "Trapped");
}

const char* info_trapped(XMPDOC& xmp, PDFVALUE* info) {
  return has_info(info) ? info_name_text(xmp, *info, key_name(N_Trapped)) : nullptr;
}

// The version the packet states for the property: logged, then set to the expected one;
// missing_code or differs_code when it was missing or another.
void expect_version(XMPDOC& xmp, const char* property, const char* expected, int32_t missing_code,
                    int32_t differs_code, const char* log_format) {
  const char* stated = top_text(xmp, property);
  // The statement itself is looked up, since a node value also gives a null text: it counts as
  // differing, not as missing.
  if (!xmp_find(xmp, kXmpAbout, xmp_pool(xmp, property))) {
    xmp_report(xmp, kMsgFixable, missing_code);
  } else {
    log_stated(xmp, log_format, stated ? stated : "");
    if (!same(stated, expected)) xmp_report(xmp, kMsgFixable, differs_code, stated);
  }
  put_text(xmp, property, expected);
}

Value make_info_dictionary(PDFDOC& doc) {
  Value dict;
  new_dict_value(dict, 8);
  Value ref = add_new_object(doc, dict);
  // The trailer has to be a dictionary, which update_xmp_identification checks before the call.
  dict_put(doc.xref->trailer, N_Info, ref);
  return info_dictionary(doc);
}

// PDF 2.0: Info entries that the target does not allow are offered to the fix gate and
// removed; an Info left empty goes from the trailer.
void prune_pdf20_info(PDFDOC& doc, PDFVALUE& info) {
  const TARGETFLAGS& t = doc.targets;
  // With Title, CreationDate and ModDate in Info, plain PDF 2.0 loses the Title, PDF/A-4 with a
  // catalog PieceInfo keeps ModDate alone, and PDF/A-4 without one loses all three and then Info
  // itself, provided the gate agrees each time.
  const bool piece_info = has_key(doc.catalog, N_PieceInfo);
  if (t.pdfa4 && !piece_info && !may_fix(doc, kMsgInfoWithoutPieceInfo)) return;
  PDFDICT* d = get_dict(info);
  if (!d) return;
  // The keys are collected first so that dict_remove cannot disturb the walk over the slots.
  std::vector<PDFNAME*> keys;
  for (int32_t i = 0; i < d->nslots; ++i)
    if (PDFNAME* k = d->slots[i].key) keys.push_back(k);
  for (PDFNAME* key : keys) {
    const bool creation = key == key_name(N_CreationDate);
    const bool mod = key == key_name(N_ModDate);
    if (!t.pdfa4 && (creation || mod)) continue;
    if (t.pdfa4 && mod && piece_info) continue;
    if (may_fix(doc, kMsgInfoEntryPdf20, key->text)) dict_remove(info, key);
  }
  if (d->count_entries() == 0) dict_remove(doc.xref->trailer, N_Info);
}

// The part digit and letter the target asks for (letter 0: none).
void expected_pdfa_id(const TARGETFLAGS& t, int32_t& part, int32_t& letter) {
  if (t.pdfa4) {
    part = 4;
    letter = t.pdfa4e ? 'E' : t.pdfa4f ? 'F' : 0;
    return;
  }
  // The order of the tests decides if several flags are set: part 3 goes before part 2, and level
  // A before U.
  part = t.pdfa3 ? 3 : t.pdfa2plus ? 2 : 1;
  letter = t.level_a ? 'A' : t.unicode ? 'U' : 'B';
}

void judge_stated_pdfa_id(PDFDOC& doc, int32_t recheck) {
  XMPDOC& x = doc.xmp;
  // Part 4 may stand without a letter. For parts 1 to 3 a missing or rejected letter makes the
  // whole identifier count as missing.
  if (x.stated_letter == 0 && x.stated_part != 4) {
    if (recheck)
      log_info(doc.log, "6-7-11-fail missing PDF/A identifier");
    else
      report_check_msg(doc, kMsgFixable, kMsgNoPdfaId);
    return;
  }
  char stated[3] = {char('0' + x.stated_part), 0, 0};
  // The array is zeroed, so the text ends after the digit if there is no letter: part 2 with B
  // gives 2B, part 4 alone gives 4.
  if (x.stated_letter != 0 && x.stated_letter != ' ') stated[1] = char(x.stated_letter);
  log_info(doc.log, "Stated conformance level: PDF/A-%s", stated);
  if (recheck) return;
  int32_t part = 0, letter = 0;
  expected_pdfa_id(doc.targets, part, letter);
  if (part != x.stated_part || letter != x.stated_letter)
    report_check_msg(doc, kMsgFixable, kMsgPdfaIdDiffers, stated);
}

// The packet wrapper is a PDF/A and PDF/E requirement: for the other targets a packet without
// one is only written again with it, not reported.
void report_but_wrapper(PDFDOC& doc, uint32_t flags, int32_t code, const char* text1,
                        const char* text2, const char* text3, const char* text4) {
  // This reports through report_check_msg, so it may replace that reporter only;
  // update_xmp_identification tests for it before the swap.
  if (code != kMsgRdfWrapperMissing) report_check_msg(doc, flags, code, text1, text2, text3, text4);
}

} // namespace

bool xmp_has_title(XMPDOC& xmp) {
  XMPTRIPLE* t = xmp_find(xmp, kXmpAbout, xmp.names.dc_title);
  const XMPTRIPLE* first = t ? xmp_first_value(xmp, t) : nullptr;
  // A title that is empty or whose first value is a node counts as missing.
  return first && !xmp_is_node(xmp, *first) && first->object && *first->object;
}

void check_pdfa_id(XMPDOC& xmp) {
  const XMPNAMES& n = xmp.names;
  xmp.stated_letter = 0;
  xmp.stated_part = 0;
  const char* conformance = nullptr;
  const char* rev = nullptr;
  for (int32_t i = 0; i < xmp.triple_count;) {
    const XMPTRIPLE t = xmp.triples.ptr[i];
    if (t.subject != kXmpAbout) {
      ++i;
      continue;
    }
    // A node has no text of its own; the empty value then fails the tests below.
    const char* value = xmp_is_node(xmp, t) ? "" : t.object;
    if (t.predicate == n.pdfaid_part) {
      if (value && value[0] >= '1' && value[0] <= '4' && value[1] == 0)
        xmp.stated_part = value[0] - '0';
      else
        xmp_report(xmp, kMsgFixApplied, kMsgBadPdfaPart, value);
    } else if (t.predicate == n.pdfaid_conformance) {
      // Kept for after the loop, because the valid letters depend on a part that may follow later
      // in the table.
      conformance = value;
    } else if (t.predicate == n.pdfaid_rev) {
      rev = value;
    }
    const int32_t count = xmp.triple_count;
    // If the check removed the statement, the next one has moved to index i, so i must not advance
    // or that one would be skipped.
    if (check_xmp_property(xmp, i) == 0 && xmp.triple_count < count) continue;
    ++i;
  }
  // The letters compare as the whole value, case sensitive.
  const char* letters = xmp.stated_part == 1   ? "AB"
                        : xmp.stated_part == 4 ? "EF"
                        : xmp.stated_part != 0 ? "ABU"
                                               : "";
  if (xmp.stated_part == 4) {
    if (!rev)
      xmp_report(xmp, kMsgFixable, kMsgNoPdfaRev);
    else if (!four_digits(rev))
      xmp_report(xmp, kMsgFixApplied, kMsgBadRev, rev);
  }
  // Without a valid part the conformance is neither judged nor stored.
  if (xmp.stated_part != 0 && conformance) {
    // The test for a first character has to come before strchr, which would also find the
    // terminating zero and accept an empty text.
    if (conformance[0] && conformance[1] == 0 && std::strchr(letters, conformance[0]))
      xmp.stated_letter = conformance[0];
    else
      xmp_report(xmp, kMsgFixApplied,
                 xmp.stated_part == 4 ? kMsgBadPdfa4Conformance : kMsgBadPdfaConformance,
                 conformance);
  }
  dedupe_xmp_array(xmp);
}

void add_pdfaid_schema_description(XMPDOC& xmp) {
  const char* node = add_extension_schema(xmp, "pdfaid", "PDF/A ID schema");
  if (!node) return;
  add_extension_property(xmp, node, "part", "Integer", "Part of PDF/A standard");
  add_extension_property(xmp, node, "conformance", "Text", "PDF/A conformance");
}

void xmp_set_pdfa_id(XMPDOC& xmp, const char* part, const char* conformance) {
  put_text(xmp, "pdfaid:part", part);
  // Null means the identifier has no letter, so one left in the packet is removed.
  if (conformance)
    put_text(xmp, "pdfaid:conformance", conformance);
  else
    xmp_remove_property(xmp, "pdfaid:conformance");
  // A revision belongs to part 4 only: one left from a part-4 packet would misstate the part.
  if (part[0] == '4')
    put_text(xmp, "pdfaid:rev", "2020");
  else if (xmp_find(xmp, kXmpAbout, xmp.names.pdfaid_rev))
    xmp_remove_property(xmp, "pdfaid:rev");
  // With both identifiers in the packet, the pdfaid schema is described too. update_pdfe_id holds
  // the counterpart of this test, so the order in which the two are set does not matter.
  if (xmp_find(xmp, kXmpAbout, xmp.names.pdfe_ISO_PDFEVersion)) add_pdfaid_schema_description(xmp);
  xmp.stated_part = part[0] >= '1' && part[0] <= '4' ? part[0] - '0' : 0;
  xmp.stated_letter = conformance ? conformance[0] : 0;
}

void check_info_xmp_pair(XMPDOC& xmp, PDFVALUE* info) {
  const TARGETFLAGS& t = *targets_of(xmp);
  // For PDF/A-4 nothing is matched; prune_pdf20_info can drop the Info entries instead.
  if (t.pdfa4 || !has_info(info)) return;
  for (const PAIRRULE* rule :
       {&kTitleRule, &kAuthorRule, &kSubjectRule, &kKeywordsRule, &kCreatorRule, &kProducerRule})
    match_info_text(xmp, *info, *rule);
  match_info_date(xmp, *info, kCreationDateRule);
  match_info_date(xmp, *info, kModDateRule);
  if (!xmp.doc || !is_pdf20_document(*xmp.doc)) match_metadata_date(xmp, *info);
}

void update_pdfx_id(XMPDOC& xmp, PDFVALUE& info, bool pdfx3) {
  const char* title = info_text(xmp, info, key_name(N_Title));
  if ((!title || !*title) && debug_bit(kDebugDefaultTitle)) {
    set_info_text(info, N_Title, "No Title");
    title = info_text(xmp, info, key_name(N_Title));
  }
  if (title && *title)
    match_info_title(xmp, info);
  else
    xmp_report(xmp, kMsgError, kMsgPdfxNoInfoTitle);
  match_info_text(xmp, info, kCreatorRule);
  match_info_text(xmp, info, kProducerRule);
  match_or_stamp_dates(xmp, info);
  fix_pdfx_info_version(xmp, info, pdfx3);

  const char* trapped = info_trapped(xmp, &info);
  // A value such as Unknown is not accepted either. Here Info leads and the packet follows it; in
  // check_trapped it is the other way round.
  if (!trapped || (!same(trapped, "True") && !same(trapped, "False"))) {
    xmp_report(xmp, kMsgFixable, trapped ? kMsgBadTrapped : kMsgNoTrapped, trapped);
    dict_put_name(info, N_Trapped, N_False);
    trapped = "False";
  }
  put_text(xmp, "pdf:Trapped", same(trapped, "True") ? "True" : "False");
  describe_trapped(xmp);
}

void check_trapped(XMPDOC& xmp, PDFVALUE* info) {
  const char* in_info = info_trapped(xmp, info);
  const XMPTRIPLE* t = xmp_find(xmp, kXmpAbout, xmp.names.pdf_Trapped);
  const char* stated = top_text(xmp, "pdf:Trapped");
  if (!t || (!same(stated, "True") && !same(stated, "False"))) {
    xmp_report(xmp, kMsgFixable, t ? kMsgBadXmpTrapped : kMsgNoXmpTrapped, stated);
    if (has_info(info)) dict_put_name(*info, N_Trapped, N_False);
    put_text(xmp, "pdf:Trapped", "False");
  } else if (has_info(info) && has_key(*info, N_Trapped) && !same(in_info, stated)) {
    // The packet wins, so a differing Info entry is removed rather than corrected; an Info without
    // the entry is accepted.
    xmp_report(xmp, kMsgFixApplied, kMsgInfoTrappedDiffers, stated, in_info);
    dict_remove(*info, N_Trapped);
  }
  describe_trapped(xmp);
}

void update_pdfx4_id(XMPDOC& xmp, PDFVALUE* info, const char* suffix) {
  // This comes first because it may fill dc:title from Info, which require_title then finds.
  check_info_xmp_pair(xmp, info);
  require_title(xmp);
  if (has_info(info)) match_or_stamp_dates(xmp, *info);
  const std::string expected = std::string("PDF/X-") + suffix;
  expect_version(xmp, "pdfxid:GTS_PDFXVersion", expected.c_str(), kMsgNoXmpPdfxVersion,
                 kMsgBadXmpPdfxVersion, "Stated conformance level: %s");
  describe(xmp, "pdfxid", "PDF/X ID schema", "GTS_PDFXVersion", "Text", "PDF/X version");
  if (has_info(info)) {
    const char* version = info_text(xmp, *info, key_name(N_GTS_PDFXVersion));
    // A matching version may stay in Info, but a conformance entry is removed whatever it says.
    if (version && !same(version, expected.c_str())) {
      xmp_report(xmp, kMsgFixApplied, kMsgInfoPdfxVersion, version);
      dict_remove(*info, N_GTS_PDFXVersion);
    }
    if (const char* conformance = info_text(xmp, *info, key_name(N_GTS_PDFXConformance))) {
      xmp_report(xmp, kMsgFixApplied, kMsgInfoPdfxConformance, conformance);
      dict_remove(*info, N_GTS_PDFXConformance);
    }
  }
  check_trapped(xmp, info);
  // This property and the two after it are filled only when absent; existing values are not judged
  // here.
  if (!xmp_find(xmp, kXmpAbout, xmp_pool(xmp, "xmpMM:DocumentID")) && xmp.doc) {
    xmp_report(xmp, kMsgFixable, kMsgNoDocumentId);
    char uuid[kUuidTextSize];
    file_id_uuid(*xmp.doc, uuid);
    put_text(xmp, "xmpMM:DocumentID", uuid);
  }
  if (!xmp_find(xmp, kXmpAbout, xmp_pool(xmp, "xmpMM:RenditionClass"))) {
    xmp_report(xmp, kMsgFixable, kMsgNoRenditionClass);
    put_text(xmp, "xmpMM:RenditionClass", "default");
  }
  if (!xmp_find(xmp, kXmpAbout, xmp_pool(xmp, "xmpMM:VersionID"))) {
    xmp_report(xmp, kMsgFixable, kMsgNoVersionId);
    put_text(xmp, "xmpMM:VersionID", "1");
  }
}

void update_pdfvt_id(XMPDOC& xmp, PDFVALUE* info, int n) {
  const char* suffix = "4";
  if (n == 2) {
    // The stated version has to be read before update_pdfx4_id overwrites it. PDF/VT-2 may rest on
    // PDF/X-5g or PDF/X-5pg, which are kept; anything else becomes PDF/X-4p.
    const char* x = top_text(xmp, "pdfxid:GTS_PDFXVersion");
    suffix = same(x, "PDF/X-5g") ? "5g" : same(x, "PDF/X-5pg") ? "5pg" : "4p";
  }
  update_pdfx4_id(xmp, info, suffix);
  expect_version(xmp, "pdfvtid:GTS_PDFVTVersion", n == 2 ? "PDF/VT-2" : "PDF/VT-1",
                 kMsgNoPdfvtVersion, kMsgBadPdfvtVersion, "Stated conformance level: %s");
  // Read after update_pdfx4_id, which may change xmp:ModifyDate. Without that property the
  // mismatch is reported but nothing is written.
  const char* modify = top_text(xmp, "xmp:ModifyDate");
  const char* vt_date = top_text(xmp, "pdfvtid:GTS_PDFVTModDate");
  if (!same(modify, vt_date)) {
    xmp_report(xmp, kMsgFixable, kMsgPdfvtModDate, vt_date, modify);
    if (modify) put_text(xmp, "pdfvtid:GTS_PDFVTModDate", modify);
  }
  const char* node = add_extension_schema(xmp, "pdfvtid", "PDF/X ID schema");
  if (node) {
    add_extension_property(xmp, node, "GTS_PDFVTVersion", "Text", "PDF/VT version");
    add_extension_property(xmp, node, "GTS_PDFVTModDate", "Date", "PDF/VT modification date");
  }
}

void update_pdfe_id(XMPDOC& xmp, PDFVALUE* info) {
  check_info_xmp_pair(xmp, info);
  expect_version(xmp, "pdfe:ISO_PDFEVersion", "PDF/E-1", kMsgNoPdfeVersion, kMsgBadPdfeVersion,
                 "Stated conformance level: %s");
  describe(xmp, "pdfe", "PDF/E ID schema", "ISO_PDFEVersion", "Text", "PDF/E version ID");
  if (has_info(info)) {
    const char* version = info_text(xmp, *info, key_name(N_ISO_PDFEVersion));
    if (version && !same(version, "PDF/E-1")) {
      xmp_report(xmp, kMsgFixApplied, kMsgInfoPdfeVersion, version);
      dict_remove(*info, N_ISO_PDFEVersion);
    }
  }
  if (xmp_find(xmp, kXmpAbout, xmp.names.pdfaid_part)) add_pdfaid_schema_description(xmp);
}

// Info is not consulted: the title has to be in the packet already, and the version is kept there
// alone.
void update_pdfua_id(XMPDOC& xmp, PDFVALUE*) {
  require_title(xmp);
  expect_version(xmp, "pdfuaid:part", "1", kMsgNoPdfuaPart, kMsgBadPdfuaPart,
                 "Stated conformance level: PDF/UA-%s");
  describe(xmp, "pdfuaid", "PDF/UA ID schema", "part", "Integer", "Part of PDF/UA standard");
}

void update_pdfua2_id(XMPDOC& xmp, PDFVALUE*) {
  // check_xmp_value needs the table index, hence the walk. It stops at the first title, since the
  // check may change the table.
  for (int32_t i = 0; i < xmp.triple_count; ++i) {
    const XMPTRIPLE& t = xmp.triples.ptr[i];
    if (t.subject == kXmpAbout && t.predicate == xmp.names.dc_title) {
      check_xmp_value(xmp, "Lang Alt", i);
      break;
    }
  }
  require_title(xmp);
  expect_version(xmp, "pdfuaid:part", "2", kMsgNoPdfuaPart, kMsgPdfua2Part,
                 "Stated conformance level: PDF/UA-%s");
  const char* rev = top_text(xmp, "pdfuaid:rev");
  if (!xmp_find(xmp, kXmpAbout, xmp_pool(xmp, "pdfuaid:rev"))) {
    xmp_report(xmp, kMsgFixable, kMsgNoPdfuaRev);
  } else {
    log_stated(xmp, "Stated revision: %s", rev ? rev : "");
    // The format decides the message alone: a stated 2023 is replaced by 2024 below without one.
    if (!four_digits(rev)) xmp_report(xmp, kMsgFixApplied, kMsgBadRev, rev);
  }
  put_text(xmp, "pdfuaid:part", "2");
  put_text(xmp, "pdfuaid:rev", "2024");
}

void update_xmp_identification(PDFDOC& doc, int32_t recheck) {
  XMPDOC& x = doc.xmp;
  const TARGETFLAGS& t = doc.targets;
  // Set before the packet is loaded, because read_extension_schemas and the type checks go by it.
  // PDF/A-4 is tested first, so it wins over the general pdfa flag.
  x.validation_mode = t.pdfa4 ? 4 : t.pdfe1 ? 2 : t.pdfa ? 1 : 0;
  const XMP_REPORTER reporter = x.reporter;
  // With the access flag the packet is handled silently; the title message of that branch goes to
  // report_check_msg directly.
  if (t.access) x.reporter = nullptr;
  const int32_t fixable_before = doc.fixable;
  if (x.validation_mode == 0 && x.reporter == report_check_msg) x.reporter = report_but_wrapper;
  load_xmp_metadata(doc, recheck);
  if (x.reporter == report_but_wrapper) x.reporter = reporter;
  // Taken after the load, so that errors found while reading the packet survive the reset for a
  // recheck further down.
  const int32_t errors_before = x.errors;
  check_pdfa_id(x);
  // Another encoding counts as a change for every target, but is reported only with pdfa2plus.
  if (x.encoding != kXmpUtf8) {
    ++x.changes;
    if (t.pdfa2plus) xmp_report(x, kMsgFixable, kMsgMetadataNotUtf8);
  }
  Value info = info_dictionary(doc);
  // The pointer leads into info, so info must outlive the branches, and the pointer has to be
  // taken again after info is assigned.
  PDFVALUE* info_ptr = info.type() == PDF_DICT ? &info.get() : nullptr;
  bool accessibility_branch = false;
  // The branches exclude each other in this order: with pdfa1 and pdfx4 both set and an Info
  // present, only the pairs are matched. PDF/A-1 without Info falls through to the later tests.
  if (t.pdfa1 && info_ptr) {
    check_info_xmp_pair(x, info_ptr);
  } else if (t.pdfua1) {
    update_pdfua_id(x, info_ptr);
  } else if (t.pdfua2) {
    update_pdfua2_id(x, info_ptr);
  } else if (t.access) {
    if (!xmp_has_title(x)) report_check_msg(doc, kMsgError, kMsgNoTitle);
    x.errors = 0;
    accessibility_branch = true;
  } else if (t.pdfx1a_or_x3) {
    if (!info_ptr && doc.xref && doc.xref->trailer.type == PDF_DICT) {
      info = make_info_dictionary(doc);
      info_ptr = info.type() == PDF_DICT ? &info.get() : nullptr;
    }
    if (info_ptr) update_pdfx_id(x, *info_ptr, t.pdfx3 != 0);
  } else if (t.pdfx4 || t.pdfx4p || t.pdfx5g || t.pdfx5pg) {
    update_pdfx4_id(x, info_ptr, t.pdfx4 ? "4" : t.pdfx4p ? "4p" : t.pdfx5g ? "5g" : "5pg");
  } else if (t.pdfvt1 || t.pdfvt2) {
    update_pdfvt_id(x, info_ptr, t.pdfvt2 ? 2 : 1);
  } else if (t.pdfe1) {
    update_pdfe_id(x, info_ptr);
  } else if (is_pdf20_document(doc)) {
    // For targets other than PDF/A-4 the pairs are matched before the pruning, so that Info texts
    // can reach the packet before their entries are removed.
    check_info_xmp_pair(x, info_ptr);
    if (info_ptr) prune_pdf20_info(doc, *info_ptr);
  }
  if (!accessibility_branch) {
    // The packet was changed, so the errors counted since errors_before belong to its old state;
    // the count is put back and the identifiers are judged again.
    if (recheck && x.changes != 0) {
      x.errors = errors_before;
      check_pdfa_id(x);
    }
    if (t.pdfa) judge_stated_pdfa_id(doc, recheck);
  }
  // Neither a recheck nor the accessibility branch may add to the count of fixable problems.
  if (recheck || accessibility_branch) doc.fixable = fixable_before;
  x.reporter = reporter;
}

} // namespace varnel
