// Embedding of fonts that are not embedded, through the host's font finder: what the request
// tells the host, the file kinds the embedder takes and refuses, the licence bits, collections,
// shared programs, and the command-line host's own choice of the Debian fonts. Outputs are
// checked with qpdf, pdffonts and pdftotext.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "support/check_fixture.h"
#include "support/pdf_files.h"
#include "support/support.h"
#include "varnel.h"

using checktest::Host;

namespace {

const char kLiberationDir[] = "/usr/share/fonts/truetype/liberation2/";
const std::string kSans = std::string(kLiberationDir) + "LiberationSans-Regular.ttf";
const std::string kSerif = std::string(kLiberationDir) + "LiberationSerif-Regular.ttf";
constexpr int kPdfA2b = 0x0D000000;

// What the recording host saw and what it answers.
struct Seen {
  int kind = 0;
  std::string base_font, font_name;
  int has_descriptor = -1, flags = 0, has_flags = -1, face_index = 0;
  std::vector<int> widths;
  std::vector<uint16_t> unicodes;
  int spare_size = 0, path_size = 0;
};
std::vector<Seen> seen;
std::string debug_text;
void collect_debug(const char* text) { debug_text += text; }
std::string answer;
int answer_face = -1;
std::map<std::string, std::string> answer_for; // by BaseFont, before the common answer

std::string text(const char* p, int32_t n) { return p ? std::string(p, size_t(n)) : ""; }

void recording_host(void* request) {
  auto* r = static_cast<FONTREQUEST*>(request);
  Seen s;
  s.kind = r->font_kind;
  s.base_font = text(r->base_font, r->base_font_len);
  s.font_name = text(r->font_name, r->font_name_len);
  s.has_descriptor = r->has_descriptor;
  s.flags = r->flags;
  s.has_flags = r->has_flags;
  s.face_index = r->face_index;
  for (int i = 0; i < r->width_count; ++i)
    s.widths.push_back(r->widths[i]);
  for (int i = 0; i < r->unicode_count; ++i)
    s.unicodes.push_back(r->unicodes[i]);
  s.spare_size = r->spare_buffer_size;
  s.path_size = r->path_buffer_size;
  seen.push_back(s);
  const auto own = answer_for.find(s.base_font);
  std::snprintf(r->path_buffer, size_t(r->path_buffer_size), "%s",
                (own != answer_for.end() ? own->second : answer).c_str());
  r->face_index = answer_face;
}

// One page showing "AH09az" with each of the fonts (F1, F2, ...), which are objects 5, 6, ...;
// more objects follow them.
std::string file_with_fonts(const std::vector<std::string>& fonts,
                            const std::vector<std::string>& more = {}) {
  std::string resources = "/Resources << /Font <<", content;
  std::vector<std::string> objects;
  for (size_t i = 0; i < fonts.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    resources += " /F" + n + " " + std::to_string(5 + i) + " 0 R";
    content +=
        "BT /F" + n + " 12 Tf 20 " + std::to_string(150 - 30 * int(i)) + " Td (AH09az) Tj ET\n";
    objects.push_back(fonts[i]);
  }
  resources += " >> >>";
  objects.insert(objects.end(), more.begin(), more.end());
  return checktest::one_page_file(resources, content, objects);
}

std::string helvetica(const std::string& base = "Helvetica", const std::string& extra = "") {
  std::string widths;
  for (int c = 48; c <= 122; ++c)
    widths += std::to_string(400 + c) + " ";
  return "<< /Type /Font /Subtype /Type1 /BaseFont /" + base +
         " /FirstChar 48 /LastChar 122 /Widths [" + widths + "] /Encoding /WinAnsiEncoding " +
         extra + " >>";
}

struct Converted {
  int rc;
  std::string out, fonts, qdf;
};

Converted convert(const std::string& pdf, const std::string& name) {
  const std::string dir = vtest::temp_dir();
  Converted c;
  const std::string in = dir + "/" + name + ".pdf";
  c.out = dir + "/" + name + "-out.pdf";
  vtest::write_file(in, pdf);
  VARNEL_CALLBACKS cb = Host::table(true);
  cb.locate_font_file = recording_host;
  cb.on_debug_text = collect_debug;
  debug_text.clear();
  c.rc = SavePDFA(&cb, in.c_str(), c.out.c_str(), "", kPdfA2b);
  c.fonts = vtest::run_command("pdffonts " + vtest::shell_quote(c.out) + " 2>&1").out;
  c.qdf = vtest::run_command("qpdf --qdf --object-streams=disable " + vtest::shell_quote(c.out) +
                             " - 2>/dev/null")
              .out;
  return c;
}

// The distinct objects that /key refers to in the qdf text.
std::set<std::string> referenced(const std::string& qdf, const std::string& key) {
  std::set<std::string> out;
  const std::regex re("/" + key + " (\\d+) 0 R");
  for (auto it = std::sregex_iterator(qdf.begin(), qdf.end(), re); it != std::sregex_iterator();
       ++it)
    out.insert((*it)[1]);
  return out;
}

std::string fonttools(const std::string& script, const std::string& out) {
  const std::string py = vtest::temp_dir() + "/ft.py";
  vtest::write_file(py, script);
  auto r = vtest::run_command(
      "/usr/bin/python3 " + vtest::shell_quote(py) + " " + vtest::shell_quote(out), true);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return out;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
    ++n;
  return n;
}

bool have_tools() {
  if (!vtest::require_tool("qpdf") || !vtest::require_tool("pdffonts")) return false;
  if (vtest::read_file(kSans).empty()) {
    ADD_FAILURE() << "fonts-liberation2 is not installed (scripts/install-deps.sh --tests)";
    return false;
  }
  return true;
}

} // namespace

