/*
 * Exercises the code that checks, repairs and creates the OutputIntents array of a PDF catalog,
 * along with the colour state the document derives from it. Each test picks a conformance target
 * by number, plants intents written as PDF text, calls a function under test and reads the outcome
 * from the array, from doc().color and from the collected messages. Messages pile up across calls
 * and are compared as whole lists, so a test with several steps clears them in between. Steps
 * within one test share the same document, so a later step starts from whatever intent the earlier
 * one left in force.
 */
#include <gtest/gtest.h>

#include <functional>

#include "content/colorspace_check.h"
#include "content/icc_profile.h"
#include "content/output_intent.h"
#include "core/document.h"
#include "support/colour_fixture.h"
#include "support/support.h"

using namespace varnel;
using namespace colourtest;

namespace {

// Fixture that writes intents into the catalog and reads them back. The helpers go through doc()
// on every call, so they see an array that the code under test has replaced.
class OutputIntent : public ColourDoc {
protected:
  // The base set-up has to run first because the catalog is reached through doc(). The new catalog
  // holds nothing but /Type, so a test starts without any OutputIntents key.
  void SetUp() override {
    ColourDoc::SetUp();
    assign_value(doc().catalog, pdf("<< /Type /Catalog >>"));
  }
  // An output-intent object with the subtype and an embedded profile object.
  int32_t intent(const char* s, int32_t profile) {
    // In this text notation /@N is a reference to object N, so several intents can share one
    // profile object. The subtype is passed without its slash.
    return add(std::string("<< /Type /OutputIntent /S /") + s +
               " /OutputConditionIdentifier (x) /DestOutputProfile /@" + std::to_string(profile) +
               " >>");
  }
  // Replaces the whole array, with references as entries. An empty list writes an empty array,
  // which is not the same as a missing key: intents() then has length 0 rather than type PDF_NULL.
  void set_intents(const std::vector<int32_t>& objs) {
    std::string text = "[";
    for (int32_t o : objs)
      text += " /@" + std::to_string(o);
    dict_put(doc().catalog, N_OutputIntents, pdf(text + "]"));
  }
  Value intents() { return dict_get(doc().catalog, N_OutputIntents); }
  // Resolves the entry, so direct dictionaries and references read alike. Tests that care which of
  // the two is stored call array_get instead.
  Value intent_at(int i) {
    Value oi = array_get(intents(), i);
    resolve_ref(oi);
    return oi;
  }
  int32_t subtype_at(int i) { return name_id(dict_get(intent_at(i), N_S)); }
  const std::string rgb_ = system_profile("sRGB.icc");
  const std::string cmyk_ = system_profile("ghostscript/default_cmyk.icc");
  const std::string gray_ = system_profile("Gray.icc");
};

// Two intents go in and one comes out: make_output_intent replaces the array rather than adding to
// it.
TEST_F(OutputIntent, MadeIntentReplacesTheArray) {
  target(0x05);
  const int32_t p = add_profile(cmyk_, 4);
  set_intents({intent("GTS_PDFX", p), intent("GTS_PDFA1", p)});
  make_output_intent(doc(), rgb_.c_str(), 3, N_GTS_PDFA1);
  ASSERT_EQ(value_length(intents()), 1);
  Value oi = intent_at(0);
  const char* keys[] = {
      "Type", "S", "OutputCondition", "OutputConditionIdentifier", "Info", "DestOutputProfile"};
  // Reads the slots by position instead of looking keys up, which pins the order of the entries as
  // well as their presence.
  for (int i = 0; i < 6; ++i)
    EXPECT_STREQ(oi->u.dict->slots[i].key->text, keys[i]);
  EXPECT_EQ(subtype_at(0), N_GTS_PDFA1);
  Value a = dict_get(oi, N_OutputCondition), b = dict_get(oi, N_Info);
  EXPECT_TRUE(values_equal(a, b));
  // Built from the stored length, so the trailing space has to be there too.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a->u.string->data), a->u.string->length),
            "lcms generated ");
  EXPECT_EQ(doc().color.intent_components, 3);

  // A missing file changes nothing.
  clear_messages();
  // Nothing is ever written under this name, so opening the profile has to fail.
  const std::string missing = vtest::temp_dir() + "/gone.icc";
  make_output_intent(doc(), missing.c_str(), 3, N_GTS_PDFA1);
  EXPECT_EQ(codes(), std::vector<int32_t>{34});
  EXPECT_EQ(messages[0].text1, missing);
  EXPECT_EQ(value_length(intents()), 1);
}

