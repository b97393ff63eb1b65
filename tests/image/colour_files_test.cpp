// Files converted to grey the way SaveVarnel converts them, inspected with qpdf: annotation
// colours and appearance states, DefaultGray and the one CalGray space behind it, streams that
// have nothing to convert, a pattern without PatternType; and the PDF/X-1a conversion of the
// check driver, with transicc as the judge of its CMYK.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <memory>
#include <sstream>

#include "core/document.h"
#include "core/errors.h"
#include "core/file_stream.h"
#include "core/host_callbacks.h"
#include "core/open_document.h"
#include "pdfa/check_services.h"
#include "support/converter_fixture.h"
#include "support/rewrite_driver.h"
#include "support/support.h"
#include "writer/plain_writer.h"

using namespace varnel;

namespace {

// Prints, for every page: its content (decoded, or raw with "raw"), the content's /Filter, its
// resources' colour spaces (references as "N G R", each /DefaultGray's object after it), and
// every annotation's C, IC and appearance streams.
const char* kDump = R"PY(
import json, re, sys, base64
d = json.load(open(sys.argv[1]))["qpdf"][1]
def entry(r): return d["obj:" + r]
def get(v):
    while isinstance(v, str) and re.match(r"^\d+ \d+ R$", v):
        o = entry(v)
        v = o["value"] if "value" in o else o["stream"]["dict"]
    return v
def data(r):
    s = entry(r)["stream"]
    return base64.b64decode(s.get("data", "")).decode("latin-1")
def out(*a): print(" ".join(a))
root = get(d["trailer"]["value"]["/Root"])
def pages(node):
    node = get(node)
    if "/Kids" in node:
        for k in get(node["/Kids"]): yield from pages(k)
    else: yield node
for i, p in enumerate(pages(root["/Pages"])):
    c = p.get("/Contents")
    refs = get(c) if isinstance(get(c), list) else [c] if c else []
    for r in refs:
        out("page", str(i), "contents", json.dumps(data(r)))
        out("page", str(i), "filter", json.dumps(get(entry(r)["stream"]["dict"].get("/Filter"))))
    spaces = get(get(p.get("/Resources", {})).get("/ColorSpace", {}))
    for k in sorted(spaces):
        out("page", str(i), "space", k, json.dumps(spaces[k]))
        if k == "/DefaultGray": out("object", spaces[k], json.dumps(get(spaces[k])))
    for j, a in enumerate(get(p.get("/Annots", []))):
        a = get(a)
        for key in ("/C", "/IC"):
            if key in a: out("annot", str(j), key, json.dumps(get(a[key])))
        for key, v in sorted(get(a.get("/AP", {})).items()):
            if isinstance(v, str) and "obj:" + v in d and "stream" in entry(v):
                out("annot", str(j), "ap", key, json.dumps(data(v)))
            elif isinstance(get(v), dict):
                for state, s in sorted(get(v).items()):
                    out("annot", str(j), "ap", key, state, json.dumps(data(s)))
)PY";

// Turns a PDF into the text lines that the tests search. qpdf writes the file as JSON with the
// stream data inline, to a .json file beside the PDF, and the Python script prints from that. With
// raw, qpdf leaves the streams encoded, so the data lines show the stored bytes and the filter
// line shows the original /Filter.
std::string dump(const std::string& pdf, bool raw = false) {
  const std::string script = vtest::temp_dir() + "/dump.py";
  vtest::write_file(script, kDump);
  const std::string json = pdf + ".json";
  // The order of the redirections matters: 2>&1 comes first, so qpdf's messages go to q.out and
  // only the JSON goes to the file. The other way round, messages would end up inside the JSON.
  auto q =
      vtest::run_command(std::string("qpdf --json --json-key=qpdf --json-stream-data=inline ") +
                         (raw ? "--decode-level=none " : "") + vtest::shell_quote(pdf) +
                         " 2>&1 > " + vtest::shell_quote(json));
  // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns void.
  EXPECT_EQ(q.exit_code, 0) << q.out;
  auto r =
      vtest::run_command("python3 " + vtest::shell_quote(script) + " " + vtest::shell_quote(json));
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return r.out;
}

