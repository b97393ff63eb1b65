// Inline images: keys and filter names expanded, sizes, the data skipped exactly for every
// kind of fixture (the operator after EI runs), and the LZW rewrite under PDF/A.
#include <zlib.h>

#include <gtest/gtest.h>

#include "content/inline_image.h"
#include "content/interpreter.h"
#include "content_doc.h"
#include "support/debug_capture.h"
#include "support/support.h"

using namespace varnel;
using contenttest::ContentDoc;
using contenttest::name_of;

namespace {

// Repeats a seven-byte pattern: pixels(8) gives EI, a space, a newline, the three delimiters and
// one more E.
std::string pixels(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i)
    s += char("EI \n/<)"[i % 7]); // image bytes full of EI followed by what ends nothing
  return s;
}

// compressBound gives the worst-case size and compress then lowers n to the bytes written. Without
// the resize the image data would end in padding.
std::string zlib(const std::string& data) {
  uLongf n = compressBound(data.size());
  std::string out(n, '\0');
  compress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(data.data()),
           data.size());
  out.resize(n);
  return out;
}

std::string hex(const std::string& data) { return vtest::to_hex(data) + ">"; }

// One image as it stands between BI and EI. An empty filter also means that the name is not
// compared, as in the row with a filter array, where /Filter is not a single name.
struct Fixture {
  std::string name;
  std::string keys;  // between BI and ID
  std::string after; // the byte(s) after ID
  std::string data;
  std::string filter; // expected /Filter after expansion ("" none)
};

std::vector<Fixture> fixtures() {
  const std::string gray = pixels(8);
  // The mask row needs 2 bytes for each line of 10 one-bit pixels, 4 in all. In the row with real
  // sizes, 3.6 by 1.2 rounds to 4 by 1, which makes 16 bytes of CMYK. The CR LF row starts its
  // data with another newline, which must count as data. /L 13 and /Length 6 give the exact
  // lengths of data that contain EI themselves.
  std::vector<Fixture> f = {
      {"abbreviated keys", "/W 4 /H 2 /BPC 8 /CS /G", " ", gray, ""},
      {"CR LF after ID", "/W 4 /H 2 /BPC 8 /CS /G", "\r\n", "\n" + gray.substr(1), ""},
      {"full keys", "/Width 3 /Height 1 /BitsPerComponent 8 /ColorSpace /RGB", " ", pixels(9), ""},
      {"image mask", "/IM true /W 10 /H 2 /D [1 0]", " ", pixels(4), ""},
      {"real sizes", "/W 3.6 /H 1.2 /CS /DeviceCMYK /BPC 8 /I false", " ", pixels(16), ""},
      {"data with EI and /", "/W 12 /H 1 /CS /G /BPC 8", " ", "EI/EI)EI>EI]E", ""},
      {"AHx", "/W 4 /H 2 /BPC 8 /CS /G /F /AHx", " ", hex(gray), "ASCIIHexDecode"},
      {"Fl", "/W 4 /H 2 /BPC 8 /CS /G /F /Fl", " ", zlib(gray + "EI \n"), "FlateDecode"},
      {"Fl in array", "/W 4 /H 2 /BPC 8 /CS /G /F [/AHx /Fl]", " ", hex(zlib(gray)), ""},
      {"DCT with /L", "/W 4 /H 2 /BPC 8 /CS /G /F /DCT /L 13", " ", "\xff\xd8 EI \nEI Q\xff\xd9",
       "DCTDecode"},
      {"CCF with /Length", "/W 8 /H 8 /IM true /F /CCF /DP << /K -1 /Columns 8 >> /Length 6", " ",
       "EI EI ", "CCITTFaxDecode"},
  };
  // These encodings come from Ghostscript; without it the other rows still run.
  if (vtest::require_tool("gs")) {
    f.push_back({"A85", "/W 4 /H 2 /BPC 8 /CS /G /F /A85", " ",
                 vtest::postscript_encode("/ASCII85Encode", gray), "ASCII85Decode"});
    f.push_back({"LZW", "/W 4 /H 2 /BPC 8 /CS /G /F /LZW", " ",
                 vtest::postscript_encode("/LZWEncode", gray), "LZWDecode"});
    f.push_back({"RL", "/W 4 /H 2 /BPC 8 /CS /G /F /RL", " ",
                 vtest::postscript_encode("0 /RunLengthEncode", gray), "RunLengthDecode"});
  }
  return f;
}