// The request: kind, names, the 62 declared widths (0 where none is declared), the sorted
// single-unit ToUnicode values, the buffers; the TrueType answer is embedded as FontFile2 under
// the program's own name, the output passes qpdf and keeps its text, and the re-check reports
// no font.
TEST(FontEmbedding, RequestAndTrueTypeAnswer) {
  if (!have_tools()) return;
  Host host;
  seen.clear();
  answer = kSans;
  answer_face = -1;
  const std::string tounicode =
      vtest::stream_object("", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                               "1 begincodespacerange <00> <FF> endcodespacerange\n"
                               "3 beginbfchar <48> <0048> <41> <0041> <7A> <00410042> endbfchar\n"
                               "endcmap CMapName currentdict /CMap defineresource pop end end\n");
  // The font's widths stop at 'y': 'z' has none declared.
  std::string font = helvetica("Helvetica", "/ToUnicode 6 0 R");
  font.replace(font.find("/LastChar 122"), 13, "/LastChar 121");
  Converted c = convert(file_with_fonts({font}, {tounicode}), "request");
  ASSERT_EQ(seen.size(), 1u);
  const Seen& s = seen[0];
  EXPECT_EQ(s.kind, 2);
  EXPECT_EQ(s.base_font, "Helvetica");
  EXPECT_EQ(s.has_descriptor, 0);
  EXPECT_EQ(s.face_index, -1);
  EXPECT_EQ(s.spare_size, 4096);
  EXPECT_EQ(s.path_size, 4096);
  ASSERT_EQ(s.widths.size(), 62u);
  EXPECT_EQ(s.widths[0], 400 + '0');
  EXPECT_EQ(s.widths[10], 400 + 'A');
  EXPECT_EQ(s.widths[60], 400 + 'y');
  EXPECT_EQ(s.widths[61], 0);
  EXPECT_EQ(s.unicodes, (std::vector<uint16_t>{0x41, 0x48}));

  EXPECT_EQ(c.rc, 0) << c.fonts;
  auto check = vtest::run_command("qpdf --check " + vtest::shell_quote(c.out), true);
  EXPECT_EQ(check.exit_code, 0) << check.out;
  EXPECT_NE(c.fonts.find("LiberationSans"), std::string::npos) << c.fonts;
  EXPECT_NE(c.fonts.find("TrueType"), std::string::npos) << c.fonts;
  EXPECT_NE(c.fonts.find(" yes "), std::string::npos) << c.fonts;
  EXPECT_EQ(referenced(c.qdf, "FontFile2").size(), 1u);
  // The font had no descriptor: the one made for it carries every required entry.
  EXPECT_NE(c.qdf.find("/StemV 80"), std::string::npos);
  EXPECT_EQ(Host::code_count(34), 0);
  EXPECT_EQ(Host::code_count(390), 0);
}