// Packs the text as a zlib stream, the form /FlateDecode reads. The buffer starts at
// compressBound's worst case; compress2 then sets size to the length really written, and the
// resize cuts off the unused tail.
std::string flate(const std::string& text) {
  uLongf size = compressBound(uLong(text.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(text.data()),
            uLong(text.size()), 9);
  out.resize(size);
  return out;
}

// A one-page file: the page's dictionary entries and further objects (numbered from 4).
std::string one_page(const std::string& page_entries, const std::vector<std::string>& more = {}) {
  // The position in this list is the object number: catalog 1, page tree 2, page 3. The references
  // 2 0 R and 3 0 R rely on that, and so do the callers, whose first extra object is 4 0 R.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] " + page_entries + " >>"};
  objects.insert(objects.end(), more.begin(), more.end());
  return vtest::make_pdf(objects);
}

// Fixture for the tests that convert a whole file and look at the result through dump. Input,
// output and JSON all go to dir_, with names built from the test's own short name.
class ColourFiles : public ::testing::Test {
protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps gtest from running the test body, so without qpdf no test
    // goes on to dump a file.
    ASSERT_TRUE(vtest::require_tool("qpdf"));
    dir_ = vtest::temp_dir();
  }
  // Writes the file, converts it to grey and returns the output's path.
  std::string convert(const std::string& name, const std::string& pdf, int expected_rc = 0) {
    const std::string in = dir_ + "/" + name + ".pdf", out = dir_ + "/" + name + "-gray.pdf";
    vtest::write_file(in, pdf);
    // The return code is compared exactly, so a test can also ask for a particular error. Only a
    // conversion expected to succeed has its output passed to qpdf --check; after an expected
    // error the returned path may name no usable file.
    EXPECT_EQ(vtest::rewrite_pdf(in, out, {"ConvertToGray"}), expected_rc);
    if (expected_rc == 0) {
      auto check = vtest::run_command("qpdf --check " + vtest::shell_quote(out), true);
      EXPECT_EQ(check.exit_code, 0) << check.out;
    }
    return out;
  }
  std::string dir_;
};

// Matches whole lines only. The newline put before the text lets its first line match too, and the
// one after the line stops a prefix from counting: "annot 2 /C [0.5]" does not match a line that
// goes on after the bracket. The last line needs its newline, which Python's print supplies.
bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST_F(ColourFiles, AnnotationColoursAndAppearanceStates) {
  const std::string pdf =
      one_page("/Annots [4 0 R 5 0 R 6 0 R 7 0 R 8 0 R]",
               {"<< /Subtype /Square /Rect [0 0 10 10] /C [1 0 0] /IC [0.2 0.4 0.6] >>",
                "<< /Subtype /Square /Rect [0 0 10 10] /C [0 1 0] /IC [2 -1 0.5] >>",
                "<< /Subtype /Square /Rect [0 0 10 10] /C [0.5] /IC [] >>",
                "<< /Subtype /Square /Rect [0 0 10 10] /C [1 0 0 0] /IC [0 0 0 0.5] >>",
                "<< /Subtype /Widget /Rect [0 0 10 10] /AP << /N << /On 9 0 R /Off 10 0 R >> "
                "/D 99 0 R >> >>",
                vtest::stream_object("", "1 0 0 rg 0 0 10 10 re f"),
                vtest::stream_object("", "0 0 1 rg 0 0 10 10 re f")});
  const std::string out = dump(convert("annots", pdf));
  for (const char* line : {"annot 0 /C [0.3, 0.3, 0.3]", "annot 0 /IC [0.362, 0.362, 0.362]",
                           "annot 1 /C [0.59, 0.59, 0.59]", "annot 1 /IC [0.355, 0.355, 0.355]",
                           "annot 2 /C [0.5]", "annot 2 /IC []",
                           // Four numbers are CMYK: 1 - min(1, 0.3 C + 0.59 M + 0.11 Y + K).
                           "annot 3 /C [0.7, 0.7, 0.7]", "annot 3 /IC [0.5, 0.5, 0.5]",
                           "annot 4 ap /N /Off \"0.27965209 g 0 0 10 10 re f\"",
                           "annot 4 ap /N /On \"0.50502785 g 0 0 10 10 re f\""})
    EXPECT_TRUE(has_line(out, line)) << line << "\nin:\n" << out;
}