TEST_F(OutputIntent, EnsureReusesAnRgbIntent) {
  target(0x05);
  // Slot 0 holds the path of the RGB profile and slot 1, used by the PDF/X tests, that of the CMYK
  // one.
  profile_paths[0] = rgb_;
  const int32_t pc = add_profile(cmyk_, 4), pr = add_profile(rgb_, 3);
  const int32_t xc = intent("GTS_PDFX", pc), xr = intent("GTS_PDFX", pr);
  // The CMYK intent comes first, so a search that simply took the first entry would be caught.
  set_intents({xc, xr});
  ensure_output_intent(doc(), N_GTS_PDFA1);
  ASSERT_EQ(value_length(intents()), 3);
  // Comparing object numbers shows that the old entry stayed where it was and the new one was
  // appended at index 2.
  EXPECT_EQ(array_get(intents(), 1)->u.ref.num, xr);
  EXPECT_EQ(subtype_at(2), N_GTS_PDFA1);
  // The new intent points at the profile object already in the document, not at a second copy of
  // it.
  EXPECT_EQ(dict_get(intent_at(2), N_DestOutputProfile)->u.ref.num, pr);
  EXPECT_EQ(doc().color.intent_components, 3);

  // Only a CMYK intent: a new one from the host's RGB profile.
  set_intents({xc});
  ensure_output_intent(doc(), N_GTS_PDFA1);
  // Length 1 means the CMYK intent was replaced, whereas the reuse above kept the old entries and
  // went from 2 to 3.
  ASSERT_EQ(value_length(intents()), 1);
  EXPECT_EQ(subtype_at(0), N_GTS_PDFA1);
  EXPECT_EQ(doc().color.intent_components, 3);

  // No host profile: 34 without text, nothing changes, the intent in force stays.
  profile_paths.clear();
  set_intents({xc});
  // Plants a CMYK intent as the one in force, so that a failed call which cleared or changed it
  // would show.
  doc().color.intent_components = 4;
  assign_value(doc().color.intent_profile, ref(pc));
  clear_messages();
  ensure_output_intent(doc(), N_GTS_PDFA1);
  EXPECT_EQ(codes(), std::vector<int32_t>{34});
  EXPECT_EQ(messages[0].text1, "");
  EXPECT_EQ(value_length(intents()), 1);
  EXPECT_EQ(doc().color.intent_components, 4);
  EXPECT_EQ(doc().color.intent_profile.u.ref.num, pc);
}

TEST_F(OutputIntent, FindingACmykIntentKeepsTheChosenOne) {
  target(0x05);
  const int32_t pg = add_profile(gray_, 1), pc = add_profile(cmyk_, 4);
  set_intents({intent("GTS_PDFA1", pg), intent("GTS_PDFX", pc)});
  EXPECT_EQ(validate_icc_profile(doc(), ref(pg)), 1);
  doc().color.intent_components = 1;
  // The match is the second entry. The search must reach it and still leave the gray profile and
  // its count of 1 in force.
  EXPECT_EQ(find_cmyk_output_intent(doc()), 1);
  EXPECT_EQ(doc().color.intent_components, 1);
  EXPECT_EQ(doc().color.intent_profile.u.ref.num, pg);
  // Cloning installs the CMYK copy: that intent is then in force.
  clone_output_intent(doc(), N_GTS_PDFA1);
  // The two original entries plus the clone; the count in force moves from 1 to 4.
  ASSERT_EQ(value_length(intents()), 3);
  EXPECT_EQ(subtype_at(2), N_GTS_PDFA1);
  EXPECT_EQ(doc().color.intent_components, 4);
}