// Answers the embedder refuses or cannot take leave the font as it was: a missing file (34),
// an OpenType CFF file, a file of unknown kind and a TrueType file whose licence forbids
// embedding (390); no answer at all says so in the debug text.
TEST(FontEmbedding, RefusedAnswers) {
  if (!have_tools()) return;
  const std::string dir = vtest::temp_dir();
  const std::string otf = dir + "/font.otf", unknown = dir + "/font.bin";
  vtest::write_file(otf, std::string("OTTO\0\x01\0\0", 8));
  vtest::write_file(unknown, "%!PS-AdobeFont-1.0: Foo\n");
  const std::string restricted = fonttools("import sys\nfrom fontTools.ttLib import TTFont\n"
                                           "f = TTFont('" +
                                               kSans +
                                               "')\n"
                                               "f['OS/2'].fsType = 0x0102\nf.save(sys.argv[1])\n",
                                           dir + "/restricted.ttf");
  const struct {
    std::string path, debug;
    int code;
  } cases[] = {
      {dir + "/missing.ttf", "", 34},
      {otf, "OpenType not inserted\n", 0},
      {unknown, "Unknown font type 2125 not inserted\n", 0},
      {restricted, "", 390},
      {"", "!!! NO SUBSTITUTE FONT for Helvetica !!!\n", 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    Host host;
    seen.clear();
    answer = k.path;
    answer_face = -1;
    Converted c = convert(file_with_fonts({helvetica()}), "refused");
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_NE(c.rc, 0);
    if (k.code) {
      EXPECT_EQ(Host::code_count(k.code), 1);
      if (k.code == 34) EXPECT_EQ(Host::first_texts(34), std::vector<std::string>{k.path});
    }
    if (!k.debug.empty()) EXPECT_NE(debug_text.find(k.debug), std::string::npos);
    EXPECT_EQ(referenced(c.qdf, "FontFile2").size(), 0u);
    EXPECT_EQ(c.fonts.find(" yes "), std::string::npos) << c.fonts;
  }
}

// Two fonts answered with the same file share one FontFile2, a file of the same size with other
// bytes gets its own; the face a host names in a
// collection is the one embedded (an index past the faces takes face 0); a PFB answer is
// embedded as a Type 1 FontFile with its segment lengths.
TEST(FontEmbedding, SharedProgramsCollectionsAndType1) {
  if (!have_tools()) return;
  const std::string dir = vtest::temp_dir();
  {
    Host host;
    seen.clear();
    answer = kSans;
    answer_face = -1;
    Converted c = convert(file_with_fonts({helvetica(), helvetica("Arial")}), "shared");
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(referenced(c.qdf, "FontFile2").size(), 1u);
    EXPECT_EQ(c.rc, 0) << c.fonts;
  }
  {
    // A file of the same size with other bytes (the head table's checksum adjustment changed)
    // is a program of its own.
    std::string other = vtest::read_file(kSans);
    const size_t tables = size_t(uint8_t(other[4])) << 8 | uint8_t(other[5]);
    for (size_t i = 0, at = 12; i < tables && at + 16 <= other.size(); ++i, at += 16)
      if (other.compare(at, 4, "head") == 0) {
        const size_t head = size_t(uint8_t(other[at + 8])) << 24 |
                            size_t(uint8_t(other[at + 9])) << 16 |
                            size_t(uint8_t(other[at + 10])) << 8 | uint8_t(other[at + 11]);
        ASSERT_LT(head + 8, other.size());
        other[head + 8] = char(other[head + 8] ^ 0x5A);
      }
    ASSERT_NE(other, vtest::read_file(kSans));
    const std::string other_path = dir + "/same-size.ttf";
    vtest::write_file(other_path, other);
    Host host;
    seen.clear();
    answer = kSans;
    answer_face = -1;
    answer_for = {{"Arial", other_path}};
    Converted c = convert(file_with_fonts({helvetica(), helvetica("Arial"), helvetica("Helv")}),
                          "same-size");
    answer_for.clear();
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(referenced(c.qdf, "FontFile2").size(), 2u);
    EXPECT_EQ(c.rc, 0) << c.fonts;
  }
  const std::string ttc =
      fonttools("import sys\nfrom fontTools.ttLib import TTFont\nfrom fontTools.ttLib.ttCollection "
                "import TTCollection\nc = TTCollection()\nc.fonts = [TTFont('" +
                    kSans + "'), TTFont('" + kSerif + "')]\nc.save(sys.argv[1])\n",
                dir + "/two.ttc");
  for (const auto& [face, name] : std::vector<std::pair<int, std::string>>{
           {1, "LiberationSerif"}, {0, "LiberationSans"}, {3, "LiberationSans"}}) {
    SCOPED_TRACE(face);
    Host host;
    seen.clear();
    answer = ttc;
    answer_face = face;
    Converted c = convert(file_with_fonts({helvetica()}), "ttc");
    EXPECT_NE(c.fonts.find(name + " "), std::string::npos) << c.fonts;
    auto check = vtest::run_command("qpdf --check " + vtest::shell_quote(c.out), true);
    EXPECT_EQ(check.exit_code, 0) << check.out;
  }
  if (!vtest::require_tool("t1binary")) return;
  const std::string pfb = dir + "/sym.pfb";
  vtest::run_command("t1binary /usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1 " +
                     vtest::shell_quote(pfb));
  Host host;
  seen.clear();
  answer = pfb;
  Converted c = convert(file_with_fonts({helvetica()}), "pfb");
  EXPECT_EQ(referenced(c.qdf, "FontFile").size(), 1u) << c.qdf.substr(0, 2000);
  EXPECT_NE(c.qdf.find("/Length3 0"), std::string::npos);
  EXPECT_NE(c.fonts.find("Type 1 "), std::string::npos) << c.fonts;
  EXPECT_NE(c.fonts.find(" yes "), std::string::npos) << c.fonts;
}

// The descriptor's flags follow the TrueType program: a Type 1 font without the Nonsymbolic
// flag gets it (and loses Symbolic), a font named ZapfDingbats becomes symbolic; the Subtype
// becomes TrueType.
TEST(FontEmbedding, FlagsFollowTheProgram) {
  if (!have_tools()) return;
  const struct {
    const char* font;
    int flags_before, flags_after;
  } cases[] = {
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Symbol /FontDescriptor 6 0 R >>", 4, 32},
      {"<< /Type /Font /Subtype /TrueType /BaseFont /ZapfDingbats /FontDescriptor 6 0 R >>", 34, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.font);
    Host host;
    seen.clear();
    answer = kSans;
    answer_face = -1;
    const std::string fd = "<< /Type /FontDescriptor /FontName /X /Flags " +
                           std::to_string(c.flags_before) +
                           " /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 900 /Descent -200 "
                           "/CapHeight 700 /StemV 80 >>";
    Converted r = convert(file_with_fonts({c.font}, {fd}), "flags");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].flags, c.flags_before);
    EXPECT_EQ(seen[0].has_flags, 1);
    EXPECT_NE(r.qdf.find("/Flags " + std::to_string(c.flags_after) + "\n"), std::string::npos);
    // A symbolic result may be converted to a CID font in the write that follows.
    EXPECT_TRUE(r.qdf.find("/Subtype /TrueType") != std::string::npos ||
                r.qdf.find("/Subtype /CIDFontType2") != std::string::npos);
    EXPECT_EQ(referenced(r.qdf, "FontFile2").size(), 1u);
  }
}