// The three pages cover the three starting points: resources without /ColorSpace, resources with a
// /ColorSpace that already has an entry, and no resources at all. The last one is where the
// warning about inserted resources comes from. All three must end up with a reference to the same
// CalGray object, not with a copy each.
TEST_F(ColourFiles, DefaultGrayIsOneCalGraySpaceAndResourcesAreInsertedWhereNone) {
  const std::string pdf = vtest::make_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 6 0 R "
       "/Resources << /ProcSet [/PDF] >> >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 7 0 R "
       "/Resources << /ColorSpace << /CS0 /DeviceRGB >> >> >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 8 0 R >>",
       vtest::stream_object("", "1 0 0 rg 0 0 50 50 re f"),
       vtest::stream_object("", "/CS0 cs 0 1 0 sc 0 0 50 50 re f"),
       vtest::stream_object("", "0 0 1 RG 0 0 50 50 re S")});
  const std::string in = dir_ + "/three.pdf", out = dir_ + "/three-gray.pdf";
  vtest::write_file(in, pdf);
  // The command-line host shows the log.
  auto r = vtest::run_command(vtest::shell_quote(vtest::binary_dir() + "/tools/varnel") + " save " +
                                  vtest::shell_quote(in) + " " + vtest::shell_quote(out) +
                                  " ConvertToGray",
                              true);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("WARNING: 'Inserting Resources'"), std::string::npos) << r.out;
  const std::string text = dump(out);
  std::istringstream lines(text);
  std::vector<std::string> refs;
  for (std::string line; std::getline(lines, line);) {
    // What follows this key is the JSON form of the reference, quotes included. The refs can be
    // compared with each other as they are, but the quotes must come off before the object line is
    // looked up.
    const std::string key = " space /DefaultGray ";
    const size_t at = line.find(key);
    if (at != std::string::npos) refs.push_back(line.substr(at + key.size()));
  }
  // Fatal, because the next checks index refs[0] to refs[2].
  ASSERT_EQ(refs.size(), 3u) << text;
  EXPECT_EQ(refs[1], refs[0]);
  EXPECT_EQ(refs[2], refs[0]);
  // Strips the two quotes: the dump prints the number after "object" without them, so "12 0 R" in
  // quotes becomes plain 12 0 R.
  EXPECT_TRUE(has_line(text, "object " + refs[0].substr(1, refs[0].size() - 2) +
                                 " [\"/CalGray\", {\"/Gamma\": 2.2, \"/WhitePoint\": [0.9505, 1, "
                                 "1.089]}]"))
      << text;
  // The page's own entry stays beside the added /DefaultGray; the new key must not replace the
  // dictionary.
  EXPECT_TRUE(has_line(text, "page 1 space /CS0 \"/DeviceRGB\"")) << text;
}

