// The glyph checks of shown text, the font checks by font type with the loading of their
// programs, and the width repair: small files made in code with real font programs (DejaVu
// TrueType, URW Type 1 and OpenType CFF), checked under their targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/host_callbacks.h"
#include "core/object_load.h"
#include "core/opstack.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "core/value_text.h"
#include "fonts/font_loading.h"
#include "fonts/font_services.h"
#include "fonts/font_usage.h"
#include "fonts/width_repair.h"
#include "pdfa/check_services.h"
#include "support/check_fixture.h"
#include "support/cmap_host.h"
#include "support/support.h"
#include "support/value_builders.h"
#include "varnel.h"

using namespace varnel;
using checktest::DocPtr;
using checktest::Host;
using checktest::open_text;
using checktest::page_file;

namespace {

// These are the mode values open_text receives as the document's target. The SavePDFA test passes
// the same 0x0D of kA2b in the top byte of its flags.
constexpr uint32_t kA1b = 0x08, kA2b = 0x0D, kA2u = 0x0C, kA2a = 0x0E, kA4 = 0x88, kUA2 = 0x8B;

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::string kNimbusT1 = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
const std::string kNimbusOtf = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

// A missing font is reported but does not stop the test: the empty string goes on to the caller.
// truetype() then leaves out /FontFile2, so later failures about embedding can follow from this
// first one.
std::string program(const std::string& path) {
  std::string data = vtest::read_file(path);
  if (data.empty()) ADD_FAILURE() << "font file missing: " << path;
  return data;
}

// Runs fontTools (Debian's python3) on the program; the script reads sys.argv[1] and writes
// its answer to stdout (or its result font to sys.argv[2]).
std::string fonttools(const std::string& script, const std::string& in,
                      const std::string& out = "") {
  // Each call overwrites the same script file, so a script must have finished before the next
  // call. The command below waits for it.
  const std::string py = vtest::temp_dir() + "/ft.py";
  vtest::write_file(py, script);
  auto r = vtest::run_command("/usr/bin/python3 " + vtest::shell_quote(py) + " " +
                              vtest::shell_quote(in) +
                              (out.empty() ? "" : " " + vtest::shell_quote(out)));
  // A failing script is a non-fatal failure and its output is still returned, so callers must cope
  // with text that is not the answer they expect.
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return r.out;
}

// The program widths of A and B in thousandths, by fontTools.
std::pair<int, int> dejavu_widths() {
  // The static initialiser runs Python once per process; later calls return the stored pair. Many
  // tests build their font through truetype(), and each would otherwise start the interpreter
  // again.
  static std::pair<int, int> w = [] {
    // The script scales the advance to thousandths of the em and rounds to the nearest whole
    // number: an advance of 1401 at 2048 units per em gives 684.08, so 684.
    const std::string out =
        fonttools("import sys\nfrom fontTools.ttLib import TTFont\nf = TTFont(sys.argv[1])\n"
                  "u = f['head'].unitsPerEm\nm = f['hmtx']\n"
                  "print(' '.join(str(int(m[g][0] * 1000.0 / u + 0.5)) for g in ('A', 'B')))\n",
                  kDejaVu);
    // The zeros stay when the script's output holds no numbers, so a failed run gives widths of 0
    // and not stale values.
    std::pair<int, int> p{0, 0};
    std::sscanf(out.c_str(), "%d %d", &p.first, &p.second);
    return p;
  }();
  return w;
}

// Position decides the object number: font becomes object 3, more[0] object 4, more[1] object 5
// and so on. The dictionaries name each other by these fixed numbers, so pushing in another order
// would point the references at the wrong objects.
struct FontFile {
  std::string font;                   // the font dictionary (object 3)
  std::vector<std::string> more = {}; // objects 4, 5, ...
};

// A simple TrueType font of codes 65 and 66 with its descriptor (4) and, unless program is
// empty, its FontFile2 (5); extra goes into the font dictionary.
FontFile truetype(const std::string& prog, int delta = 0, const std::string& extra = "",
                  int flags = 32) {
  // The /Widths entries are the measured widths plus delta, so delta is the exact error of both
  // codes. With delta 2, A and B are each two units too wide.
  const auto [a, b] = dejavu_widths();
  FontFile f;
  f.font = "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 65 /LastChar 66 "
           "/Widths [" +
           std::to_string(a + delta) + " " + std::to_string(b + delta) +
           "] /Encoding /WinAnsiEncoding /FontDescriptor 4 0 R " + extra + " >>";
  f.more.push_back("<< /Type /FontDescriptor /FontName /DejaVuSans /Flags " +
                   std::to_string(flags) +
                   " /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 800 /Descent -200 "
                   "/CapHeight 700 /StemV 80" +
                   (prog.empty() ? "" : " /FontFile2 5 0 R") + " >>");
  // Object 5 is written even when the program is empty and the descriptor does not refer to it.
  // This keeps the numbering fixed, so that a caller's own first extra object is number 6 in each
  // case.
  f.more.push_back(vtest::stream_object("/Length1 " + std::to_string(prog.size()), prog));
  return f;
}

// The font is reachable from the page as /F1, so content that shows text must select that name.
std::string file_with(const FontFile& f, const std::string& content,
                      const std::string& version = "1.4") {
  std::vector<std::string> objects = {f.font};
  objects.insert(objects.end(), f.more.begin(), f.more.end());
  return page_file(content, 1, "", version, objects, "<< /Font << /F1 3 0 R >> >>");
}

// The text goes into a PDF literal string unescaped. Parentheses must therefore balance, and a
// backslash starts an escape: one test relies on this to write two-byte codes in octal. In tr, 3
// is invisible text and 7 is text added to the clipping path.
std::string shows(const std::string& text, int tr = 0, int times = 1) {
  std::string c = "BT /F1 12 Tf " + std::to_string(tr) + " Tr 10 10 Td ";
  for (int i = 0; i < times; ++i)
    c += "(" + text + ") Tj ";
  return c + "ET";
}

// Checks the file under the mode; the document stays open for inspection.
// The fonts the check run asked the host's font finder for (each font to embed once).
int font_requests = 0;
// It counts the request and supplies no font file, so the checks go on without a substitute and
// the state they leave can be inspected.
void count_font_request(void*) { ++font_requests; }

// The order matters: the file is opened under the mode, the option and the counting finder are
// set, and then run_checks walks the document. Messages are read from Host afterwards, and changes
// from the returned document, so the caller must create its Host before calling this.
DocPtr check(const std::string& pdf, uint32_t mode, bool embed_all = false) {
  DocPtr doc = open_text(pdf, mode);
  // ASSERT macros cannot be used in a function that returns a value. The failure is recorded here
  // and a null document returned, which is why each caller asserts the result again.
  EXPECT_TRUE(doc);
  if (!doc) return doc;
  doc->options.embed_all_fonts = embed_all ? 1 : 0;
  // The counter is global, so it is cleared for each run; a test reads the requests of its latest
  // check() call.
  font_requests = 0;
  host_callbacks().locate_font_file = count_font_request;
  run_checks(*doc);
  // The callback table is shared by the whole process. Putting the default back keeps later tests
  // that save a file from using the counting finder.
  host_callbacks().locate_font_file = default_locate_font_file;
  return doc;
}

// The generation is taken as 0, which holds for the objects these tests write. The reference is
// resolved in place, so the caller gets the object as the checks left it, not the reference.
Value object(PDFDOC& doc, int num) {
  Value ref(ref_value(num, 0, &doc));
  resolve_ref(ref);
  return ref;
}

// Integers and arrays of them in PDF syntax ("null" for no value).
std::string text_of(const PDFVALUE& value) {
  // resolve_ref changes its argument, so it works on a copy and the caller's value stays a
  // reference if it was one.
  Value v(value);
  resolve_ref(v);
  if (v.type() != PDF_ARRAY) return value_to_text(v);
  // Elements are joined by single spaces and nested arrays go through the same function, so a
  // whole /W can be compared as one string such as [10 [500 500 600]].
  std::string out = "[";
  for (int32_t i = 0; i < value_length(v); ++i)
    out += (i ? " " : "") + text_of(array_get(v, i));
  return out + "]";
}

} // namespace

