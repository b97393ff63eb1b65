// The rewrite of LZW inline images under PDF/A: the entry names what still applies, the data
// are decoded through the stages that go, other images come out as they were, and the page
// renders the same (pdftoppm) before and after.
#include <gtest/gtest.h>

#include "content/interpreter.h"
#include "content/xobjects.h"
#include "content_doc.h"
#include "support/support.h"

using namespace varnel;
using contenttest::ContentDoc;

namespace {

// An 8 x 4 grey gradient.
std::string gray_pixels() {
  // The 32 one-byte samples, 0 to 248 in steps of 8, fill the 8 by 4 image exactly.
  std::string s;
  for (int i = 0; i < 32; ++i)
    s += char(i * 8);
  return s;
}

// One image before and after. The entry is compared byte for byte with its spaces: a removed array
// leaves the single space that followed it, while a removed name takes that space along.
struct Rewrite {
  const char* name;
  std::string filter; // the /F entry as written
  std::string data;   // as stored in the content
  std::string entry;  // the /F entry expected afterwards ("" none)
  std::string out;    // data expected afterwards
};

TEST(LzwRewrite, EntryAndDataAfterTheRewrite) {
  if (!vtest::require_tool("gs")) return;
  const std::string px = gray_pixels();
  const std::string lzw = vtest::postscript_encode("/LZWEncode", px);
  // The rewrite does not decode DCT, so marker bytes around some text do for a JPEG. The EI inside
  // must come through unchanged.
  const std::string fake_jpeg = "\xff\xd8 EI fake \xff\xd9";
  // Decoding runs from the first filter through the LZW stage, and the filters behind it stay in
  // the entry. For [/A85 /LZW] both stages go. For [/LZW /AHx /DCT] the data come out as hex text
  // and [/AHx /DCT] remains. A single remaining filter is written as a plain name.
  const Rewrite cases[] = {
      {"LZW", "/F /LZW ", lzw, "", px},
      {"LZWDecode", "/Filter /LZWDecode ", lzw, "", px},
      {"A85 over LZW", "/F [/A85 /LZW] ", vtest::postscript_encode("/ASCII85Encode", lzw), " ", px},
      {"LZW then DCT", "/F [/LZW /DCT] ", vtest::postscript_encode("/LZWEncode", fake_jpeg),
       "/F /DCT ", fake_jpeg},
      {"LZW then AHx then DCT", "/F [/LZW /AHx /DCT] ",
       vtest::postscript_encode("/LZWEncode", vtest::to_hex(fake_jpeg) + ">"), "/F[/AHx /DCT] ",
       vtest::to_hex(fake_jpeg) + ">"},
  };
  for (const Rewrite& c : cases) {
    ContentDoc t;
    set_target(t.doc(), 0x05);
    const std::string before = "q 1 0 0 1 0 0 cm\nBI /W 8 /H 4 /BPC 8 /CS /G ";
    const std::string content = before + c.filter + "ID " + c.data + "\nEI Q\n";
    Value s = t.stream("<< >>", content);
    EXPECT_EQ(t.run({s}), 0) << c.name;
    EXPECT_EQ(t.messages, std::vector<int32_t>{50}) << c.name;
    const std::string expected = before + c.entry + "ID " + c.out + "\nEI Q\n";
    EXPECT_EQ(t.data(s), expected) << c.name;
  }
}

TEST(LzwRewrite, ImagesWithoutLzwAndWithoutTarget) {
  if (!vtest::require_tool("gs")) return;
  const std::string px = gray_pixels();
  const std::string lzw = vtest::postscript_encode("/LZWEncode", px);
  // An unfiltered image, a Flate one, an LZW one and one whose LZW stage sits behind DCT.
  const std::string plain = "BI /W 8 /H 4 /BPC 8 /CS /G ID " + px + "\nEI\n";
  // Here the LZW input appears only after DCT decoding, so the rewrite leaves the image alone. /L
  // carries the data length, so an EI that happens to occur in the encoded bytes does not matter.
  const std::string dct_lzw =
      "BI /W 8 /H 4 /F [/DCT /LZW] /L " + std::to_string(lzw.size()) + " ID " + lzw + "\nEI\n";
  const std::string content =
      plain + dct_lzw + "BI /W 8 /H 4 /BPC 8 /CS /G /F /LZW ID " + lzw + "\nEI\n" + plain;
  {
    ContentDoc t; // no target: nothing is reported or rewritten
    Value s = t.stream("<< >>", content);
    EXPECT_EQ(t.run({s}), 0);
    EXPECT_TRUE(t.messages.empty());
    EXPECT_EQ(t.data(s), content);
  }
  ContentDoc t;
  set_target(t.doc(), 0x05);
  Value s = t.stream("<< >>", content);
  EXPECT_EQ(t.run({s}), 0);
  // Only the third image changes. The plain image behind it checks that copying resumes at the
  // right byte after data of a different length.
  const std::string expected =
      plain + dct_lzw + "BI /W 8 /H 4 /BPC 8 /CS /G ID " + px + "\nEI\n" + plain;
  EXPECT_EQ(t.data(s), expected);
  EXPECT_EQ(t.images.size(), 4u);
}

TEST(LzwRewrite, LongResultIsStoredCompressed) {
  if (!vtest::require_tool("gs")) return;
  ContentDoc t;
  set_target(t.doc(), 0x05);
  const std::string px(4000, 'x');
  std::string content = "BI /W 100 /H 40 /BPC 8 /CS /G /F /LZW ID " +
                        vtest::postscript_encode("/LZWEncode", px) + "\nEI\n";
  Value s = t.stream("<< >>", content);
  EXPECT_EQ(t.run({s}), 0);
  EXPECT_EQ(contenttest::name_of(s, "Filter"), "FlateDecode");
  EXPECT_EQ(t.data(s), "BI /W 100 /H 40 /BPC 8 /CS /G ID " + px + "\nEI\n");
}

// lzw_inline_images counts for the stream being run. The form runs at Do, in the middle of the
// page, so the page's count has to be set aside and put back: if it were lost, the page would keep
// its LZW image, and if it leaked, the wrong stream would be taken for rewriting.
TEST(LzwRewrite, CountBelongsToOneStream) {
  if (!vtest::require_tool("gs")) return;
  const std::string px = gray_pixels();
  const std::string lzw_image = "BI /W 8 /H 4 /BPC 8 /CS /G /F /LZW ID " +
                                vtest::postscript_encode("/LZWEncode", px) + "\nEI\n";
  const std::string plain_image = "BI /W 8 /H 4 /BPC 8 /CS /G ID " + px + "\nEI\n";
  // The page's LZW image comes before a form without one: the page is still rewritten.
  // A form with one: the form is rewritten, the page drawing it is not.
  for (bool in_page : {true, false}) {
    ContentDoc t;
    set_target(t.doc(), 0x05);
    Value form = t.stream("<< /Subtype /Form >>", in_page ? "0 0 m 1 1 l S" : lzw_image);
    Value xobjects = t.parse("<< >>");
    dict_put(xobjects, intern_name("Fm"), form);
    dict_put(t.resources, N_XObject, xobjects);
    const std::string page_content = (in_page ? lzw_image : plain_image) + "/Fm Do\n";
    Value page = t.stream("<< >>", page_content);
    EXPECT_EQ(t.run({page}), 0);
    const bool page_rewritten = t.data(page) != page_content;
    const bool form_rewritten = t.data(form) != (in_page ? "0 0 m 1 1 l S" : lzw_image);
    EXPECT_EQ(page_rewritten, in_page);
    EXPECT_EQ(form_rewritten, !in_page);
    EXPECT_EQ(t.doc().lzw_inline_images, 0);
  }
}

// Six operands of the first stream wait on the stack for the cm in the second, and the rewrite of
// the first stream must leave them there. Otherwise the matrix would not read 2 and 6.
TEST(LzwRewrite, OperandsLeftForTheNextStreamSurvive) {
  if (!vtest::require_tool("gs")) return;
  ContentDoc t;
  set_target(t.doc(), 0x05);
  const std::string image = "BI /W 8 /H 4 /BPC 8 /CS /G /F /LZW ID " +
                            vtest::postscript_encode("/LZWEncode", gray_pixels()) + "\nEI\n";
  Value first = t.stream("<< >>", image + "2 0 0 2 5 6");
  EXPECT_EQ(t.run({first, t.stream("<< >>", "cm")}), 0);
  EXPECT_EQ(t.doc().gstate.ctm[0], 2);
  EXPECT_EQ(t.doc().gstate.ctm[5], 6);
  // Shows that the rewrite did take place, without which the matrix checks would prove nothing
  // about it.
  EXPECT_EQ(t.data(first).find("LZW"), std::string::npos);
}

TEST(LzwRewrite, RendersTheSame) {
  if (!vtest::require_tool("gs") || !vtest::require_tool("pdftoppm")) return;
  std::string px;
  // 37 is odd, so the 768 bytes run through all 256 values three times and give a pattern in which
  // a shifted or lost byte shows.
  for (int i = 0; i < 16 * 16 * 3; ++i)
    px += char((i * 37) & 0xff);
  const std::string lzw = vtest::postscript_encode("/LZWEncode", px);
  const std::string a85_lzw = vtest::postscript_encode("/ASCII85Encode", lzw);
  // The images span 20 to 120 and 130 to 210 across, apart from each other and inside the 240 by
  // 150 page, so both take part in the comparison.
  const std::string content = "q 100 0 0 100 20 20 cm BI /W 16 /H 16 /BPC 8 /CS /RGB /F /LZW ID " +
                              lzw +
                              "\nEI Q q 80 0 0 80 130 30 cm BI /W 16 /H 16 /BPC 8 /CS "
                              "/RGB /F [/A85 /LZW] ID " +
                              a85_lzw + "\nEI Q\n";
  ContentDoc t;
  set_target(t.doc(), 0x05);
  Value s = t.stream("<< >>", content);
  EXPECT_EQ(t.run({s}), 0);
  const std::string rewritten = t.data(s);
  EXPECT_EQ(rewritten.find("LZW"), std::string::npos);
  // The references 2 0 R to 4 0 R rely on the objects being numbered from 1 in list order.
  auto page_pdf = [](const std::string& data) {
    return vtest::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 240 150] "
                            "/Contents 4 0 R /Resources << >> >>",
                            vtest::stream_object("", data)});
  };
  const std::string dir = vtest::temp_dir();
  vtest::write_file(dir + "/before.pdf", page_pdf(content));
  vtest::write_file(dir + "/after.pdf", page_pdf(rewritten));
  const std::string a = vtest::render_page_ppm(dir + "/before.pdf", 72);
  const std::string b = vtest::render_page_ppm(dir + "/after.pdf", 72);
  // Two failed renderings would both be empty and compare equal, so this check comes first.
  ASSERT_FALSE(a.empty());
  EXPECT_TRUE(a == b);
  // The images did reach the page: it is not blank.
  EXPECT_NE(a.find_first_not_of('\xff', 20), std::string::npos);
}

} // namespace