// The PDF/X intent has a CMYK profile and the PDF/A one an RGB profile. The RGB profile wins, and
// the PDF/X entry is rebuilt around it.
TEST_F(OutputIntent, DifferingProfilesRebuildTheArray) {
  target(0x05);
  const int32_t p1 = add_profile(cmyk_, 4), p2 = add_profile(rgb_, 3);
  const int32_t x = intent("GTS_PDFX", p1), a = intent("GTS_PDFA1", p2);
  set_intents({x, a});
  check_output_intents(doc());
  EXPECT_EQ(codes(), std::vector<int32_t>{126});
  EXPECT_EQ(doc().color.intent_components, 3);
  EXPECT_EQ(doc().color.doc_intent_components, 3);
  ASSERT_EQ(value_length(intents()), 2);
  // Not read through intent_at, since resolving would hide whether the entry is a dictionary or a
  // reference.
  Value first = array_get(intents(), 0);
  EXPECT_EQ(first->type, PDF_DICT); // a direct copy of the chosen intent
  EXPECT_EQ(name_id(dict_get(first, N_S)), N_GTS_PDFX);
  // The entry keeps its GTS_PDFX subtype but now names p2 where it used to name p1.
  EXPECT_EQ(dict_get(first, N_DestOutputProfile)->u.ref.num, p2);
  EXPECT_EQ(array_get(intents(), 1)->u.ref.num, a);

  // Two intents with one profile object do not differ.
  clear_messages();
  // The intents are separate objects, so it is the shared profile that keeps the check quiet.
  set_intents({intent("GTS_PDFX", p2), intent("GTS_PDFA1", p2)});
  check_output_intents(doc());
  EXPECT_TRUE(messages.empty());
}

TEST_F(OutputIntent, RejectedChosenProfileRemovesTheIntents) {
  target(0x00);
  const int32_t v4 = add_profile(system_profile("ghostscript/ps_cmyk.icc"), 4);
  set_intents({intent("GTS_PDFA1", v4)});
  check_output_intents(doc());
  EXPECT_EQ(codes(), std::vector<int32_t>{178});
  // The key itself is gone; an empty array would not pass here.
  EXPECT_EQ(intents()->type, PDF_NULL);
  EXPECT_EQ(doc().color.intent_components, 0);
}

TEST_F(OutputIntent, RegisteredCharacterisationUnderPdfX1a) {
  target(0x12);
  // Starts with the big-endian UTF-16 byte order mark; each character then gets a zero high byte,
  // so 'h' becomes 00 68. The zero is built with an explicit length because a "\0" literal would
  // append nothing.
  std::string utf16 = "\xFE\xFF";
  for (char ch : std::string("http://www.color.org"))
    utf16 += std::string(1, '\0') + ch;
  // The plain and the UTF-16 spelling must both be recognised, while a single trailing slash is
  // enough to make the name unknown.
  struct {
    std::string registry;
    int32_t components;
  } cases[] = {{"(http://www.color.org)", 20},
               {"<" + vtest::to_hex(utf16) + ">", 20},
               {"(http://www.color.org/)", 0}};
  for (const auto& c : cases) {
    // Without this reset the 20 from the previous row could hide a failure in the row that expects
    // 0.
    doc().color.intent_components = 0;
    const int32_t oi = add("<< /Type /OutputIntent /S /GTS_PDFX /OutputConditionIdentifier "
                           "(CGATS TR 001) /RegistryName " +
                           c.registry + " >>");
    set_intents({oi});
    check_output_intents(doc());
    EXPECT_EQ(doc().color.intent_components, c.components) << c.registry;
    clear_messages();
    fix_pdfx_output_intent(doc());
    // A recognised name satisfies the fix without an embedded profile; an unrecognised one makes
    // it report.
    EXPECT_EQ(messages.empty(), c.components == 20) << c.registry;
  }
}

TEST_F(OutputIntent, PdfXFixAddsAFullCmykIntent) {
  target(0x12);
  profile_paths[1] = cmyk_;
  fix_pdfx_output_intent(doc());
  EXPECT_EQ(codes(), std::vector<int32_t>{346});
  ASSERT_EQ(value_length(intents()), 1);
  EXPECT_EQ(subtype_at(0), N_GTS_PDFX);
  EXPECT_EQ(doc().color.intent_components, 4);
  clear_messages();
  // The second run finds the intent added by the first and must stay silent.
  fix_pdfx_output_intent(doc());
  EXPECT_TRUE(messages.empty());

  // An RGB intent is replaced (345).
  const int32_t pr = add_profile(rgb_, 3);
  set_intents({intent("GTS_PDFX", pr)});
  // The count is still 4 from the first half, so the document has to take up the RGB intent before
  // the fix is tried.
  check_output_intents(doc());
  clear_messages();
  fix_pdfx_output_intent(doc());
  EXPECT_EQ(codes(), std::vector<int32_t>{345});
  EXPECT_EQ(doc().color.intent_components, 4);
}

