// The content-stream colour rewrite: fragments of page content before and after the walk under
// each target, the grey of DeviceRGB red against transicc, the trace of trailing operands and
// the stream left as it was when nothing converts.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>

#include "core/dict.h"
#include "core/document.h"
#include "core/names.h"
#include "core/resolve.h"
#include "support/colour_walk_fixture.h"
#include "support/debug_capture.h"
#include "support/support.h"

using namespace varnel;
using namespace colourtest;

namespace {

class ContentColors : public WalkDoc {
protected:
  // Texts in which $SRGB stands for a reference to the sRGB profile stream.
  std::string with_refs(std::string text) {
    const std::string srgb = "/@" + std::to_string(srgb_profile);
    for (size_t at; (at = text.find("$SRGB")) != std::string::npos;)
      text.replace(at, 5, srgb);
    return text;
  }
  // Expands {SPACE|C1 C2 ...} into the components the converter writes for the colour.
  std::string expand(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
      if (text[i] != '{') {
        out += text[i++];
        continue;
      }
      const size_t bar = text.find('|', i), close = text.find('}', i);
      Value space = pdf(with_refs(text.substr(i + 1, bar - i - 1)));
      out += convert_text(space, text.substr(bar + 1, close - bar - 1));
      i = close + 1;
    }
    return out;
  }
};

struct Fragment {
  const char* name;
  WalkDoc::Target target;
  const char* in;
  const char* out; // {SPACE|components} stands for the converted components
};

// Page resources of every fragment: an ICC RGB space, a DeviceGray name, an uncoloured
// pattern's space, an uncoloured and a coloured tiling pattern.
const char* kResources =
    "<< /ColorSpace << /CS0 [/ICCBased $SRGB] /CS1 [/Pattern /DeviceRGB] /Gray /DeviceGray >>"
    " /Pattern << /P1 << /PatternType 1 /PaintType 2 >> /P2 << /PatternType 1 /PaintType 1 >> >>"
    " >>";

const Fragment kFragments[] = {
    {"RGB stroke", WalkDoc::kGray, "1 0 0 RG", "{/DeviceRGB|1 0 0}G"},
    {"RGB fill, comments and line ends kept", WalkDoc::kGray, "% red\n1 0 0 rg % fill\nf\n",
     "% red\n{/DeviceRGB|1 0 0}g % fill\nf\n"},
    {"ICC RGB space keeps its cs", WalkDoc::kGray, "/CS0 cs 0.1 0.2 0.3 sc",
     "/CS0 cs {[/ICCBased $SRGB]|0.1 0.2 0.3}g"},
    {"ICC RGB stroke with SCN", WalkDoc::kGray, "/CS0 CS 0.1 0.2 0.3 SCN",
     "/CS0 CS {[/ICCBased $SRGB]|0.1 0.2 0.3}G"},
    {"uncoloured pattern: components only", WalkDoc::kGray, "/CS1 cs 1 0 0 /P1 scn",
     "/CS1 cs {/DeviceRGB|1 0 0}/P1 scn"},
    {"coloured pattern unchanged", WalkDoc::kGray, "/Pattern cs /P2 scn", "/Pattern cs /P2 scn"},
    {"pattern name under a non-pattern space", WalkDoc::kGray, "/P2 scn", "/P2 scn"},
    {"CMYK without a host profile unchanged", WalkDoc::kGray, "0 0 0 1 K", "0 0 0 1 K"},
    {"CMYK with the host's profile", WalkDoc::kGrayHostCmyk, "0 0 0 1 K", "{/DeviceCMYK|0 0 0 1}G"},
    {"grey unchanged", WalkDoc::kGray, "0.5 g 0.2 G /Gray cs 0.3 sc",
     "0.5 g 0.2 G /Gray cs 0.3 sc"},
    {"too few operands stay as written", WalkDoc::kGray, "0.5 rg 0.2 0.3 RG", "0.5 rg 0.2 0.3 RG"},
    {"operands below the components go", WalkDoc::kGray, "9 1 0 0 rg", "{/DeviceRGB|1 0 0}g"},
    {"the - operator joins no list", WalkDoc::kGray, "1 - 0 0 rg", "{/DeviceRGB|1 0 0}g"},
    {"trailing operands kept", WalkDoc::kGray, "1 0 0 rg 5 6", "{/DeviceRGB|1 0 0}g 5 6"},
    {"a stray endstream cuts", WalkDoc::kGray, "1 0 0 rg\nendstream\nendobj 0 1 0 rg",
     "{/DeviceRGB|1 0 0}g\n"},
    {"CMYK target: grey and CMYK unchanged", WalkDoc::kCmyk, "0.5 g 0.2 G 0 0 0 1 k 0 1 0 0 K",
     "0.5 g 0.2 G 0 0 0 1 k 0 1 0 0 K"},
    {"CMYK target: RGB fill", WalkDoc::kCmyk, "1 0 0 rg", "{/DeviceRGB|1 0 0}k"},
    {"CMYK target: sc in DeviceGray", WalkDoc::kCmyk, "0.5 sc", "{/DeviceGray|0.5}k"},
    {"CMYK target: ICC RGB", WalkDoc::kCmyk, "/CS0 cs 0.1 0.2 0.3 sc",
     "/CS0 cs {[/ICCBased $SRGB]|0.1 0.2 0.3}k"},
    // q beyond 32 saved states is ignored: the Q after it restores the 32nd state (CS0), in
    // which the sc converts; had the 33rd q been kept, the Q would bring back DeviceGray.
    {"q past 32 states", WalkDoc::kGray,
     "/CS0 cs q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q /Gray cs q Q "
     "0.1 0.2 0.3 sc",
     "/CS0 cs q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q q /Gray cs q Q "
     "{[/ICCBased $SRGB]|0.1 0.2 0.3}g"},
};