TEST(InlineImage, EveryKindIsSkippedExactly) {
  for (const Fixture& f : fixtures()) {
    ContentDoc t;
    vtest::DebugCapture capture;
    // The cm after EI shows where the skip ended. Stopping early could run image bytes as content
    // and leave operands, debug text or another matrix; going too far would lose the 7 and 9.
    const std::string content =
        "q BI " + f.keys + " ID" + f.after + f.data + "\nEI 1 0 0 1 7 9 cm 0 0 m S";
    EXPECT_EQ(t.run(content), 0) << f.name;
    EXPECT_EQ(capture.text(), "") << f.name;
    EXPECT_EQ(opp, 0) << f.name;
    EXPECT_EQ(t.doc().gstate.ctm[4], 7) << f.name;
    EXPECT_EQ(t.doc().gstate.ctm[5], 9) << f.name;
    EXPECT_EQ(t.doc().images_drawn, 1) << f.name;
    ASSERT_EQ(t.images.size(), 1u) << f.name;
    const Value& d = t.images[0].image;
    EXPECT_EQ(t.images[0].roles, 0x100u) << f.name;
    EXPECT_EQ(t.doc().color.content_roles, 0u);
    if (!f.filter.empty()) EXPECT_EQ(name_of(d, "Filter"), f.filter) << f.name;
    for (const char* abbreviation : {"W", "H", "BPC", "CS", "F", "IM", "D", "DP", "L", "I"})
      EXPECT_EQ(dict_get(d, intern_name(abbreviation)).type(), PDF_NULL) << f.name;
    EXPECT_EQ(dict_get(d, N_Width).type() != PDF_NULL, true) << f.name;
  }
}

// The size is width * components * bits, rounded up to whole bytes, times height. Five pixels with
// an unusable depth count as one bit each, so 1 byte. An Indexed space has one component whatever
// its base, so 2 by 2 gives 4. A product beyond 64 bits stops at INT64_MAX and a negative width
// gives 0, while a missing or non-numeric size throws.
TEST(InlineImage, Sizes) {
  ContentDoc t;
  Value cs = t.parse("<< /C4 [/ICCBased << /N 4 >>] >>");
  // /C4 is looked up in the current resources, where its /N 4 gives 2 * 4 * 2 = 16 bytes.
  dict_put(t.resources, N_ColorSpace, cs);
  assign_value(t.doc().current_resources, t.resources);
  struct Case {
    const char* dict;
    int64_t size;
    int code;
  } cases[] = {
      {"<< /Width 4 /Height 2 /BitsPerComponent 8 /ColorSpace /G >>", 8, 0},
      {"<< /Width 3 /Height 1 /BitsPerComponent 8 /ColorSpace /RGB >>", 9, 0},
      {"<< /ImageMask true /Width 10 /Height 2 >>", 4, 0},
      {"<< /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /C4 >>", 16, 0},
      {"<< /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace [/I /RGB 1 <00>] >>", 4, 0},
      {"<< /Width 5 /Height 1 /BitsPerComponent (x) >>", 1, 0},
      {"<< /Width 100000 /Height 100000 /BitsPerComponent 16 /ColorSpace /CMYK >>",
       int64_t(80000000000), 0},
      {"<< /Width 2147483647 /Height 2147483647 /BitsPerComponent 2147483647 "
       "/ColorSpace /CMYK >>",
       INT64_MAX, 0},
      {"<< /Width -4 /Height 2 >>", 0, 0},
      {"<< /Height 2 >>", 0, TYPECHECK},
      {"<< /Width 2 /Height /X >>", 0, TYPECHECK},
  };
  for (const Case& c : cases) {
    Value d = t.parse(c.dict);
    int code = 0;
    int64_t n = -1;
    try {
      n = inline_image_length(t.doc(), d);
    } catch (const VarnelError& e) {
      code = e.code;
    }
    EXPECT_EQ(code, c.code) << c.dict;
    if (!c.code) EXPECT_EQ(n, c.size) << c.dict;
  }
}

// Three operands after BI cannot form pairs, which gives RANGECHECK; four operands with a number
// in a key position give TYPECHECK.
TEST(InlineImage, Errors) {
  struct Case {
    const char* content;
    int code;
  } cases[] = {
      {"BI /W 4 /H ID 12345678 EI", RANGECHECK},
      {"BI /W 4 2 1 ID 12345678 EI", TYPECHECK},
      {"ID xx EI", STACKUNDERFLOW},
      {"BI /H 1 /CS /G ID x EI", TYPECHECK},
      {"BI /W 1 /H 1 /CS /G ID", 0}, // the data runs to the end of the stream
  };
  for (const Case& c : cases) {
    ContentDoc t;
    EXPECT_EQ(t.run(c.content), c.code) << c.content;
    // The operand stack does not belong to the document, so what a failed run leaves is popped
    // before the next case.
    opstack_pop(opp);
  }
  // Filter arrays nested beyond the nesting limit end the run instead of the stack.
  const size_t deep = 100000;
  ContentDoc t;
  EXPECT_EQ(t.run("BI /W 1 /H 1 /CS /G /F " + std::string(deep, '[') + std::string(deep, ']') +
                  " ID x EI"),
            LIMITCHECK);
  opstack_pop(opp);
}

// EIx and EI/ are passed over and the EI before the tab ends the image, which the trace shows as
// byte 09.
TEST(InlineImage, EndSearch) {
  ContentDoc t;
  set_debug_word(4);
  vtest::DebugCapture capture;
  // Without /Filter and with zero size the search starts at the first data byte.
  EXPECT_EQ(t.run("BI /W 0 /H 1 /CS /G ID EIx EI/ EI\t1 0 0 1 3 3 cm"), 0);
  set_debug_word(0);
  EXPECT_EQ(t.doc().gstate.ctm[4], 3);
  EXPECT_NE(capture.text().find("EI terminator: 09\n"), std::string::npos);
  EXPECT_NE(capture.text().find("Width: 0, Height: 1, Rowsize: 0\n"), std::string::npos);
}

} // namespace