TEST_F(OutputIntent, PdfX4pIntentsReferenceTheirProfile) {
  target(0x42);
  profile_paths[1] = cmyk_;
  // This setting decides whether a profile reference can be built; it is taken back with nullptr
  // below.
  set_icc_profile_url("https://profiles.example/cmyk.icc");
  fix_pdfx_output_intent(doc());
  EXPECT_EQ(codes(), std::vector<int32_t>{346});
  Value oi = intent_at(0);
  EXPECT_EQ(dict_get(oi, N_DestOutputProfile)->type, PDF_NULL);
  EXPECT_EQ(dict_get(oi, N_DestOutputProfileRef)->type, PDF_REF);
  EXPECT_EQ(doc().color.intent_components, 4);
  clear_messages();
  // The intent just generated has to pass the reference check without a message.
  check_output_intents_ref(doc());
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(doc().color.intent_components, 4);

  // Without a URL no reference is built and the missing reference is an error.
  set_icc_profile_url(nullptr);
  set_intents({});
  doc().color.intent_components = 0;
  clear_messages();
  fix_pdfx_output_intent(doc());
  // The order matters: 346 comes first, then 368, which carries the error flag, and the array
  // stays empty.
  EXPECT_EQ(codes(), (std::vector<int32_t>{346, 368}));
  EXPECT_EQ(messages[1].flags, kMsgError);
  EXPECT_EQ(value_length(intents()), 0);
}

TEST_F(OutputIntent, ProfileReferenceFaults) {
  target(0x42);
  // Leaves out /ProfileCS so that a row can supply a valid value, a wrong one or none.
  const std::string good = "/ProfileName (P) /CheckSum <00112233445566778899AABBCCDDEEFF> "
                           "/ICCVersion <02100000> /URLs [<< /F (u) >>]";
  // A message does not imply removal: the row without /ProfileCS reports 372 and keeps its
  // reference. In the last row three /URLs entries lead to a single 375.
  struct {
    std::string dict;
    std::vector<int32_t> codes;
    bool kept;
  } cases[] = {
      {"<< " + good + " /ProfileCS (CMYK) >>", {}, true},
      {"<< " + good + " >>", {372}, true},
      {"<< " + good + " /ProfileCS (Lab ) >>", {373}, false},
      {"<< /ProfileCS (RGB ) /CheckSum <00> /ICCVersion <0210> /URLs [] >>",
       {369, 370, 371, 374},
       false},
      {"<< " + good + " /ProfileCS (GRAY) /URLs [5 << /F (u) /Unix (x) >> << /F 3 >>] >>",
       {375},
       false},
  };
  for (const auto& c : cases) {
    clear_messages();
    const int32_t oi =
        add("<< /Type /OutputIntent /S /GTS_PDFX /DestOutputProfileRef " + c.dict + " >>");
    set_intents({oi});
    check_output_intents_ref(doc());
    EXPECT_EQ(codes(), c.codes) << c.dict;
    EXPECT_EQ(dict_get(ref(oi), N_DestOutputProfileRef)->type != PDF_NULL, c.kept) << c.dict;
  }
  // An embedded profile is removed through the fix gate.
  clear_messages();
  const int32_t p = add_profile(cmyk_, 4);
  const int32_t oi = add("<< /S /GTS_PDFX /DestOutputProfile /@" + std::to_string(p) +
                         " /DestOutputProfileRef << " + good + " /ProfileCS (CMYK) >> >>");
  set_intents({oi});
  check_output_intents_ref(doc());
  EXPECT_EQ(codes(), std::vector<int32_t>{367});
  EXPECT_EQ(messages[0].flags, kMsgFixApplied);
  EXPECT_EQ(dict_get(ref(oi), N_DestOutputProfile)->type, PDF_NULL);
}