// The content uses only g and G, so there is no colour to convert. The comparison is made on the
// raw dump: decoded text would also match after the stream had been unpacked and packed again,
// while the encoded data shows that the stored bytes were left alone.
TEST_F(ColourFiles, NothingToConvertKeepsTheStreamBytesAndFilter) {
  const std::string text = "0.5 g 0 0 50 50 re f 0.2 G 0 0 m 50 50 l S\n";
  const std::string pdf =
      one_page("/Contents 4 0 R", {vtest::stream_object("/Filter /FlateDecode", flate(text))});
  const std::string in_path = dir_ + "/grey.pdf";
  vtest::write_file(in_path, pdf);
  const std::string before = dump(in_path, true);
  // convert writes the same bytes to the same grey.pdf again, so the dump taken before still
  // describes its input.
  const std::string after = dump(convert("grey", pdf), true);
  EXPECT_TRUE(has_line(after, "page 0 filter \"/FlateDecode\"")) << after;
  auto contents = [](const std::string& t) {
    // If the dump has no such line, find returns npos and substr throws std::out_of_range, which
    // fails the test instead of comparing two empty strings.
    const size_t at = t.find("page 0 contents ");
    return t.substr(at, t.find('\n', at) - at);
  };
  EXPECT_EQ(contents(after), contents(before));
}

// The content never uses /P0; the pattern is reached through the page's resources, and its missing
// type ends the conversion with code 9. The input file must still hold exactly the bytes the test
// wrote.
TEST_F(ColourFiles, PatternWithoutPatternTypeEndsTheConversionWithTypecheck) {
  const std::string pdf = one_page(
      "/Contents 4 0 R /Resources << /Pattern << /P0 5 0 R >> >>",
      {vtest::stream_object("", "1 0 0 rg"), vtest::stream_object("/PaintType 1", "0 0 1 rg")});
  convert("patterntype", pdf, 9);
  EXPECT_EQ(vtest::read_file(dir_ + "/patterntype.pdf"), pdf);
}

// The lines of a dump that start with the prefix, in order.
std::string lines_with(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) out += line + "\n";
  return out;
}

// The page gathers the places where colour can sit: content operators, a coloured tiling pattern
// (/P0), an uncoloured one (/P1) that takes its colour from the RGB operands of scn, a Type 3
// glyph and an annotation appearance. The file is converted once plainly and once with the PDF/A
// items, then the content and appearance lines of both dumps are compared. Converting grey a
// second time must not shift the numbers.
TEST_F(ColourFiles, ConformanceConversionWalksTwiceAndWritesWhatThePlainOneWrites) {
  // A PDF/A conversion with ConvertToGray that is written linearised converts in its check
  // driver and again in the linearised writer: the second walk finds nothing to change.
  const std::string pdf = one_page(
      "/Contents 4 0 R /Resources << /ColorSpace << /CS0 [/Pattern /DeviceRGB] >> /Pattern "
      "<< /P0 5 0 R /P1 6 0 R >> /Font << /F1 7 0 R >> >> /Annots [<< /Subtype /Square "
      "/Rect [0 0 10 10] /C [0 0 1] /AP << /N 9 0 R >> >>]",
      {vtest::stream_object("", "1 0 0 rg 0 0 50 50 re f /CS0 cs 0 1 0 /P1 scn 0 0 9 9 re f "
                                "/Pattern cs /P0 scn 50 50 50 50 re f BT /F1 10 Tf 5 5 Td (a) "
                                "Tj ET 0.2 0.4 0.6 RG"),
       vtest::stream_object("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 4 4] "
                            "/XStep 4 /YStep 4 /Resources << >>",
                            "0 0 1 rg 0 0 2 2 re f"),
       vtest::stream_object("/PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 4 4] "
                            "/XStep 4 /YStep 4 /Resources << >>",
                            "0 0 2 2 re f"),
       "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [0.001 0 0 0.001 0 0] "
       "/CharProcs << /a 8 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 "
       "/LastChar 97 /Widths [1000] >>",
       vtest::stream_object("", "1000 0 0 0 750 750 d1 0 0 750 750 re f"),
       vtest::stream_object("", "0 1 1 rg 0 0 10 10 re f")});
  const std::string in = dir_ + "/twice.pdf";
  vtest::write_file(in, pdf);
  const std::string tool = vtest::shell_quote(vtest::binary_dir() + "/tools/varnel");
  std::string texts[2];
  // Index 0 is the plain conversion and serves as the reference; index 1 is the one that walks
  // twice. The loop below allows findings for index 1 only.
  const char* items[2] = {"ConvertToGray", "PDFA_2B ConvertToGray Linearize"};
  for (int i = 0; i < 2; ++i) {
    const std::string out = dir_ + "/twice-" + std::to_string(i) + ".pdf";
    // The host's RGB profile gives the PDF/A conversion its output intent.
    auto r = vtest::run_command("VARNEL_RGB_PROFILE=" + vtest::shell_quote(colourtest::kSrgbIcc) +
                                    " " + tool + " save " + vtest::shell_quote(in) + " " +
                                    vtest::shell_quote(out) + " " + items[i],
                                true);
    // The conformance conversion may leave findings (-1) that its missing rules cannot mend;
    // it writes its file all the same.
    EXPECT_TRUE(r.out.find("\n0 OK\n") != std::string::npos ||
                (i == 1 && r.out.find("-1 ") != std::string::npos))
        << items[i] << ": " << r.out;
    ASSERT_FALSE(vtest::read_file(out).empty()) << items[i];
    texts[i] = dump(out);
  }
  // Without this check, two outputs that were both left unconverted would compare equal and pass.
  EXPECT_NE(texts[0].find(" g 0 0 50 50 re f"), std::string::npos) << texts[0];
  EXPECT_EQ(lines_with(texts[1], "page 0 contents"), lines_with(texts[0], "page 0 contents"));
  EXPECT_EQ(lines_with(texts[1], "annot 0 ap"), lines_with(texts[0], "annot 0 ap"));
}