TEST(FontEmbedding, DescriptorWithoutMetricsIsCompleted) {
  if (!have_tools()) return;
  // The input's descriptor names the font alone; embedding puts the default metrics it lacks
  // and keeps those it has.
  Host host;
  seen.clear();
  answer = kSans;
  answer_face = -1;
  Converted r = convert(
      file_with_fonts({"<< /Type /Font /Subtype /TrueType /BaseFont /Foo /FontDescriptor 6 0 R >>"},
                      {"<< /Type /FontDescriptor /Flags 32 /Ascent 900 >>"}),
      "metrics");
  ASSERT_EQ(seen.size(), 1u);
  for (const char* entry : {"/Ascent 900\n", "/Descent -210\n", "/CapHeight 728\n",
                            "/ItalicAngle 0\n", "/StemV 80\n", "/FontBBox [\n"})
    EXPECT_NE(r.qdf.find(entry), std::string::npos) << entry;
  EXPECT_EQ(r.qdf.find("/Ascent 905"), std::string::npos);
  EXPECT_EQ(referenced(r.qdf, "FontFile2").size(), 1u);
}

// The command-line host chooses Liberation by name and flags, DejaVu where the text needs
// characters Liberation lacks, URW Symbol for Symbol, Droid Sans Fallback for Japanese CID
// fonts, and nothing for Type 3 fonts.
TEST(FontEmbedding, CommandLineHostChoosesDebianFonts) {
  if (!have_tools()) return;
  const std::string tool = vtest::binary_dir() + "/tools/varnel";
  const std::string dir = vtest::temp_dir();
  auto tounicode = [](const std::string& value) {
    return vtest::stream_object(
        "", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
            "1 begincodespacerange <00> <FF> endcodespacerange\n1 beginbfchar <41> <" +
                value +
                "> endbfchar\nendcmap CMapName currentdict /CMap defineresource pop "
                "end end\n");
  };
  const struct {
    std::string label, font;
    std::vector<std::string> more;
    std::string expect; // the name pdffonts lists
  } cases[] = {
      {"helvetica", helvetica(), {}, "LiberationSans "},
      {"times-bold", helvetica("Times-Bold"), {}, "LiberationSerif-Bold "},
      {"courier-oblique", helvetica("Courier-Oblique"), {}, "LiberationMono-Italic "},
      {"flags-serif",
       helvetica("Foo", "/FontDescriptor 6 0 R"),
       {"<< /Type /FontDescriptor /FontName /Foo /Flags 34 /FontWeight 700 /ItalicAngle 0 "
        "/Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /FontBBox [0 0 1000 1000] >>"},
       "LiberationSerif-Bold "},
      {"dejavu", helvetica("Helvetica", "/ToUnicode 6 0 R"), {tounicode("2603")}, "DejaVuSans "},
      {"symbol", "<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>", {}, "Symbol "},
      {"japan1",
       "<< /Type /Font /Subtype /Type0 /BaseFont /KozMinPro-Regular /Encoding /Identity-H "
       "/DescendantFonts [6 0 R] >>",
       {"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /KozMinPro-Regular /CIDSystemInfo << "
        "/Registry (Adobe) /Ordering (Japan1) /Supplement 4 >> /DW 1000 >>"},
       "CID TrueType "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string in = dir + "/" + c.label + ".pdf", out = dir + "/" + c.label + "-o.pdf";
    vtest::write_file(in, file_with_fonts({c.font}, c.more));
    vtest::run_command(vtest::shell_quote(tool) + " pdfa " + vtest::shell_quote(in) + " " +
                       vtest::shell_quote(out) + " 0x0D000000 2>/dev/null");
    const std::string fonts = vtest::run_command("pdffonts " + vtest::shell_quote(out)).out;
    EXPECT_NE(fonts.find(c.expect), std::string::npos) << fonts;
    EXPECT_NE(fonts.find(" yes "), std::string::npos) << fonts;
    auto check = vtest::run_command("qpdf --check " + vtest::shell_quote(out), true);
    EXPECT_EQ(check.exit_code, 0) << check.out;
  }
}

namespace {

// The word boxes of pdftotext -bbox: {xMin, xMax, word}.
struct Word {
  double x0, x1;
  std::string text;
};
std::vector<Word> word_boxes(const std::string& pdf) {
  const std::string out =
      vtest::run_command("pdftotext -bbox " + vtest::shell_quote(pdf) + " - 2>/dev/null").out;
  std::vector<Word> words;
  const std::regex re("<word xMin=\"([0-9.]+)\" yMin=\"[0-9.]+\" xMax=\"([0-9.]+)\" "
                      "yMax=\"[0-9.]+\">([^<]*)</word>");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator();
       ++it)
    words.push_back({std::stod((*it)[1]), std::stod((*it)[2]), (*it)[3]});
  return words;
}

} // namespace

