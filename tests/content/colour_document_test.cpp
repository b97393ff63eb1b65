// Whole documents: the interpreter runs a small page's content through the colour checks as
// the check driver does (first pass, rerun by role, the target's output-intent pass); the
// result is written as a file, inspected with qpdf and rendered with Ghostscript.
#include <gtest/gtest.h>

#include "content/colorspace_check.h"
#include "content/icc_profile.h"
#include "content/interpreter.h"
#include "content/output_intent.h"
#include "core/document.h"
#include "support/colour_fixture.h"
#include "support/fixture_writer.h"
#include "support/support.h"

using namespace varnel;
using namespace colourtest;

namespace {

// Prints the page's Default spaces and the catalog's output intents of a qpdf JSON dump.
const char* kSummary = R"PY(
import json, re, sys
d = json.load(open(sys.argv[1]))["qpdf"][1]
def get(v):
    while isinstance(v, str) and re.match(r"^\d+ \d+ R$", v):
        o = d["obj:" + v]
        v = o["value"] if "value" in o else o["stream"]["dict"]
    return v
root = get(d["trailer"]["value"]["/Root"])
page = get(get(get(root["/Pages"])["/Kids"])[0])
spaces = get(get(page.get("/Resources", {})).get("/ColorSpace", {}))
for k in sorted(spaces):
    cs = get(spaces[k])
    print(k, cs[0], "N=%d" % get(cs[1])["/N"])
for oi in get(root.get("/OutputIntents", [])):
    oi = get(oi)
    print("intent", oi["/S"], "N=%d" % get(oi["/DestOutputProfile"])["/N"])
)PY";

struct Scenario {
  uint32_t mode;
  std::vector<int32_t> rerun_codes; // reported on the rerun pass
  int32_t intent_code;              // reported by the target's output-intent pass
  std::string summary;              // what qpdf shows afterwards
};

class ColourDocument : public ColourDoc {
protected:
  // A page that fills a square in DeviceRGB and draws a DeviceGray inline image.
  void build_page() {
    content_ =
        add_stream("<< >>", "q 0.2 0.6 0.9 rg 10 10 80 80 re f Q\n"
                            "q 20 0 0 20 40 40 cm BI /W 2 /H 1 /CS /G /BPC 8 ID \x40\xC0 EI Q\n");
    page_ = add("<< /Type /Page /Parent /@" + std::to_string(content_ + 2) +
                " /MediaBox [0 0 100 100] /Contents /@" + std::to_string(content_) +
                " /Resources << >> >>");
    add("<< /Type /Pages /Kids [/@" + std::to_string(page_) + "] /Count 1 >>");
    root_ = add("<< /Type /Catalog /Pages /@" + std::to_string(content_ + 2) + " >>");
    assign_value(doc().catalog, object(root_));
  }
  // The page pass: the interpreter runs the page's content.
  void page_pass() { interpret_page(doc(), ref(page_), 0); }
  void write(const std::string& path) { vtest::write_fixture_pdf(doc(), ref(root_), path); }
  std::string render(const std::string& pdf_path) {
    const std::string out = pdf_path + ".ppm";
    const auto r =
        vtest::run_command("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r36 -o " +
                               vtest::shell_quote(out) + " " + vtest::shell_quote(pdf_path),
                           true);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return vtest::read_file(out);
  }
  int32_t content_ = 0, page_ = 0, root_ = 0;
};

TEST_F(ColourDocument, DeviceRgbPageUnderEachTarget) {
  vtest::require_tool("qpdf");
  vtest::require_tool("gs");
  const Scenario scenarios[] = {
      {0x05, {214, 189}, 125, "intent /GTS_PDFA1 N=3\n"},
      {0x80, {214, 189}, 125, "intent /GTS_PDFA1 N=3\n"},
      {0x12, {424, 189}, 346, "intent /GTS_PDFX N=4\n"},
      {0x13, {189}, 346, "/DefaultRGB /ICCBased N=3\nintent /GTS_PDFX N=4\n"},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.mode);
    TearDown();
    SetUp();
    profile_paths[0] = system_profile("sRGB.icc");
    profile_paths[1] = system_profile("ghostscript/default_cmyk.icc");
    build_page();
    const std::string dir = vtest::temp_dir() + "/mode" + std::to_string(s.mode);
    vtest::run_command("mkdir -p " + vtest::shell_quote(dir));
    write(dir + "/before.pdf");

    target(s.mode);
    check_output_intents(doc());
    page_pass();
    // The driver's rerun decision.
    COLORUSE& c = doc().color;
    if (c.rgb_usage && c.intent_components != 3) c.rerun_mask |= 2;
    if (c.gray_usage && c.intent_components < 1) c.rerun_mask |= 1;
    if (c.rerun_mask) {
      c.gray_usage = c.rgb_usage = c.cmyk_usage = c.other_usage = 0;
      page_pass();
      c.rerun_mask = 0;
    }
    EXPECT_EQ(codes(), s.rerun_codes);
    clear_messages();
    if (doc().targets.pdfa)
      check_pdfa_output_intent(doc());
    else
      fix_pdfx_output_intent(doc());
    EXPECT_EQ(codes(), std::vector<int32_t>{s.intent_code});
    write(dir + "/after.pdf");

    const auto check =
        vtest::run_command("qpdf --check " + vtest::shell_quote(dir + "/after.pdf"), true);
    EXPECT_EQ(check.exit_code, 0) << check.out;
    const std::string script = dir + "/summary.py";
    vtest::write_file(script, kSummary);
    const auto json =
        vtest::run_command("qpdf --json --json-key=qpdf " + vtest::shell_quote(dir + "/after.pdf") +
                           " > " + vtest::shell_quote(dir + "/after.json"));
    ASSERT_EQ(json.exit_code, 0);
    const auto summary = vtest::run_command("python3 " + vtest::shell_quote(script) + " " +
                                                vtest::shell_quote(dir + "/after.json"),
                                            true);
    EXPECT_EQ(summary.out, s.summary);

    // The page looks the same: an inserted DefaultRGB is sRGB, as DeviceRGB is rendered.
    const std::string before = render(dir + "/before.pdf");
    const std::string after = render(dir + "/after.pdf");
    ASSERT_EQ(before.size(), after.size());
    ASSERT_GT(before.size(), 100u);
    const size_t header = before.find("255\n") + 4;                         // P6 w h 255
    EXPECT_NE(before.find_first_not_of('\xff', header), std::string::npos); // something drawn
    int max_diff = 0;
    for (size_t i = 0; i < before.size(); ++i)
      max_diff = std::max(max_diff, std::abs(int(uint8_t(before[i])) - int(uint8_t(after[i]))));
    EXPECT_LE(max_diff, 2);
  }
}

} // namespace