// ---- PDF/X-1a: the check driver's colour step ----

std::map<int, std::string> profiles;
// Host callback that looks up the requested number in the profiles map, so a test can choose what
// the host offers after SetUp has installed it. A number not in the map gives nullptr, meaning no
// profile. The pointer belongs to the map's string and holds only while that entry is unchanged.
char* profile_path(int which) {
  auto it = profiles.find(which);
  return it == profiles.end() ? nullptr : const_cast<char*>(it->second.c_str());
}

// Adds a host with selectable profiles and a way to run the check driver in-process under
// PDF/X-1a. It reuses the base class for the temporary directory and the qpdf requirement. The map
// and the callbacks outlive a single test, so SetUp empties the former and TearDown resets the
// latter; otherwise one test's profile would leak into the next.
class Pdfx1a : public ColourFiles {
protected:
  void SetUp() override {
    ColourFiles::SetUp();
    profiles.clear();
    host_callbacks().get_profile_path = profile_path;
  }
  void TearDown() override { reset_host_callbacks(); }

  // Opens the file under PDF/X-1a, runs the check driver (with the write flag when writing)
  // and, when writing, writes the document with the plain writer.
  void run(const std::string& in, const std::string& out, bool write) {
    std::unique_ptr<PDFDOC, DocumentDeleter> doc(open_document_file(in.c_str(), "", 0x12));
    // The flag must be set before run_checks, which is where its effect is wanted. The file is
    // written below in either case: with write false it shows what a check alone left behind.
    doc->output_requested = write ? 1 : 0;
    run_checks(*doc);
    FILTER* file = filter_open_write(out.c_str());
    ASSERT_TRUE(file);
    write_document(*doc, file);
  }