namespace {

// The fonts of the text mutool draws (its trace's spans outside invisible text, which needs
// no program) that pdffonts does not list as embedded.
std::vector<std::string> shown_fonts_not_embedded(const std::string& pdf) {
  const std::string trace =
      vtest::run_command("mutool trace " + vtest::shell_quote(pdf) + " 2>/dev/null").out;
  std::set<std::string> shown;
  const std::regex element("^\\s*<(\\w+_text)\\b"), span("^\\s*<span font=\"([^\"]*)\"");
  std::string current;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, element)) current = m[1];
    // A font without a name cannot be told from the others.
    if (std::regex_search(line, m, span) && current != "ignore_text" && m[1].length() > 0)
      shown.insert(m[1]);
  }
  const std::string fonts =
      vtest::run_command("pdffonts " + vtest::shell_quote(pdf) + " 2>/dev/null").out;
  std::vector<std::string> missing;
  for (const std::string& name : shown) {
    // A row of that name (pdffonts may add a suffix of its own) with emb yes.
    const std::regex row("(^|\\n)" +
                         std::regex_replace(name, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
                         "\\S* .* yes (yes|no ) (yes|no ) ");
    if (!std::regex_search(fonts, row)) missing.push_back(name);
  }
  return missing;
}

struct ConvertedFile {
  std::string path;
  bool metric_compatible; // every font replaced is a Helvetica, Arial, Times or Courier face
};