TEST_F(OutputIntent, PdfADecisionPass) {
  // Only the RGB path is set in this test, so a CMYK intent can come only from the document
  // itself.
  target(0x05);
  profile_paths[0] = rgb_;
  // No intent, only a colour operator set DeviceRGB: no use.
  doc().color.rgb_usage = CSROLE_COLOR_OPERATOR;
  check_pdfa_output_intent(doc());
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(intents()->type, PDF_NULL);
  // Under PDF/E the same use counts.
  target(0x57);
  doc().color.rgb_usage = CSROLE_COLOR_OPERATOR;
  check_pdfe_output_intent(doc());
  EXPECT_EQ(codes(), std::vector<int32_t>{125});
  EXPECT_EQ(subtype_at(0), N_ISO_PDFE1);
  EXPECT_EQ(doc().color.intent_components, 3);

  // A CMYK intent and RGB painting: 151 and an RGB intent beside it.
  target(0x05);
  clear_messages();
  const int32_t pc = add_profile(cmyk_, 4);
  set_intents({intent("GTS_PDFA1", pc)});
  check_output_intents(doc());
  // The usage flags are set by hand, so the decision is tested without interpreting a page.
  doc().color.rgb_usage = CSROLE_PAINT;
  doc().color.cmyk_usage = 0;
  check_pdfa_output_intent(doc());
  EXPECT_EQ(codes(), std::vector<int32_t>{151});
  EXPECT_EQ(doc().color.intent_components, 3);

  // No intent, CMYK painting, a CMYK intent of another subtype: cloned.
  clear_messages();
  set_intents({intent("GTS_PDFX", pc)});
  doc().color.intent_components = 0;
  doc().color.rgb_usage = 0;
  doc().color.cmyk_usage = CSROLE_PAINT;
  check_pdfa_output_intent(doc());
  EXPECT_EQ(codes(), std::vector<int32_t>{125});
  // The GTS_PDFX intent stays at index 0 and its PDF/A clone follows at index 1.
  ASSERT_EQ(value_length(intents()), 2);
  EXPECT_EQ(subtype_at(1), N_GTS_PDFA1);
  EXPECT_EQ(doc().color.intent_components, 4);
}

TEST_F(OutputIntent, PdfA4RulesOnProfileReuse) {
  target(0x80);
  const int32_t p = add_profile(cmyk_, 4);
  set_intents({intent("GTS_PDFA1", p)});
  check_output_intents(doc());
  // The profile reuse checks below need this identity of the intent's CMYK profile, so the test
  // stops if it was not recorded.
  ASSERT_EQ(doc().color.intent_cmyk_identity.type, PDF_DICT);
  const std::string bytes = vtest::read_file(cmyk_);
  // The same bytes in a new stream object: the match must come from the content, not from the
  // object number.
  const int32_t same = add_stream("<< /N 4 >>", bytes);
  std::string changed = bytes;
  // One altered byte, with /N still 4, shows that the component count alone does not make a match.
  // The profile has to be longer than 1000 bytes.
  changed[1000] ^= 0x55;
  const int32_t other = add_stream("<< /N 4 >>", changed);
  const int32_t rgb = add_profile(rgb_, 3);
  struct {
    int32_t stream;
    bool reports;
  } cases[] = {{same, true}, {other, false}, {rgb, false}};
  for (const auto& c : cases) {
    clear_messages();
    check(pdf("[/ICCBased /@" + std::to_string(c.stream) + "]"), CSROLE_PAINT);
    EXPECT_EQ(has_code(477), c.reports) << c.stream;
  }
  // A page group alone is not checked for reuse.
  clear_messages();
  check(pdf("[/ICCBased /@" + std::to_string(same) + "]"), CSROLE_PAGE_GROUP);
  EXPECT_FALSE(has_code(477));
  // Inside a group with that profile, the group's profile counts too.
  PDFVALUE page =
      pdf("<< /Group << /CS [/ICCBased /@" + std::to_string(other) + "] >> >>").release();
  push_group_colorspace(doc(), page);
  clear_messages();
  check(pdf("[/ICCBased /@" + std::to_string(other) + "]"), CSROLE_PAINT);
  // The same stream raised no 477 in the table above; only the surrounding group makes it count.
  EXPECT_TRUE(has_code(477));
  // Takes the group off again so that it cannot influence the steps that follow.
  pop_group_colorspaces(doc(), 0);
  // Without /N the reuse rule cannot tell: TYPECHECK.
  const int32_t no_n = add_stream("<< >>", bytes);
  bool threw = false;
  try {
    // Caught by hand rather than with a throw macro because the error code, 9, is checked as well.
    check_cmyk_profile_reuse(doc(), pdf("[/ICCBased /@" + std::to_string(no_n) + "]"));
  } catch (const VarnelError& e) {
    threw = e.code == 9;
  }
  EXPECT_TRUE(threw);

  // A DestOutputProfileRef in a PDF/A-4 intent is removed through the fix gate.
  clear_messages();
  const int32_t oi = add("<< /S /GTS_PDFA1 /DestOutputProfile /@" + std::to_string(p) +
                         " /DestOutputProfileRef << >> >>");
  set_intents({oi});
  check_output_intents(doc());
  EXPECT_EQ(codes(), std::vector<int32_t>{471});
  EXPECT_EQ(dict_get(ref(oi), N_DestOutputProfileRef)->type, PDF_NULL);
}

} // namespace