  // A page with DeviceRGB, DeviceCMYK and ICC RGB colour, Default spaces and (unless
  // without_intent) a PDF/X output intent of default_cmyk.icc.
  std::string document(bool with_intent) {
    // The page refers to the RGB profile as object 5 and the catalog to the CMYK profile as object
    // 6. Object 6 is in the file even without an intent, but then nothing refers to it, so the
    // conversion has to get its target elsewhere.
    const std::string profile = vtest::read_file(colourtest::kCmykIcc);
    const std::string rgb = vtest::read_file(colourtest::kSrgbIcc);
    return vtest::make_pdf(
        {"<< /Type /Catalog /Pages 2 0 R" +
             std::string(with_intent ? " /OutputIntents [<< /Type /OutputIntent /S /GTS_PDFX "
                                       "/OutputConditionIdentifier (CGATS TR 001) "
                                       "/DestOutputProfile 6 0 R >>]"
                                     : "") +
             " >>",
         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Resources "
         "<< /ColorSpace << /CS0 [/ICCBased 5 0 R] /DefaultRGB [/ICCBased 5 0 R] "
         "/DefaultGray /DeviceGray >> >> >>",
         vtest::stream_object("", "1 0 0 rg 0 0 50 50 re f 0 0.2 0.6 rg 50 0 50 50 re f "
                                  "0.1 0.2 0.3 0.4 k 0 50 50 50 re f /CS0 cs 0 0.5 1 sc 0.3 g"),
         vtest::stream_object("/N 3", rgb), vtest::stream_object("/N 4", profile)});
  }
};

// Runs the same input twice, first with the write flag and then without. The first output is
// checked for its resources, its operators and its colours, the colours by comparison with
// transicc; the second must still have the RGB operators and the Default spaces.
TEST_F(Pdfx1a, WrittenConversionIsCmykAndACheckConvertsNothing) {
  if (!vtest::require_tool("transicc")) return;
  const std::string in = dir_ + "/x1a.pdf", out = dir_ + "/x1a-cmyk.pdf";
  vtest::write_file(in, document(true));
  run(in, out, true);
  auto check = vtest::run_command("qpdf --check " + vtest::shell_quote(out), true);
  EXPECT_EQ(check.exit_code, 0) << check.out;
  const std::string text = dump(out);
  EXPECT_TRUE(has_line(text, "page 0 space /CS0 \"/DeviceRGB\"")) << text;
  // The shared prefix covers both /DefaultRGB and /DefaultGray, which the input page has.
  EXPECT_EQ(text.find("/Default"), std::string::npos) << text;

  // The content: each RGB colour as four numbers and k, the CMYK and grey ones as they were.
  const size_t at = text.find("page 0 contents \"");
  ASSERT_NE(at, std::string::npos) << text;
  // 17 is the length of the searched text including its opening quote, so the content starts right
  // after it and runs to the next quote. The page's content has no quotes of its own that JSON
  // would escape.
  const std::string content = text.substr(at + 17, text.find('"', at + 17) - at - 17);
  std::istringstream tokens(content);
  std::vector<std::vector<double>> cmyk;
  std::vector<double> operands;
  std::string ops;
  for (std::string t; tokens >> t;) {
    char* end = nullptr;
    const double x = std::strtod(t.c_str(), &end);
    // A token counts as a number only if strtod consumed all of it. Anything else, including the
    // name /CS0, goes to ops.
    if (*end == 0) {
      operands.push_back(x);
      continue;
    }
    ops += t + " ";
    if (t == "k") cmyk.push_back(operands);
    // Cleared after every operator, so that the four numbers of re do not end up among the
    // operands of the next k.
    operands.clear();
  }
  // The sc after /CS0 cs becomes k too, while the cs itself stays. The final g is not turned into
  // CMYK.
  EXPECT_EQ(ops, "k re f k re f k re f /CS0 cs k g ") << content;
  ASSERT_EQ(cmyk.size(), 4u) << content;
  // The page's own CMYK colour is compared exactly: it must pass through without a trip through a
  // profile.
  EXPECT_EQ(cmyk[2], (std::vector<double>{0.1, 0.2, 0.3, 0.4}));

  // The RGB colours through transicc, sRGB to the intent's profile, and the ΔE76 of ours.
  const std::vector<std::vector<double>> rgb = {{255, 0, 0}, {0, 51, 153}, {0, 127.5, 255}};
  // transicc takes RGB from 0 to 255 and CMYK in percent, so the page's 0 0.2 0.6 is entered as 0
  // 51 153. The list follows the page's order of RGB colours, the one set through /CS0 last.
  const auto theirs = vtest::run_transicc("-t1 -i'*sRGB' -o'" + colourtest::kCmykIcc + "'", rgb);
  ASSERT_EQ(theirs.size(), 3u);
  std::vector<std::vector<double>> both;
  // Index 2 is left out because it is the page's own CMYK colour and has no RGB counterpart in
  // theirs.
  for (int i : {0, 1, 3}) {
    std::vector<double> scaled;
    for (double x : cmyk[size_t(i)])
      scaled.push_back(x * 100);
    both.push_back(scaled);
  }
  // Ours take places 0 to 2 and transicc's 3 to 5, so lab[i] and lab[i + 3] are the same colour.
  // Sending both through one call gives them the same conversion to Lab.
  both.insert(both.end(), theirs.begin(), theirs.end());
  const auto lab = vtest::run_transicc("-t1 -i'" + colourtest::kCmykIcc + "' -o'*Lab'", both);
  ASSERT_EQ(lab.size(), 6u);
  // The plain Euclidean distance in Lab. Differences of 1, 1 and 1 give about 1.73 and pass; 2, 1
  // and 0 give about 2.24 and fail.
  for (size_t i = 0; i < 3; ++i) {
    double e = 0;
    for (int c = 0; c < 3; ++c)
      e +=
          (lab[i][size_t(c)] - lab[i + 3][size_t(c)]) * (lab[i][size_t(c)] - lab[i + 3][size_t(c)]);
    EXPECT_LE(std::sqrt(e), 2.0) << "colour " << i;
  }

  // A check alone (no write flag) converts nothing.
  const std::string checked = dir_ + "/x1a-checked.pdf";
  run(in, checked, false);
  const std::string untouched = dump(checked);
  EXPECT_NE(untouched.find(" 0 0 rg 0 0 50 50 re f 0 0.2 0.6 rg"), std::string::npos) << untouched;
  EXPECT_TRUE(has_line(untouched, "page 0 space /DefaultGray \"/DeviceGray\"")) << untouched;
}