// Message 44 counts codes and widths_count counts fonts: with both widths two units off there are
// two messages but one font to repair. Message 35 counts fonts, so 100 shows of an unembedded font
// give one message and one request to the finder. A difference of one unit is accepted.
TEST(GlyphChecks, EmbeddingWidthsAndRenderingModes) {
  const std::string dejavu = program(kDejaVu);
  std::string many;
  // A case names only the message codes it cares about in expected, and an entry of 0 demands that
  // the message does not come. to_embed is compared with the finder's requests and to_fix with the
  // fonts marked for width repair.
  const struct {
    const char* label;
    uint32_t mode;
    FontFile font;
    std::string content;
    bool embed_all;
    std::map<int32_t, int> expected; // code -> messages (0: none)
    int to_embed, to_fix;
  } cases[] = {
      {"program widths",
       kA2b,
       truetype(dejavu),
       shows("AB"),
       false,
       {{44, 0}, {35, 0}, {30, 0}},
       0,
       0},
      {"one unit off passes", kA2b, truetype(dejavu, 1), shows("AB"), false, {{44, 0}}, 0, 0},
      {"two units off", kA2b, truetype(dejavu, 2), shows("AB"), false, {{44, 2}}, 0, 1},
      {"not embedded, 100 shows", kA2b, truetype(""), shows("A", 0, 100), false, {{35, 1}}, 1, 0},
      {"invisible text spares embedding",
       kA2b,
       truetype(""),
       shows("A", 3),
       false,
       {{35, 0}},
       0,
       0},
      {"EmbeddAllFonts embeds invisible text",
       kA2b,
       truetype(""),
       shows("A", 3),
       true,
       {{35, 1}},
       1,
       0},
      {"clipping text is rendered", kA2b, truetype(""), shows("A", 7), false, {{35, 1}}, 1, 0},
      {"invisible text spares widths",
       kA2b,
       truetype(dejavu, 5),
       shows("AB", 3),
       false,
       {{44, 0}},
       0,
       0},
      {"clipping text widths", kA2b, truetype(dejavu, 5), shows("AB", 7), false, {{44, 2}}, 0, 1},
      {"Type 3 needs no embedding",
       kA2b,
       {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [0.001 0 0 0.001 0 0] "
        "/CharProcs << /A 4 0 R >> /Encoding << /Differences [65 /A] >> /FirstChar 65 "
        "/LastChar 65 /Widths [500] >>",
        {vtest::stream_object("", "500 0 d0")}},
       shows("A"),
       false,
       {{35, 0}, {30, 0}},
       0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The counts are read through static functions of Host, so each case makes its own Host before
    // the file is opened. The cases that expect zero after one with messages depend on that fresh
    // start.
    Host host;
    DocPtr doc = check(file_with(c.font, c.content), c.mode, c.embed_all);
    ASSERT_TRUE(doc);
    for (auto [code, n] : c.expected)
      EXPECT_EQ(Host::code_count(code), n) << "code " << code;
    EXPECT_EQ(font_requests, c.to_embed);
    EXPECT_EQ(doc->fonts.widths_count, c.to_fix);
  }
}

// The /Widths are five units off here. Rendering mode 3 brings no width message and mode 7 does,
// yet both must fill the usage record in the same way.
TEST(GlyphChecks, InvisibleAndClippingTextMarkCodesUsedWithProgramWidths) {
  const std::string dejavu = program(kDejaVu);
  const auto [a, b] = dejavu_widths();
  for (int tr : {3, 7}) {
    SCOPED_TRACE(tr);
    Host host;
    DocPtr doc = check(file_with(truetype(dejavu, 5), shows("AB", tr)), kA2b);
    ASSERT_TRUE(doc);
    Value font = object(*doc, 3);
    // The usage record is looked up by the font's reference, not by its resolved dictionary.
    FONTUSAGE* u = find_fontusage(doc->fonts, Value(ref_value(3, 0, doc.get())));
    ASSERT_NE(u, nullptr);
    EXPECT_TRUE(bitset_test(u->used, 65));
    EXPECT_TRUE(bitset_test(u->used, 66));
    // Code 67 is not shown, so its bit must stay clear; this proves that the marks come from the
    // text and not from a whole range.
    EXPECT_FALSE(bitset_test(u->used, 67));
    // The record must hold the program's width: /Widths says a + 5 for code 65, while the map has
    // to say a. The width repair takes its numbers from this map.
    EXPECT_EQ(codemap_get(&u->widths, 65), a);
    EXPECT_EQ(codemap_get(&u->widths, 66), b);
  }
}

TEST(GlyphChecks, UnicodeValues) {
  const std::string dejavu = program(kDejaVu);
  // The CMap becomes object 6, after the descriptor and the program of truetype(). It maps code 41
  // alone, so the text must be A. The value is UTF-16 in hex, so a character above U+FFFF needs a
  // surrogate pair: DB80DC00 gives 0x10000 + 0x380 * 0x400 = U+F0000, the start of plane 15.
  auto with_unicode = [&](const std::string& value) {
    FontFile f = truetype(dejavu, 0, "/ToUnicode 6 0 R");
    f.more.push_back(vtest::stream_object(
        "", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def\n"
            "1 begincodespacerange <00> <FF> endcodespacerange\n1 beginbfchar <41> <" +
                value +
                "> endbfchar\nendcmap CMapName currentdict /CMap defineresource pop "
                "end end"));
    return f;
  };
  // The target matters as much as the value. 000B brings message 146 under PDF/A-2u but not under
  // PDF/A-4 or PDF/A-2b, and E000 brings 275 under PDF/UA-2 but not under PDF/A-2u. U+FEFF and
  // U+FFFE are counted under 276, not 146.
  const struct {
    const char* label;
    uint32_t mode;
    std::string value;
    int n146, n276, n275;
  } cases[] = {
      {"tab", kA2u, "0009", 0, 0, 0},
      {"line feed", kA2u, "000A", 0, 0, 0},
      {"vertical tab", kA2u, "000B", 1, 0, 0},
      {"vertical tab, PDF/A-4", kA4, "000B", 0, 0, 0},
      {"U+0000, PDF/A-4", kA4, "0000", 1, 0, 0},
      {"U+FFFD", kA2u, "FFFD", 1, 0, 0},
      {"U+FEFF", kA2u, "FEFF", 0, 1, 0},
      {"U+FFFE, PDF/A-4", kA4, "FFFE", 0, 1, 0},
      {"letter", kA2u, "0041", 0, 0, 0},
      {"no Unicode target", kA2b, "000B", 0, 0, 0},
      {"private use, PDF/UA-2", kUA2, "E000", 0, 0, 1},
      {"plane 15 surrogates, PDF/UA-2", kUA2, "DB80DC00", 0, 0, 1},
      {"private use, PDF/A-2a", kA2a, "F7FF", 0, 0, 1},
      {"private use, PDF/A-2u", kA2u, "E000", 0, 0, 0},
      {"letter, PDF/UA-2", kUA2, "0041", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Host host;
    DocPtr doc = check(file_with(with_unicode(c.value), shows("A")), c.mode);
    ASSERT_TRUE(doc);
    EXPECT_EQ(Host::code_count(146), c.n146);
    EXPECT_EQ(Host::code_count(276), c.n276);
    EXPECT_EQ(Host::code_count(275), c.n275);
  }
}

// check_text_show is called directly here, with operands pushed by hand, so its exceptions reach
// the test instead of being handled inside a check run.
TEST(GlyphChecks, OperandErrors) {
  Host host;
  DocPtr doc = open_text(file_with(truetype(""), shows("A")), kA2b);
  ASSERT_TRUE(doc);
  // No Tf operator has run, so the current font is set by hand to object 3, the reference a page
  // would have selected.
  assign_value(doc->gstate.font, Value(ref_value(3, 0, doc.get())));
  // TJ with a name among its elements.
  Value tj = vtest::parse_value(*doc, "[(A) 120 /N]");
  opstack_push(tj);
  try {
    check_text_show(*doc, N_TJ);
    ADD_FAILURE() << "no TYPECHECK";
  } catch (const VarnelError& e) {
    EXPECT_EQ(e.code, 9);
  }
  // The call that threw left its operand on the stack. Popping opp entries empties it, which the
  // next call needs in order to meet a stack underflow.
  opstack_pop(opp);
  try {
    check_text_show(*doc, N_Tj);
    ADD_FAILURE() << "no STACKUNDERFLOW";
  } catch (const VarnelError& e) {
    // Tj needs one operand and the stack is empty, so the error is code 7, not the type error 9 of
    // the cases around it.
    EXPECT_EQ(e.code, 7);
  }
  // Malformed width entries of the shown font.
  for (const char* font :
       {"<< /Type /Font /Subtype /TrueType /FirstChar 65 /Widths [/x] >>",
        "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /Subtype "
        "/CIDFontType2 /W [0 /x] >>] >>",
        "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [<< /Subtype "
        "/CIDFontType2 /W [65 [(w)]] >>] >>"}) {
    assign_value(doc->gstate.font, vtest::parse_value(*doc, font));
    // One string serves all three fonts. The simple font reads the bytes as codes 0 and 65, and 65
    // is its /FirstChar, whose entry is the name /x. Under Identity-H the two bytes are the single
    // CID 65, the one whose width in the last font is a string.
    opstack_push(vtest::parse_value(*doc, "<0041>"));
    try {
      check_text_show(*doc, N_Tj);
      ADD_FAILURE() << "no TYPECHECK for " << font;
    } catch (const VarnelError& e) {
      EXPECT_EQ(e.code, 9) << font;
    }
    opstack_pop(opp);
  }
  // A well-formed font has to be current again, or the operator below would fail on the widths of
  // the last malformed one.
  assign_value(doc->gstate.font, Value(ref_value(3, 0, doc.get())));
  // " takes the string, then the character spacing, then the word spacing.
  opstack_push(int_value(3));
  opstack_push(int_value(2));
  opstack_push(vtest::parse_value(*doc, "(A)"));
  // The stack now holds 3, 2 and the string, with the string on top. The spacings must come out as
  // character 2 and word 3; swapping the two would still run but give the wrong state.
  check_text_show(*doc, N_dquote);
  EXPECT_EQ(doc->gstate.char_spacing, 2);
  EXPECT_EQ(doc->gstate.word_spacing, 3);
  // Unlike the calls that threw, a successful one removes its operands.
  EXPECT_EQ(opp, 0);
}

TEST(FontChecks, CharSetsAndSubsetTags) {
  const std::string t1 = program(kNimbusT1);
  // The base font name and the descriptor's font name are separate parameters because a subset tag
  // on either of them makes the font a subset.
  auto type1 = [&](const std::string& base, const std::string& font_name,
                   const std::string& fd_extra) {
    FontFile f;
    f.font = "<< /Type /Font /Subtype /Type1 /BaseFont /" + base +
             " /FirstChar 65 /LastChar 65 /Widths [667] /FontDescriptor 4 0 R >>";
    f.more.push_back("<< /Type /FontDescriptor /FontName /" + font_name +
                     " /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 800 /Descent "
                     "-200 /CapHeight 700 /StemV 80 /FontFile 5 0 R " +
                     fd_extra + " >>");
    f.more.push_back(vtest::stream_object("", t1));
    return f;
  };
  // A tag is six upper-case letters, a plus sign and at least one more character, so ABCDEF+ alone
  // is none. charset_after tells whether /CharSet exists after the checks: under PDF/A-1b a subset
  // without it gets one along with message 123, while under PDF/A-4 one that was there is taken
  // out with message 443.
  const struct {
    const char* label;
    uint32_t mode;
    std::string base, font_name, fd_extra;
    int n123, n443;
    bool charset_after;
  } cases[] = {
      {"subset without CharSet, PDF/A-1b", kA1b, "ABCDEF+Foo", "ABCDEF+Foo", "", 1, 0, true},
      {"no subset tag", kA1b, "Foo", "Foo", "", 0, 0, false},
      {"seven characters are no tag", kA1b, "ABCDEF+", "ABCDEF+", "", 0, 0, false},
      {"lower-case letter is no tag", kA1b, "ABCdEF+X", "ABCdEF+X", "", 0, 0, false},
      // A subset whose /BaseFont lost the tag its program's /FontName keeps.
      {"subset tag on the FontName alone", kA1b, "Foo", "ABCDEF+Foo", "", 1, 0, true},
      {"subset, PDF/A-4", kA4, "ABCDEF+Foo", "ABCDEF+Foo", "", 0, 0, false},
      {"CharSet under PDF/A-4", kA4, "ABCDEF+Foo", "ABCDEF+Foo", "/CharSet (/A)", 0, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Host host;
    DocPtr doc = check(file_with(type1(c.base, c.font_name, c.fd_extra), shows("A")), c.mode);
    ASSERT_TRUE(doc);
    EXPECT_EQ(Host::code_count(123), c.n123);
    EXPECT_EQ(Host::code_count(443), c.n443);
    EXPECT_EQ(Host::code_count(32), 0) << "the Type 1 program is read";
    // The descriptor is read after the run, because the result of interest is the dictionary the
    // checks have changed.
    Value fd = object(*doc, 4);
    EXPECT_EQ(dict_get(fd, N_CharSet).type() != PDF_NULL, c.charset_after);
  }
}

TEST(FontChecks, SubsetTag) {
  // No file is opened in this test, so the document is created empty and object loading is
  // installed by hand before values are parsed.
  DocPtr doc(document_create());
  install_object_loading();
  // These are near misses around the one real tag: nothing after the plus sign, a lower-case
  // letter, no plus sign, a string in place of a name, and seven letters before the plus sign.
  const struct {
    const char* base;
    int32_t tagged;
  } cases[] = {{"/ABCDEF+Foo", 1}, {"/ABCDEF+", 0},     {"/ABCdEF+X", 0},
               {"/Foo", 0},        {"(ABCDEF+Foo)", 0}, {"/ABCDEFG+Foo", 0}};
  for (const auto& c : cases) {
    Value font = vtest::parse_value(*doc, std::string("<< /BaseFont ") + c.base + " >>");
    EXPECT_EQ(has_subset_tag(font), c.tagged) << c.base;
  }
}

// The /FontFile3 subtype OpenType came into PDF after version 1.4, on which PDF/A-1 is based.
// Under that target the CFF table is taken out of its OpenType wrapper and the stream becomes
// Type1C; under PDF/A-2b it stays as it is.
TEST(FontChecks, OpenTypeFontFile3BecomesBareCffUnderPdfA1) {
  const std::string otf = program(kNimbusOtf);
  // OTTO is the signature of an OpenType file with CFF outlines. If the installed font were of
  // another kind, the expectations below would mean nothing, so the test stops here.
  ASSERT_EQ(otf.substr(0, 4), "OTTO");
  FontFile f;
  f.font = "<< /Type /Font /Subtype /Type1 /BaseFont /NimbusSans /FirstChar 65 /LastChar 66 "
           "/Widths [667 667] /FontDescriptor 4 0 R >>";
  f.more.push_back("<< /Type /FontDescriptor /FontName /NimbusSans /Flags 32 /FontBBox [0 0 1000 "
                   "1000] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 "
                   "/FontFile3 5 0 R >>");
  f.more.push_back(vtest::stream_object("/Subtype /OpenType", otf));
  const struct {
    uint32_t mode;
    int fixed;
    BUILTIN_NAME subtype;
  } cases[] = {{kA1b, 1, N_Type1C}, {kA2b, 0, N_OpenType}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Host host;
    DocPtr doc = check(file_with(f, shows("AB")), c.mode);
    ASSERT_TRUE(doc);
    EXPECT_EQ(Host::count(kMsgOpenTypeFontFile3, 3), c.fixed);
    EXPECT_EQ(Host::code_count(29), 0) << "the program is read";
    Value ff3 = dict_get(object(*doc, 4), N_FontFile3);
    resolve_ref(ff3);
    ASSERT_TRUE(value_is_stream(ff3));
    EXPECT_EQ(name_id(dict_get(ff3, N_Subtype)), c.subtype);
    const std::string data = vtest::stream_data(ff3);
    // The length is asserted first because the lines below index into the data.
    ASSERT_GE(data.size(), 4u);
    // A CFF table opens with its major version, the byte 1, while the wrapped file opens with the
    // letter O. The first byte is therefore enough to tell that the wrapper is gone and not merely
    // that /Subtype was renamed.
    if (c.fixed) {
      EXPECT_EQ(data[0], 1) << "a bare CFF table (major version 1)";
    } else {
      EXPECT_EQ(data.substr(0, 4), "OTTO");
    }
  }
}

// truetype() puts whatever program it gets into /FontFile2, so here the dictionary says TrueType
// while the data are OpenType with CFF outlines. The checks move the stream to /FontFile3 and
// change the font to Type1 to agree with it.
TEST(FontChecks, OpenTypeCffInFontFile2MovesToFontFile3) {
  const std::string otf = program(kNimbusOtf);
  ASSERT_EQ(otf.substr(0, 4), "OTTO");
  // Under PDF/A-1b two repairs follow one another: the move to /FontFile3, and then the removal of
  // the OpenType wrapper. PDF/A-2b needs only the move.
  for (uint32_t mode : {kA2b, kA1b}) {
    SCOPED_TRACE(mode);
    Host host;
    DocPtr doc = check(file_with(truetype(otf), shows("AB")), mode);
    ASSERT_TRUE(doc);
    EXPECT_EQ(Host::count(497, 1), 1);
    // Message 31 is the one for TrueType programs that cannot be read; a program in the wrong
    // place must not be reported as damaged.
    EXPECT_EQ(Host::code_count(31), 0);
    Value font = object(*doc, 3);
    EXPECT_EQ(name_id(dict_get(font, N_Subtype)), N_Type1);
    Value fd = object(*doc, 4);
    // The old key has to go, or the descriptor would name two font programs.
    EXPECT_EQ(dict_get(fd, N_FontFile2).type(), PDF_NULL);
    Value ff3 = dict_get(fd, N_FontFile3);
    resolve_ref(ff3);
    ASSERT_TRUE(value_is_stream(ff3));
    if (mode == kA2b) {
      EXPECT_EQ(name_id(dict_get(ff3, N_Subtype)), N_OpenType);
    } else {
      EXPECT_EQ(name_id(dict_get(ff3, N_Subtype)), N_Type1C);
      const std::string cff = vtest::stream_data(ff3);
      ASSERT_GE(cff.size(), 4u);
      EXPECT_EQ(cff[0], 1) << "a bare CFF table (major version 1)";
    }
  }
}

// The conversion writes the moved program: qpdf shows a FontFile3 of Subtype OpenType and
// no FontFile2, and the file passes qpdf --check.
TEST(FontChecks, OpenTypeCffMovedInTheWrittenFile) {
  if (!vtest::require_tool("qpdf")) return;
  const std::string in = vtest::temp_dir() + "/otf_in.pdf",
                    out = vtest::temp_dir() + "/otf_out.pdf";
  vtest::write_file(in, file_with(truetype(program(kNimbusOtf)), shows("AB")));
  VARNEL_CALLBACKS cb = Host::table();
  Host host;
  // The top byte 0x0D selects PDF/A-2b. The result is judged by the written file and not by the
  // return value.
  SavePDFA(&cb, in.c_str(), out.c_str(), "", 0x0D000000);
  auto check = vtest::run_command("qpdf --check " + vtest::shell_quote(out), true);
  EXPECT_EQ(check.exit_code, 0) << check.out;
  // The QDF form without object streams writes the dictionaries as plain text, so a simple string
  // search finds or misses their keys.
  auto qdf =
      vtest::run_command("qpdf --qdf --object-streams=disable " + vtest::shell_quote(out) + " -");
  EXPECT_NE(qdf.out.find("/FontFile3"), std::string::npos);
  EXPECT_NE(qdf.out.find("/Subtype /OpenType"), std::string::npos);
  EXPECT_EQ(qdf.out.find("/FontFile2"), std::string::npos);
}

// A plain save leaves every font as it was: pdffonts lists the same fonts (embedding
// included) before and after, also for programs our readers reject or would move; only
// SubsetFonts converts and cuts a simple TrueType font it can read.
TEST(FontChecks, PlainSaveKeepsEveryFont) {
  if (!vtest::require_tool("pdffonts")) return;
  const std::string dejavu = program(kDejaVu);
  const struct {
    const char* label;
    std::string prog;
  } cases[] = {{"TrueType", dejavu},
               {"OpenType CFF in FontFile2", program(kNimbusOtf)},
               {"damaged TrueType", dejavu.substr(0, 200)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string in = vtest::temp_dir() + "/plain_in.pdf";
    const std::string out = vtest::temp_dir() + "/plain_out.pdf";
    vtest::write_file(in, file_with(truetype(c.prog), shows("AB")));
    // Each input is saved twice, first with no item and then with SubsetFonts. The output file is
    // overwritten, but the input stays the same for both comparisons.
    for (const char* items : {"", "SubsetFonts"}) {
      VARNEL_CALLBACKS cb = Host::table();
      std::vector<const char*> argv;
      // An empty item stands for a plain save: nothing is pushed, and SaveVarnel gets a count of
      // 0.
      if (*items) argv.push_back(items);
      ASSERT_EQ(SaveVarnel(&cb, in.c_str(), out.c_str(), "", int(argv.size()), argv.data()), 0);
      auto fonts = [](const std::string& path) {
        auto r = vtest::run_command("pdffonts " + vtest::shell_quote(path));
        // Object numbers may change; the name, type, encoding and the emb, sub and uni columns
        // may not.
        std::string kept;
        std::istringstream lines(r.out);
        std::string line;
        while (std::getline(lines, line))
          kept += line.substr(0, std::min<size_t>(line.size(), 72)) + "\n";
        return kept;
      };
      // SubsetFonts makes a readable simple TrueType font a cut CID TrueType font.
      if (*items && c.prog == dejavu) {
        // The letters of the subset tag are not fixed, so the search starts at its plus sign. The
        // space after the name makes sure that the name ends there.
        const std::string table = fonts(out);
        EXPECT_NE(table.find("+DejaVuSans "), std::string::npos) << table;
        EXPECT_NE(table.find("CID TrueType"), std::string::npos) << table;
        continue;
      }
      // The OpenType and the damaged program must give the same list even with SubsetFonts: what
      // cannot be cut is left as it was.
      EXPECT_EQ(fonts(out), fonts(in)) << items;
    }
  }
}

// A plain save reads of a TrueType program only whether it can be read, yet reports every
// program the checks cannot read as before: one cut short, one whose data stop inflating at
// its start, one without glyf (its glyphs cannot be measured; SubsetFonts reads it once more
// and reports it again). A CID font's CIDToGIDMap that does not decode fails no program.
TEST(FontChecks, PlainSaveReportsUnreadablePrograms) {
  const std::string dejavu = program(kDejaVu);
  // The glyf table renamed in the directory: the program keeps every other table.
  std::string no_glyf = dejavu;
  // An sfnt file holds its table count as a big-endian 16-bit number at offset 4. The directory
  // starts at offset 12 with 16 bytes per table, the tag first, so table t has its tag at 12 + 16
  // * t. The casts keep bytes above 127 from turning negative.
  const int tables = (uint8_t(dejavu[4]) << 8) | uint8_t(dejavu[5]);
  for (int t = 0; t < tables; ++t)
    if (no_glyf.compare(12 + 16 * size_t(t), 4, "glyf") == 0)
      no_glyf.replace(12 + 16 * size_t(t), 4, "glyF");
  // This proves that a glyf entry was found and renamed; otherwise the cases below would test an
  // intact font.
  ASSERT_NE(no_glyf, dejavu);
  std::string bad_flate = vtest::deflate_data(dejavu);
  // The first two bytes are the zlib header and stay valid, so decoding begins normally and fails
  // in the compressed data behind it.
  bad_flate.replace(2, 64, std::string(64, '\xFF'));
  // more[1] is object 5, the program stream. Replacing it keeps the descriptor and its reference
  // unchanged, so the readable Flate case and the broken one differ only in their data.
  const auto flate = [&](const std::string& data) {
    FontFile f = truetype(dejavu);
    f.more[1] = vtest::stream_object("/Filter /FlateDecode", data);
    return f;
  };
  // A CID TrueType font over DejaVu whose CIDToGIDMap stream does not decode.
  FontFile cid;
  cid.font = "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding /Identity-H "
             "/DescendantFonts [6 0 R] >>";
  // The descriptor and the program are reused as objects 4 and 5, so the descendant font and its
  // map pushed below become 6 and 7, the numbers the dictionaries refer to.
  cid.more = truetype(dejavu).more;
  cid.more.push_back("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans "
                     "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                     "/FontDescriptor 4 0 R /CIDToGIDMap 7 0 R >>");
  cid.more.push_back(vtest::stream_object("/Filter /FlateDecode", "not flate data"));
  // A missing glyf table is the one fault that counts twice with SubsetFonts, once from the checks
  // and once from the subsetting. The last text is octal for the two bytes 00 24, which Identity-H
  // reads as CID 36.
  const struct {
    const char* label;
    FontFile font;
    const char* text;
    int plain, subset; // messages 31 of a plain save and of one with SubsetFonts
  } cases[] = {{"readable", truetype(dejavu), "AB", 0, 0},
               {"readable, Flate", flate(vtest::deflate_data(dejavu)), "AB", 0, 0},
               {"cut short", truetype(dejavu.substr(0, 200)), "AB", 1, 1},
               {"data that stop inflating", flate(bad_flate), "AB", 1, 1},
               {"no glyf table", truetype(no_glyf), "AB", 1, 2},
               {"no glyf table, symbolic", truetype(no_glyf, 0, "", 4), "AB", 1, 2},
               {"CIDToGIDMap that does not decode", cid, "\\000\\044", 0, 0}};
  const std::string in = vtest::temp_dir() + "/unreadable_in.pdf";
  const std::string out = vtest::temp_dir() + "/unreadable_out.pdf";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    vtest::write_file(in, file_with(c.font, shows(c.text)));
    for (const char* items : {"", "SubsetFonts"}) {
      SCOPED_TRACE(items);
      Host host;
      VARNEL_CALLBACKS cb = Host::table();
      std::vector<const char*> argv;
      if (*items) argv.push_back(items);
      // The save must succeed for every case: an unreadable program is reported through message 31
      // and does not fail the call.
      ASSERT_EQ(SaveVarnel(&cb, in.c_str(), out.c_str(), "", int(argv.size()), argv.data()), 0);
      EXPECT_EQ(Host::code_count(31), *items ? c.subset : c.plain);
    }
  }
}

TEST(FontChecks, DamagedAndRestrictedTrueTypePrograms) {
  const std::string dejavu = program(kDejaVu);
  {
    Host host;
    // The first 200 bytes hold the start of the font but not its tables' data. The checks report
    // the program as unreadable and then treat the font as not embedded, hence both messages and
    // one request for a substitute.
    DocPtr doc = check(file_with(truetype(dejavu.substr(0, 200)), shows("AB")), kA2b);
    ASSERT_TRUE(doc);
    EXPECT_EQ(Host::code_count(31), 1);
    EXPECT_EQ(Host::code_count(35), 1);
    EXPECT_EQ(font_requests, 1);
    Value fd = object(*doc, 4);
    EXPECT_NE(dict_get(fd, N_FontFile2).type(), PDF_NULL) << "kept until a substitute comes";
  }
  const std::string in = vtest::temp_dir() + "/dv.ttf", out = vtest::temp_dir() + "/dv2.ttf";
  vtest::write_file(in, dejavu);
  // In the OS/2 table, fsType 2 means restricted licence embedding. The glyphs are unchanged, so
  // differences in the result come from the permission alone.
  fonttools("import sys\nfrom fontTools.ttLib import TTFont\nf = TTFont(sys.argv[1])\n"
            "f['OS/2'].fsType = 2\nf.save(sys.argv[2])\n",
            in, out);
  const std::string restricted = vtest::read_file(out);
  // An empty program would make truetype() build a font without /FontFile2, and the cases below
  // would then test missing embedding instead of the restriction.
  ASSERT_FALSE(restricted.empty());
  for (uint32_t mode : {kA2b, kA1b}) {
    SCOPED_TRACE(mode);
    Host host;
    DocPtr doc = check(file_with(truetype(restricted), shows("AB")), mode);
    ASSERT_TRUE(doc);
    // The restriction counts under PDF/A-2b, where the font is reported and a substitute asked
    // for. Under PDF/A-1b the same file passes without either.
    EXPECT_EQ(Host::code_count(390), mode == kA2b ? 1 : 0);
    EXPECT_EQ(font_requests, mode == kA2b ? 1 : 0);
  }
}

TEST(FontChecks, Type0Encodings) {
  if (vtest::poppler_cmap_dir().empty()) GTEST_FAIL() << "poppler-data is not installed";
  // The encoding is pasted in as PDF syntax, so a name needs its slash; an empty string leaves the
  // /Encoding key out altogether.
  auto type0 = [](const std::string& encoding) {
    FontFile f;
    f.font = "<< /Type /Font /Subtype /Type0 /BaseFont /KozMin " +
             (encoding.empty() ? "" : "/Encoding " + encoding) + " /DescendantFonts [4 0 R] >>";
    f.more.push_back("<< /Type /Font /Subtype /CIDFontType0 /BaseFont /KozMin /CIDSystemInfo "
                     "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> /DW 1000 >>");
    return f;
  };
  // The same predefined CMap is accepted under PDF/A-2b, while under PDF/A-1b it brings message 20
  // and adds one to type0_cmap_count. A missing /Encoding brings the message too but leaves no
  // CMap to count.
  const struct {
    const char* label;
    uint32_t mode;
    std::string encoding;
    int n20, cmaps;
  } cases[] = {
      {"predefined under PDF/A-2b", kA2b, "/UniJIS-UCS2-H", 0, 0},
      {"predefined under PDF/A-1b", kA1b, "/UniJIS-UCS2-H", 1, 1},
      {"Identity-H", kA1b, "/Identity-H", 0, 0},
      {"no Encoding", kA2b, "", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Host host;
    // The CMap host must be in place before check() runs and live until the expectations are done.
    vtest::CMapHost cmaps;
    // The two bytes form the single code 3042, which this CMap reads as UCS-2. They are ordinary
    // characters inside the literal string and need no escape in PDF.
    DocPtr doc = check(file_with(type0(c.encoding), "BT /F1 12 Tf (\x30\x42) Tj ET"), c.mode);
    ASSERT_TRUE(doc);
    EXPECT_EQ(Host::code_count(20), c.n20);
    EXPECT_EQ(doc->fonts.type0_cmap_count, c.cmaps);
  }
}

// PDF/A-1a: the fonts of the Adobe CJK collections need no ToUnicode; others do.
TEST(FontChecks, CjkType0FontsWithoutToUnicodeUnderPdfA1a) {
  const struct {
    const char* label;
    std::string ordering;
    bool cmap_host;
    int n146;
  } cases[] = {{"Japan1 with the UCS2 CMap", "Japan1", true, 0},
               {"Japan1 without it", "Japan1", false, 0},
               {"Identity", "Identity", true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FontFile f;
    f.font = "<< /Type /Font /Subtype /Type0 /BaseFont /KozMin /Encoding /Identity-H "
             "/DescendantFonts [4 0 R] >>";
    f.more.push_back("<< /Type /Font /Subtype /CIDFontType0 /BaseFont /KozMin /CIDSystemInfo "
                     "<< /Registry (Adobe) /Ordering (" +
                     c.ordering + ") /Supplement 2 >> >>");
    Host host;
    // The pointer lets a case run with or without CMaps from the host. Japan1 must bring no
    // message either way, so the exemption cannot hang on whether the UCS2 CMap could be loaded.
    std::unique_ptr<vtest::CMapHost> cmaps;
    if (c.cmap_host) cmaps = std::make_unique<vtest::CMapHost>();
    // The mode 0x09 is PDF/A-1a. The string is one two-byte code under Identity-H, enough to have
    // the font used.
    DocPtr doc = check(file_with(f, "BT /F1 12 Tf <0441> Tj ET"), 0x09);
    ASSERT_TRUE(doc);
    EXPECT_EQ(Host::code_count(146), c.n146);
  }
}

// OpenType CFF in the FontFile2 of a CIDFontType2 that maps its CIDs through a CIDToGIDMap
// stream stays (a CIDFontType0 would ignore the map): 497 as an error.
TEST(FontChecks, OpenTypeCffWithCidToGidMapStays) {
  const std::string otf = program(kNimbusOtf);
  FontFile f;
  // Here the descendant font takes number 4, so the descriptor is object 5, the program 6 and the
  // map 7, unlike in the fonts of truetype().
  f.font = "<< /Type /Font /Subtype /Type0 /BaseFont /Nimbus /Encoding /Identity-H "
           "/DescendantFonts [4 0 R] >>";
  f.more.push_back("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Nimbus /CIDSystemInfo << "
                   "/Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 5 0 "
                   "R /CIDToGIDMap 7 0 R >>");
  f.more.push_back("<< /Type /FontDescriptor /FontName /Nimbus /Flags 4 /FontBBox [0 0 1000 1000] "
                   "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 "
                   "/FontFile2 6 0 R >>");
  f.more.push_back(vtest::stream_object("", otf));
  // The length is given because the data start with a zero byte, at which a plain C string would
  // end. The map has two bytes per CID and sends 0, 1 and 2 to the glyphs of the same number; the
  // text shows CIDs 1 and 2.
  f.more.push_back(vtest::stream_object("", std::string("\0\0\0\1\0\2", 6)));
  Host host;
  DocPtr doc = check(file_with(f, "BT /F1 12 Tf <00010002> Tj ET"), kA2b);
  ASSERT_TRUE(doc);
  // Message 497 is counted with 4 here, where the program stays, and with 1 in the test where it
  // is moved.
  EXPECT_EQ(Host::count(497, 4), 1);
  Value fd = object(*doc, 5);
  EXPECT_NE(dict_get(fd, N_FontFile2).type(), PDF_NULL);
  EXPECT_EQ(name_id(dict_get(object(*doc, 4), N_Subtype)), N_CIDFontType2);
}

TEST(FontChecks, MalformedDescendantFonts) {
  Host host;
  DocPtr doc = open_text(page_file(""), kA2b);
  ASSERT_TRUE(doc);
  // The three shapes are a number in place of the array, an array holding a number, and an array
  // holding a string. Each must end in a type error and not in a read of the wrong kind of value.
  for (const char* d : {"5", "[5]", "[(x)]"}) {
    Value font =
        vtest::parse_value(*doc, std::string("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H "
                                             "/DescendantFonts ") +
                                     d + " >>");
    try {
      check_type0_font(*doc, font);
      ADD_FAILURE() << "no TYPECHECK for " << d;
    } catch (const VarnelError& e) {
      EXPECT_EQ(e.code, 9) << d;
    }
  }
}

TEST(FontChecks, Type3FontDrawingItselfIsWalkedOnce) {
  // The glyph procedure selects the font itself and shows its glyph again.
  FontFile f;
  // The font's own /Resources name object 3 as /F1, so the glyph procedure draws with the font it
  // belongs to.
  f.font = "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [0.001 0 0 0.001 0 0] "
           "/CharProcs << /A 4 0 R >> /Encoding << /Differences [65 /A] >> /FirstChar 65 "
           "/LastChar 65 /Widths [500] /Resources << /Font << /F1 3 0 R >> >> >>";
  // The glyph shows itself four times. Walking it again at each show would multiply the work by
  // four at every level, 4, 16, 64 and so on without end, so the main proof is that the run
  // returns at all.
  f.more.push_back(vtest::stream_object("", "500 0 d0 BT /F1 1 Tf (AAAA) Tj ET"));
  Host host;
  DocPtr doc = check(file_with(f, shows("AAAA", 0, 20)), kA2b);
  ASSERT_TRUE(doc);
  EXPECT_EQ(Host::code_count(35), 0);
}

// Width repair: the used codes of a usage record written into /Widths or /W.
TEST(WidthRepair, SimpleFontWidths) {
  DocPtr doc(document_create());
  install_object_loading();
  // Each of the 95 codes from 32 to 126 gets its own code as width. An entry that was not touched
  // can thus be recognised after the array has grown or shifted: code 33 must still say 33.
  std::string widths95 = "[";
  for (int c = 32; c <= 126; ++c)
    widths95 += std::to_string(c) + " ";
  widths95 += "]";
  // A measured width replaces the entry, while a missing or zero measurement keeps the old one.
  // The array grows to take in every used code and new entries without a measurement become 0:
  // adding 30 and 31 before 32 gives 126 - 30 + 1 = 97 entries, with 31 at 0 and 32 unchanged.
  const struct {
    const char* label;
    std::string font;
    std::vector<int> used;
    std::map<int, int> measured;
    std::string first, last;     // expected /FirstChar, /LastChar texts
    std::map<int, int> expected; // code -> width in the result
    int length;                  // of /Widths; -1: no /Widths
  } cases[] = {
      {"in place",
       "<< /FirstChar 32 /LastChar 126 /Widths " + widths95 + " >>",
       {32, 100, 126},
       {{32, 500}, {100, 600}},
       "32",
       "126",
       {{32, 500}, {100, 600}, {126, 126}, {33, 33}},
       95},
      {"grows to the front",
       "<< /FirstChar 32 /LastChar 126 /Widths " + widths95 + " >>",
       {30, 31, 32, 126},
       {{30, 300}},
       "30",
       "126",
       {{30, 300}, {31, 0}, {32, 32}, {126, 126}},
       97},
      {"no widths yet",
       "<< >>",
       {65, 66, 67, 68, 69, 70},
       {{65, 600}, {66, 600}, {67, 600}, {68, 600}, {69, 600}, {70, 600}},
       "65",
       "70",
       {{65, 600}, {70, 600}},
       6},
      {"nothing used", "<< >>", {}, {}, "null", "null", {}, -1},
      {"measured 0 keeps the dictionary's",
       "<< /FirstChar 65 /LastChar 66 /Widths [111 222] >>",
       {65, 66},
       {{65, 0}},
       "65",
       "66",
       {{65, 111}, {66, 222}},
       2},
      {"grows at the end",
       "<< /FirstChar 65 /LastChar 65 /Widths [111] >>",
       {65, 67},
       {{67, 700}},
       "65",
       "67",
       {{65, 111}, {66, 0}, {67, 700}},
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Value font = vtest::parse_value(*doc, c.font);
    FONTUSAGE* u = new_font_usage(1);
    for (int code : c.used)
      bitset_set(u->used, code);
    for (auto [code, w] : c.measured)
      codemap_set(u->widths, code, w);
    write_widths(font, u, &u->widths);
    EXPECT_EQ(text_of(dict_get(font, N_FirstChar)), c.first);
    EXPECT_EQ(text_of(dict_get(font, N_LastChar)), c.last);
    Value widths = dict_get(font, N_Widths);
    // With no code used, the repair must not invent an empty /Widths or a range for it.
    if (c.length < 0) {
      EXPECT_EQ(widths.type(), PDF_NULL);
    } else {
      ASSERT_EQ(widths.type(), PDF_ARRAY);
      EXPECT_EQ(value_length(widths), c.length);
      // /Widths is indexed from /FirstChar, so code 100 in an array that begins at 32 is entry 68.
      // Cases whose first code is the text null do not get here.
      const int first = std::stoi(c.first);
      for (auto [code, w] : c.expected)
        EXPECT_EQ(text_of(array_get(widths, code - first)), std::to_string(w)) << "code " << code;
    }
    // The usage record belongs to the test, which made it, and not to the font value, so it is
    // freed for each case.
    fontusage_delete(u);
  }
}

TEST(WidthRepair, CidFontWidths) {
  DocPtr doc(document_create());
  install_object_loading();
  // /W has two forms: a first CID with an array of widths, and a first CID, last CID and one
  // shared width. A single CID uses the second form. The unused CIDs 12 to 15 end the run of 10
  // and 11, and three gaps already end a lone CID. A width of 40000 becomes 0 inside a run but is
  // written as it is when alone.
  const struct {
    const char* label;
    std::map<int, int> used; // CID -> measured width
    std::string w;
  } cases[] = {
      {"one run", {{10, 500}, {11, 500}, {12, 600}}, "[10 [500 500 600]]"},
      {"one CID", {{10, 500}}, "[10 10 500]"},
      {"three gaps end a single CID", {{10, 500}, {14, 500}}, "[10 10 500 14 14 500]"},
      {"a run survives three gaps, not four",
       {{10, 500}, {11, 500}, {16, 700}},
       "[10 [500 500] 16 16 700]"},
      {"too wide inside a run", {{10, 500}, {11, 40000}, {12, 600}}, "[10 [500 0 600]]"},
      {"too wide alone", {{10, 40000}}, "[10 10 40000]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The font starts with other widths on purpose: the old /W must be replaced as a whole, not
    // merged with the new one.
    Value font = vtest::parse_value(*doc, "<< /W [1 [2]] /DW 1000 >>");
    FONTUSAGE* u = new_font_usage(1);
    for (auto [cid, w] : c.used) {
      bitset_set(u->used, cid);
      codemap_set(u->widths, cid, w);
    }
    write_cid_widths(font, u, &u->widths);
    EXPECT_EQ(text_of(dict_get(font, N_W)), c.w);
    // Every used CID gets its width from /W, so the default goes to 0 and applies only to CIDs the
    // text does not use.
    EXPECT_EQ(text_of(dict_get(font, N_DW)), "0");
    fontusage_delete(u);
  }
  // No CID used: nothing is written.
  Value font = vtest::parse_value(*doc, "<< /DW 1000 >>");
  FONTUSAGE* u = new_font_usage(1);
  write_cid_widths(font, u, &u->widths);
  EXPECT_EQ(text_of(dict_get(font, N_DW)), "1000");
  fontusage_delete(u);
}
