// The image rules: one-bit soft masks made stencil masks, soft masks where transparency is
// forbidden, alternates, OPI, interpolation and rendering intents, and the repairs of an inline
// image's dictionary written back into its content stream.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "check_fixture.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/open_document.h"
#include "core/resolve.h"
#include "pdfa/check_services.h"
#include "pdfa/image_xobject.h"
#include "support/fixture_writer.h"
#include "support/support.h"
#include "support/value_builders.h"
#include "varnel.h"

using namespace varnel;
using checktest::check_text;
using checktest::entry_text;
using checktest::Host;
using checktest::one_page_file;

namespace {

using namespace checktest::modes;

// Image rules are exercised at three levels: smask_to_mask called directly on a parsed dictionary,
// a whole check of a one-page file held in memory, and SavePDFA followed by CheckPDFA on files on
// disk. Each level looks at two things where they apply, the messages gathered in Host's static
// store and the dictionary or content stream left behind. A Host is made before the checks whose
// messages are counted, so that counts from an earlier case do not leak in. Cases are rows of a
// table, and SCOPED_TRACE names the failing row.
TEST(ImageRules, SoftMaskToStencilMask) {
  const char* gray1 = "/Subtype /Image /BitsPerComponent 1 /ColorSpace /DeviceGray";
  const struct {
    std::string smask;
    const char* mask; // the /Mask afterwards, "" when the soft mask stays
  } cases[] = {
      {gray1, "<< /Subtype /Image /BitsPerComponent 1 /Decode [1 0] /ImageMask true >>"},
      {std::string(gray1) + " /Decode [0 1]",
       "<< /Subtype /Image /BitsPerComponent 1 /Decode [1 0] /ImageMask true >>"},
      {std::string(gray1) + " /Decode [1 0]",
       "<< /Subtype /Image /BitsPerComponent 1 /ImageMask true >>"},
      {std::string(gray1) + " /Decode [0.5 1]", ""},
      {std::string(gray1) + " /Decode [/One 0]", ""}, // not numbers: the soft mask stays
      {"/Subtype /Image /ColorSpace /DeviceGray",
       "<< /Subtype /Image /Decode [1 0] /ImageMask true >>"},
      {"/Subtype /Image /BitsPerComponent 8 /ColorSpace /DeviceGray", ""},
      {"/Subtype /Image /BitsPerComponent 1 /ColorSpace /DeviceRGB", ""},
      {"/Subtype /Image /BitsPerComponent 1 /ColorSpace /DeviceRGB /ImageMask true",
       "<< /Subtype /Image /BitsPerComponent 1 /ColorSpace /DeviceRGB /ImageMask true >>"},
      {"/Subtype /Form /BitsPerComponent 1 /ColorSpace /DeviceGray", ""},
  };
  Host host;
  auto doc = checktest::open_text(checktest::page_file(""), kPdfA1b);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.smask);
    // The soft mask is a direct dictionary inside the image, so one parsed value holds all that
    // smask_to_mask reads and changes.
    Value image = vtest::parse_value(*doc, "<< /Subtype /Image /SMask << " + c.smask + " >> >>");
    smask_to_mask(image);
    // A soft mask paints where its sample is 1, a stencil mask where it is 0, so the decoding is
    // turned round: none or [0 1] becomes [1 0], and [1 0] becomes the default, which is left out.
    // The colour space goes too, except for a mask that already had /ImageMask true, which moves
    // over unchanged.
    EXPECT_EQ(entry_text(image, "Mask"), c.mask);
    // The image holds either /Mask or /SMask, never both: a converted soft mask must be gone, and
    // one that could not be converted must still be there.
    EXPECT_EQ(entry_text(image, "SMask").empty(), *c.mask != 0);
  }
}