// The input names no output intent, and the host offers the CMYK profile under number 1 alone. The
// k operator shows that this profile served as the target; the count of one shows that an intent
// was added to the output, since the input has no /GTS_PDFX.
TEST_F(Pdfx1a, WithoutAnOutputIntentTheHostsProfileBecomesOne) {
  profiles[1] = colourtest::kCmykIcc;
  const std::string in = dir_ + "/x1a-bare.pdf", out = dir_ + "/x1a-bare-cmyk.pdf";
  vtest::write_file(in, document(false));
  run(in, out, true);
  const std::string text = dump(out);
  EXPECT_NE(text.find(" k 0 0 50 50 re f"), std::string::npos) << text;
  // grep -c counts matching lines, so a second intent on a line of its own would give 2.
  auto r =
      vtest::run_command("qpdf --json " + vtest::shell_quote(out) + " | grep -c '\"/GTS_PDFX\"'");
  EXPECT_EQ(r.out, "1\n");
}

// Sets the grey option on the opened document directly, because the conversion has to run under
// the PDF/X-1a target. The input page already names /DefaultGray, so the check covers removing
// that entry as well as adding none. The colours must still come out as g.
TEST_F(Pdfx1a, GreyConversionUnderPdfx1aNamesNoDefaultGray) {
  const std::string in = dir_ + "/x1a-gray.pdf", out = dir_ + "/x1a-gray-out.pdf";
  vtest::write_file(in, document(true));
  {
    std::unique_ptr<PDFDOC, DocumentDeleter> doc(open_document_file(in.c_str(), "", 0x12));
    doc->options.convert_to_gray = 1;
    run_checks(*doc);
    FILTER* file = filter_open_write(out.c_str());
    ASSERT_TRUE(file);
    write_document(*doc, file);
  }
  const std::string text = dump(out);
  EXPECT_EQ(text.find("/DefaultGray"), std::string::npos) << text;
  EXPECT_NE(text.find(" g 0 0 50 50 re f"), std::string::npos) << text;
}

} // namespace