// PDF/A-2b conversions through the command-line host: the output passes qpdf, every font its
// visible text uses is embedded, it keeps its text (and, where Liberation is metric-compatible,
// the horizontal word boxes within 0.5 pt), our check of the output finds no font left
// unembedded, and no two font programs in it are the same bytes. Returns the fonts embedded.
int check_conversions(const std::vector<ConvertedFile>& files) {
  const std::string tool = vtest::shell_quote(vtest::binary_dir() + "/tools/varnel");
  const std::string dir = vtest::temp_dir();
  std::vector<std::string> commands;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string out = dir + "/" + std::to_string(i) + ".pdf";
    commands.push_back("VARNEL_RGB_PROFILE=/usr/share/color/icc/sRGB.icc " + tool + " pdfa " +
                       vtest::shell_quote(files[i].path) + " " + out + " 0x0D000000 2>&1; " + tool +
                       " check " + out + " 0x0D000000 2>&1 | grep -c 'error 35 ' ; " +
                       "qpdf --check " + out + " >/dev/null 2>&1; echo qpdf=$?");
  }
  const auto results = vtest::run_commands(commands, 4);
  int embedded = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].path);
    const std::string out = dir + "/" + std::to_string(i) + ".pdf";
    const std::string& log = results[i].out;
    EXPECT_NE(log.find("qpdf=0"), std::string::npos)
        << log.substr(log.size() > 400 ? log.size() - 400 : 0);
    // The check of the output counts no font that is not embedded (grep -c prints 0).
    EXPECT_NE(log.find("\n0\nqpdf="), std::string::npos)
        << log.substr(log.size() > 400 ? log.size() - 400 : 0);
    EXPECT_EQ(shown_fonts_not_embedded(out), std::vector<std::string>{});
    embedded += count_of(log, "Found fontfile ");
    EXPECT_EQ(
        vtest::run_command("pdftotext " + vtest::shell_quote(files[i].path) + " - 2>/dev/null").out,
        vtest::run_command("pdftotext " + out + " - 2>/dev/null").out);
    if (files[i].metric_compatible) {
      const auto a = word_boxes(files[i].path), b = word_boxes(out);
      EXPECT_EQ(a.size(), b.size());
      for (size_t w = 0; w < std::min(a.size(), b.size()); ++w) {
        EXPECT_EQ(a[w].text, b[w].text);
        EXPECT_NEAR(a[w].x0, b[w].x0, 0.5) << a[w].text;
        EXPECT_NEAR(a[w].x1, b[w].x1, 0.5) << a[w].text;
      }
    }
    // No two font program streams hold the same bytes.
    const std::string json =
        vtest::run_command("qpdf --json --json-key=qpdf " + out + " 2>/dev/null").out;
    std::set<std::string> numbers, programs;
    const std::regex re("\"/FontFile[23]?\": \"(\\d+) 0 R\"");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), re); it != std::sregex_iterator();
         ++it)
      numbers.insert((*it)[1]);
    for (const std::string& num : numbers) {
      const std::string data = vtest::run_command("qpdf --show-object=" + num +
                                                  " --raw-stream-data " + out + " | md5sum")
                                   .out;
      EXPECT_TRUE(programs.insert(data).second) << "object " << num << " repeats a program";
    }
  }
  return embedded;
}

} // namespace