// Image XObjects drawn from a page: what each target removes or reports.
TEST(ImageRules, ImageXObjectsByTarget) {
  // Entries valid for each target in the table; every case appends its own entries, so the
  // expected message can be traced to those alone.
  const std::string base = "/Type /XObject /Subtype /Image /Width 1 /Height 1 "
                           "/ColorSpace /DeviceGray /BitsPerComponent 8 ";
  // One bit and no /Decode: this soft mask can become a stencil mask, so under PDF/A-1b the
  // message is kMsgFixable.
  const std::string mask1 = vtest::stream_object(
      "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
      "/BitsPerComponent 1",
      "x");
  // /Decode [0.5 1] rules out the conversion to a stencil mask, so the soft mask can only be
  // dropped (kMsgFixApplied) or reported (kMsgError). Its /Interpolate true shows later whether
  // the mask itself was judged.
  const std::string mask_half = vtest::stream_object(
      "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
      "/BitsPerComponent 1 /Decode [0.5 1] /Interpolate true",
      "x");
  const struct {
    const char* entries;
    // Body of object 6; with nullptr the file gets the object "null" there, and the image does not
    // refer to it.
    const std::string* smask;
    uint32_t mode;
    int code;
    uint32_t flags;
    // Checked through entry_text, which gives an empty string for an absent key.
    const char* gone; // key removed from the image ("" none)
  } cases[] = {
      {"/SMask 6 0 R", &mask1, kPdfA1b, 171, kMsgFixable, "SMask"},
      {"/SMask 6 0 R", &mask_half, kPdfA1b, 171, kMsgFixApplied, "SMask"},
      {"/SMask 6 0 R", &mask_half, kPdfX1a, 171, kMsgError, ""},
      {"/Alternates []", nullptr, kPdfA2b, 40, kMsgFixApplied, "Alternates"},
      {"/Alternates []", nullptr, kPdfX4, 0, 0, ""},
      {"/OPI << >>", nullptr, kPdfX4, 43, kMsgFixApplied, "OPI"},
      {"/Interpolate true", nullptr, kPdfA1b, 42, kMsgFixApplied, "Interpolate"},
      {"/Interpolate true", nullptr, kPdfX4, 42, kMsgFixApplied, "Interpolate"},
      {"/Interpolate false", nullptr, kPdfA2b, 0, 0, ""},
      {"/Intent /Foo", nullptr, kPdfA2b, 41, kMsgFixApplied, "Intent"},
      {"/Intent /Perceptual", nullptr, kPdfA2b, 0, 0, ""},
      {"/Intent /Foo", nullptr, kPdfA4, 0, 0, ""}, // PDF/A-4 judges intents elsewhere
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.entries) + " mode " + std::to_string(c.mode));
    // A new Host for each row: two rows expect 42 with the same flags, and each must count exactly
    // one.
    Host host;
    // The listed objects are numbered from 5, which is why the image is 5 0 R and its soft mask 6
    // 0 R.
    auto r = check_text(one_page_file("/Resources << /XObject << /Im 5 0 R >> >>",
                                      "q 10 0 0 10 0 0 cm /Im Do Q",
                                      {vtest::stream_object(base + c.entries, "x"),
                                       c.smask ? *c.smask : std::string("null")}),
                        c.mode);
    ASSERT_TRUE(r.doc);
    if (c.code) {
      EXPECT_EQ(Host::count(c.code, c.flags), 1);
    }
    Value image = Value::adopt(ref_value(5, 0, r.doc.get()));
    resolve_ref(image);
    if (*c.gone) {
      EXPECT_EQ(entry_text(image, c.gone), "");
    }
    // The address tells which mask the row uses. Object 6 is still in the document after the image
    // has lost its /SMask, so its entries can be read.
    if (c.smask == &mask_half && c.mode == kPdfA1b) {
      EXPECT_EQ(checktest::entry_text(Value::adopt(ref_value(6, 0, r.doc.get())), "Interpolate"),
                "true"); // the removed soft mask is not judged
    }
  }
  // A soft mask's own interpolation goes where soft masks stay.
  Host host;
  // Under PDF/A-2b the soft mask stays on the image and is judged as an image of its own. The base
  // image has no /Interpolate, so the single message 42 can come only from object 6.
  auto r = check_text(one_page_file("/Resources << /XObject << /Im 5 0 R >> >>",
                                    "q 10 0 0 10 0 0 cm /Im Do Q",
                                    {vtest::stream_object(base + "/SMask 6 0 R", "x"), mask_half}),
                      kPdfA2b);
  EXPECT_EQ(Host::count(42, kMsgFixApplied), 1);
  Value smask = Value::adopt(ref_value(6, 0, r.doc.get()));
  resolve_ref(smask);
  EXPECT_EQ(entry_text(smask, "Interpolate"), "");
}