void PrintTo(const Fragment& f, std::ostream* os) { *os << f.name; }

class ContentFragment : public ContentColors, public ::testing::WithParamInterface<Fragment> {};

TEST_P(ContentFragment, ConvertsAsWritten) {
  const Fragment& f = GetParam();
  srgb_profile = add_profile(kSrgbIcc, 3);
  const int32_t c = content(f.in);
  make_pages(
      {"<< /Contents /@" + std::to_string(c) + " /Resources " + with_refs(kResources) + " >>"});
  walk(f.target);
  EXPECT_EQ(data(c), expand(f.out));
}

INSTANTIATE_TEST_SUITE_P(Fragments, ContentFragment, ::testing::ValuesIn(kFragments),
                         [](const auto& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

TEST_F(ContentColors, RedIsTheGreyTransiccGives) {
  if (!vtest::require_tool("transicc")) return;
  const int32_t c = content("1 0 0 RG");
  make_pages({"<< /Contents /@" + std::to_string(c) + " >>"});
  walk(kGray);
  const std::string out = data(c);
  ASSERT_EQ(out.substr(0, 5), "0.505") << out;
  ASSERT_EQ(out.substr(out.size() - 2), " G");
  const double ours = std::stod(out);
  const auto theirs = vtest::run_transicc("-t1 -i'*sRGB' -o'*Gray22' -b", {{255, 0, 0}});
  ASSERT_EQ(theirs.size(), 1u);
  const auto lab = vtest::run_transicc("-t1 -i'*Gray22' -o'*Lab'", {{ours * 255}, theirs[0]});
  ASSERT_EQ(lab.size(), 2u);
  EXPECT_LE(std::fabs(lab[0][0] - lab[1][0]), 1.0) << ours << " against " << theirs[0][0] / 255;
}

TEST_F(ContentColors, TrailingOperandsAreTraced) {
  const int32_t c = content("1 0 0 rg 5 6");
  make_pages({"<< /Contents /@" + std::to_string(c) + " >>"});
  vtest::DebugCapture trace;
  walk(kGray);
  // The hex dump of the text left after the last operator: " 5 6".
  EXPECT_NE(trace.text().find("left"), std::string::npos) << trace.text();
  EXPECT_NE(trace.text().find("35 20 36"), std::string::npos) << trace.text();
}

TEST_F(ContentColors, NothingToConvertKeepsTheStreamAsItWas) {
  // Flate data whose bytes the rewrite would store otherwise (raw, or compressed anew).
  const std::string text = "0.5 g 10 10 m 20 20 l S /CS0 cs 0.1 0.2 0.3 sc " + std::string(40, ' ');
  const int32_t c = content(text);
  Value before = object(c);
  const std::string filter = text_of(dict_get(before, N_Filter));
  ASSERT_EQ(filter, "/FlateDecode");
  make_pages({"<< /Contents /@" + std::to_string(c) +
              " /Resources << /ColorSpace << /CS0 /DeviceGray >> >> >>"});
  const STREAMREC* record = before->u.dict->stream;
  walk(kGray);
  Value after = object(c);
  EXPECT_EQ(after->u.dict->stream, record); // the same data, not stored again
  EXPECT_EQ(text_of(dict_get(after, N_Filter)), "/FlateDecode");
  EXPECT_EQ(data(c), text);
}

} // namespace