// The corpus files with fonts that are not embedded which the embedding rule's failing files,
// a CID font under a predefined CMap and an Identity CID font stand for, and pdfjs files with
// unembedded standard fonts.
TEST(FontEmbedding, CorpusConversionsEmbedEveryFontShown) {
  if (!have_tools() || !vtest::require_tool("pdftotext") || !vtest::require_tool("mutool")) return;
  const std::string corpus = vtest::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  const std::string embedding = corpus + "/verapdf/PDF_A-2b/6.2 Graphics/6.2.11 Fonts/"
                                         "6.2.11.4 Embedding/6.2.11.4.1 General/";
  std::vector<ConvertedFile> files;
  for (char v = 'a'; v <= 'e'; ++v)
    files.push_back({embedding + "veraPDF test suite 6-2-11-4-1-t01-fail-" + v + ".pdf", false});
  for (const char* name : {"90ms_rksj_h_sample", "noembed-identity-2"})
    files.push_back({corpus + "/pdfjs/" + name + ".pdf", false});
  for (const char* name : {"basicapi", "extgstate", "file_pdfjs_form", "evaljs",
                           "IdentityToUnicodeMap_charCodeOf", "alphatrans", "franz"})
    files.push_back({corpus + "/pdfjs/" + name + ".pdf", true});
  EXPECT_GE(check_conversions(files), int(files.size()));
}

// A sample (every twelfth by name) of the pdfjs files whose only unembedded fonts are standard
// ones, and three whose unembedded fonts only invisible text uses (they need no program and
// stay as they are), one of them a Type 0 font.
TEST(FontEmbedding, CorpusSampleOfStandardFontFiles) {
  if (!have_tools() || !vtest::require_tool("pdftotext") || !vtest::require_tool("mutool")) return;
  const std::string corpus = vtest::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  std::vector<ConvertedFile> files;
  for (const char* name :
       {"boundingBox_invalid", "bug766086", "issue12706", "issue14862", "issue17064_readonly",
        "issue19848", "issue6931_reduced", "nonisolated_blend_smask", "sci-notation",
        "zerowidthline", "multiple-filters-length-zero", "issue5747", "issue2956"})
    files.push_back({corpus + "/pdfjs/" + name + ".pdf", true});
  EXPECT_GE(check_conversions(files), 10);
}

// Operators inside a TJ array are skipped as viewers skip them, so every string of the array
// counts as shown: the embedded replacement declares a width for each code of every string and
// the word boxes stay those of the standard font.
TEST(FontEmbedding, OperatorsInsideATextArrayKeepEveryShownWidth) {
  if (!have_tools() || !vtest::require_tool("pdftotext") || !vtest::require_tool("mutool")) return;
  const std::string in = vtest::temp_dir() + "/tj-operators.pdf";
  vtest::write_file(
      in, checktest::one_page_file(
              "/Resources << /Font << /F1 5 0 R >> >>",
              "BT /F1 10 Tf 1 0 0 1 10 100 Tm [(Grandes) 0.0 Tc -250 (Client\\350les,) 0 Tc "
              "-250 (Financements) 1 0 0 1 0 0 cm -250 (et) 0 Tw -250 (March\\351s)] TJ ET\n",
              {"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold /Encoding /WinAnsiEncoding "
               ">>"}));
  EXPECT_GE(check_conversions({{in, true}}), 1);
  EXPECT_EQ(word_boxes(in).size(), 5u);
}