// The repairs of an inline image's dictionary reach the written file: the content stream is
// rewritten without the keys removed, and the output checks clean.
TEST(ImageRules, InlineImageRepairsAreWritten) {
  const struct {
    // Shifted left by 24 bits for the calls below: 0x08 gives 0x08000000, PDF/A-1b, and 0x0D gives
    // 0x0D000000, PDF/A-2b.
    uint32_t target; // top byte of the conformance word
    const char* image;
    // The dictionary expected in the output, with the order of the remaining keys unchanged. It
    // stops at ID, so the sample data is not compared.
    const char* kept;
  } cases[] = {
      {0x08, "BI /W 1 /H 1 /CS /G /BPC 8 /I true ID x EI", "BI /W 1 /H 1 /CS /G /BPC 8 ID"},
      {0x0D, "BI /W 1 /H 1 /Intent /Foo /CS /G /BPC 8 ID x EI", "BI /W 1 /H 1 /CS /G /BPC 8 ID"},
      {0x0D, "BI /Interpolate true /W 1 /Intent /Foo /H 1 /CS /G /BPC 8 ID x EI",
       "BI /W 1 /H 1 /CS /G /BPC 8 ID"},
  };
  const std::string dir = vtest::temp_dir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    const std::string in = dir + "/inline.pdf", out = dir + "/inline-out.pdf";
    const std::string content = std::string("q 10 0 0 10 0 0 cm ") + c.image + " Q";
    vtest::write_file(in, one_page_file("", content));
    // Read before saving, to be compared byte for byte with the input file afterwards.
    const std::string before = vtest::read_file(in);
    Host host;
    VARNEL_CALLBACKS cb = Host::table(true);
    EXPECT_EQ(SavePDFA(&cb, in.c_str(), out.c_str(), "", int32_t(c.target << 24)), 0);
    EXPECT_EQ(vtest::read_file(in), before); // the input is never changed
    EXPECT_EQ(CheckPDFA(&cb, out.c_str(), "", int32_t(c.target << 24)), 0);
    // The output is opened afresh from disk, so what follows judges the bytes written and not a
    // document still in memory.
    checktest::DocPtr doc(open_document_file(out.c_str(), "", 0x08));
    ASSERT_TRUE(doc);
    Value page = get_page(*doc, 0);
    resolve_ref(page);
    // The content as written, white space runs read as one space.
    std::string data;
    // The writer may break lines where it likes. A white space character is added only when the
    // text does not already end in a space, so "/W 1\r\n/H 1" reads as "/W 1 /H 1" and can be
    // matched with the expected text.
    for (char ch : vtest::stream_data(dict_get(page, N_Contents))) {
      const char c2 = (ch == '\n' || ch == '\r' || ch == '\t') ? ' ' : ch;
      if (c2 != ' ' || data.empty() || data.back() != ' ') data += c2;
    }
    EXPECT_NE(data.find(c.kept), std::string::npos) << data;
    // The space after /I keeps this search to the abbreviated key; the full names have searches of
    // their own below.
    EXPECT_EQ(data.find("/I "), std::string::npos) << data;
    EXPECT_EQ(data.find("Intent"), std::string::npos) << data;
    EXPECT_EQ(data.find("Interpolate"), std::string::npos) << data;
    if (vtest::require_tool("qpdf")) {
      EXPECT_EQ(vtest::run_command("qpdf --check " + vtest::shell_quote(out)).exit_code, 0);
    }
  }
}

} // namespace
