// The CFF reader over programs made here: widths from Type 2 charstrings (width operands,
// subroutine biases, hint masks, nesting), DICT reals in any locale, the FontMatrix, the
// CharSet and CIDSet of simple and CID-keyed fonts, and damaged programs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <locale.h>

#include "core/document.h"
#include "core/errors.h"
#include "core/memstream.h"
#include "core/object_load.h"
#include "core/varnel_int.h"
#include "fonts/cff_reader.h"
#include "fonts/cidset.h"
#include "fonts/font_usage.h"
#include "support/support.h"
#include "support/value_builders.h"

using namespace varnel;

namespace {

// ---- A small CFF writer ---------------------------------------------------------------------

std::string u16(int v) { return std::string{char(v >> 8), char(v & 0xFF)}; }
std::string i32(int v) { // DICT operand of five bytes: offsets are known before the layout
  return std::string{char(29), char(uint32_t(v) >> 24), char(uint32_t(v) >> 16 & 0xFF),
                     char(uint32_t(v) >> 8 & 0xFF), char(v & 0xFF)};
}
// One byte holds -107 to 107 as v + 139, so n(-107) is byte 32. Other values take byte 28 and two
// big-endian bytes, so v must fit in a signed 16-bit number.
std::string n(int v) { // Type 2 number
  if (v >= -107 && v <= 107) return std::string(1, char(v + 139));
  return std::string{char(28), char(v >> 8 & 0xFF), char(v & 0xFF)};
}
// Builds an INDEX: item count, offset size 4, one offset more than there are items, then the data.
// Offsets count from 1 and each item's end is the next one's start, so {"Test"} gets offsets 1 and
// 5 and takes 15 bytes. An empty INDEX is only the two-byte count 0.
std::string index(const std::vector<std::string>& items) {
  if (items.empty()) return u16(0);
  std::string out = u16(int(items.size())) + char(4);
  uint32_t off = 1;
  auto put = [&](uint32_t o) {
    for (int k = 3; k >= 0; --k)
      out += char(o >> (8 * k) & 0xFF);
  };
  put(off);
  for (const std::string& s : items)
    put(off += uint32_t(s.size()));
  for (const std::string& s : items)
    out += s;
  return out;
}

const std::string kRmoveto = "\x15", kHmoveto = "\x16", kEndchar = "\x0e", kReturn = "\x0b",
                  kCallsubr = "\x0a", kCallgsubr = "\x1d", kHstemhm = "\x12", kHintmask = "\x13";

// The default widths explain most expected results below: a charstring with width operand w gives
// nominal + w, so 100 becomes 600, and one without gives default_width, 300. charset leaves out
// glyph 0.
struct CffSpec {
  std::vector<std::string> charstrings;
  std::vector<int> charset; // SIDs (CIDs) of glyphs 1.. (format 0)
  std::vector<std::string> subrs, gsubrs;
  int nominal = 500, default_width = 300;
  std::string top_extra; // more Top DICT entries
  std::string fd_extra;  // more Font DICT entries (CID-keyed)
  std::vector<std::string> strings;
  bool cid = false;
};

// Builds the program in file order: header, Name, Top DICT, String and Global Subr INDEXes,
// charset, CharStrings, Private DICT and its subroutines, then FDArray and FDSelect for a
// CID-keyed font. The offsets computed below must follow the same order as the final
// concatenation.
std::string make_cff(const CffSpec& s) {
  std::string charset = std::string(1, '\0');
  for (int sid : s.charset)
    charset += u16(sid);
  const std::string charstrings = index(s.charstrings);
  const std::string subrs = index(s.subrs);
  std::string priv_body = i32(s.default_width) + "\x14" + i32(s.nominal) + "\x15";
  // The Subrs offset counts from the start of the Private DICT. Body 12 bytes, operand 5 and
  // operator 1 make 18, the size of the whole DICT, so the subroutines must follow it directly.
  const std::string priv = priv_body + i32(int(priv_body.size()) + 6) + "\x13";
  const std::string name = index({"Test"}), strings = index(s.strings), gsubrs = index(s.gsubrs);
  // The Top DICT's size does not depend on the offsets (five-byte operands).
  auto top = [&](int charset_off, int cs_off, int priv_off, int fdarray_off, int fdselect_off) {
    std::string t;
    if (s.cid) t += i32(391) + i32(392) + i32(0) + "\x0c\x1e";
    t += i32(charset_off) + "\x0f" + i32(cs_off) + "\x11" + s.top_extra;
    if (s.cid)
      t += i32(fdarray_off) + "\x0c\x24" + i32(fdselect_off) + "\x0c\x25";
    else
      t += i32(int(priv.size())) + i32(priv_off) + "\x12";
    return t;
  };
  // A first pass with zero offsets measures the Top DICT; the real one has the same length, so
  // offsets derived from this size stay right.
  const int top_size = int(index({top(0, 0, 0, 0, 0)}).size());
  const int base = 4 + int(name.size()) + top_size + int(strings.size()) + int(gsubrs.size());
  const int charset_off = base;
  const int cs_off = charset_off + int(charset.size());
  const int priv_off = cs_off + int(charstrings.size());
  const int after_priv = priv_off + int(priv.size()) + int(subrs.size());
  // CID-keyed: one Font DICT pointing at the Private DICT, and FDSelect format 3.
  const std::string fdarray = index({s.fd_extra + i32(int(priv.size())) + i32(priv_off) + "\x12"});
  const int fdarray_off = after_priv;
  const int fdselect_off = fdarray_off + int(fdarray.size());
  // A single range from glyph 0 assigns Font DICT 0 to all glyphs, and the glyph count closes it
  // as the sentinel.
  const std::string fdselect =
      std::string(1, '\3') + u16(1) + u16(0) + '\0' + u16(int(s.charstrings.size()));
  std::string out = std::string("\x01\x00\x04\x04", 4) + name +
                    index({top(charset_off, cs_off, priv_off, fdarray_off, fdselect_off)}) +
                    strings + gsubrs + charset + charstrings + priv + subrs;
  if (s.cid) out += fdarray + fdselect;
  return out;
}

struct Read {
  int code = 0;
  std::vector<int32_t> widths; // per glyph (stored widths)
};

// Adding 0.5 before the cast rounds non-negative widths to the nearest integer. If a glyph fails,
// code is set and widths keeps the glyphs read before it. Only VarnelError is caught, so a damaged
// program that raises anything else fails the calling test.
Read glyph_widths(const std::string& program) {
  Read r;
  try {
    CFFFONT f;
    f.program.assign(program.begin(), program.end());
    cff_attach_program(f);
    parse_cff(f);
    for (int32_t g = 0; g < f.charstrings.count; ++g) {
      const double w = cff_glyph_width(f, g);
      r.widths.push_back(int32_t(w * f.width_factor + 0.5));
    }
  } catch (const VarnelError& e) {
    r.code = e.code;
  }
  return r;
}

// read_cff_font on a program with a font dictionary; the usage record is returned.
struct FontRun {
  // doc is declared before font and so is destroyed after it; usage goes first, in the destructor
  // body.
  std::unique_ptr<PDFDOC, DocumentDeleter> doc{document_create()};
  FONTUSAGE* usage = new_font_usage(0);
  Value font;
  int code = 0;
  FontRun() { install_object_loading(); }
  ~FontRun() { fontusage_delete(usage); }
  // write names the descriptor entry to produce and check the one to verify. The tests pass N_Font
  // in the place they do not exercise. The dictionary stays in font, so that entries added by the
  // reader can be inspected afterwards.
  void run(const std::string& program, const std::string& dict, BUILTIN_NAME write,
           BUILTIN_NAME check) {
    font = vtest::parse_value(*doc, dict);
    Value w, c;
    set_name_value(w, builtin_name(write));
    set_name_value(c, builtin_name(check));
    try {
      CFFFONT f;
      FilterPtr<> in(
          new_memory_filter(reinterpret_cast<const uint8_t*>(program.data()), program.size()));
      read_cff_font(f, *in, font, *usage, *doc, w, c);
    } catch (const VarnelError& e) {
      code = e.code;
    }
  }
  std::string cidset() {
    Value s = dict_get(dict_get(font, N_FontDescriptor), N_CIDSet);
    return s.type() == PDF_NULL ? "" : vtest::stream_data(s);
  }
};

} // namespace

// The width is an extra operand in front of those an operator needs. rmoveto needs two, so a third
// gives 500 + 100 = 600; hmoveto needs one, so -50 gives 450; endchar needs none, so 20 gives 520.
TEST(CffReader, WidthsFromCharstrings) {
  const std::string mv = n(10) + n(10) + kRmoveto;
  struct Case {
    const char* what;
    std::string charstring;
    int32_t width;
  };
  // With one subroutine the bias is 107, so -107 calls number 0, which pushes 77 (local) or 66
  // (global) as the width. ifelse keeps the first value because 3 <= 4, giving 501. Hint masks
  // take one bit per stem, rounded up to whole bytes: 5 stems need one, 9 need two. A miscounted
  // mask would leave an FF byte to be read as the start of a number.
  const std::vector<Case> cases = {
      {"rmoveto with a width operand", n(100) + n(0) + n(0) + kRmoveto, 600},
      {"rmoveto without", n(0) + n(0) + kRmoveto, 300},
      {"empty charstring", "", 300},
      {"hmoveto with a width operand", n(-50) + n(5) + kHmoveto, 450},
      {"endchar alone", kEndchar, 300},
      {"endchar with width", n(20) + kEndchar, 520},
      {"even stems decide nothing", n(1) + n(2) + "\x01" + n(7) + mv, 507},
      {"odd stems carry the width", n(9) + n(1) + n(2) + "\x01" + mv, 509},
      {"a width reached through a subroutine", n(0 - 107) + kCallsubr + mv, 577},
      {"a width reached through a global subroutine", n(0 - 107) + kCallgsubr + mv, 566},
      {"ifelse", n(1) + n(2) + n(3) + n(4) + "\x0c\x16" + n(5) + n(6) + kRmoveto, 501},
      // hstemhm of 3 pairs, hintmask with 2 implied pairs: 5 stems, one mask byte.
      {"hintmask after 5 stems",
       n(1) + n(1) + n(1) + n(1) + n(1) + n(1) + kHstemhm + n(1) + n(1) + n(1) + n(1) + kHintmask +
           "\xff" + n(44) + mv,
       544},
      // 6 + 3 stems: two mask bytes.
      {"hintmask after 9 stems",
       std::string(12, char(140)) + kHstemhm + std::string(6, char(140)) + kHintmask + "\xff\xff" +
           n(33) + mv,
       533},
  };
  CffSpec s;
  s.subrs = {n(77) + kReturn};
  s.gsubrs = {n(66) + kReturn};
  for (const Case& c : cases)
    s.charstrings.push_back(c.charstring);
  Read r = glyph_widths(make_cff(s));
  ASSERT_EQ(r.code, 0);
  ASSERT_EQ(r.widths.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(r.widths[i], cases[i].width) << cases[i].what;
}

TEST(CffReader, SubroutineBiasAndNesting) {
  const std::string mv = n(10) + n(10) + kRmoveto;
  // 1,239 subroutines: bias 107 (index -107 is subroutine 0); 1,240: bias 1,131 (1,024).
  for (int count : {1239, 1240}) {
    CffSpec s;
    // Subroutine 1024 exists for both counts, so a wrong bias shows up as a wrong width, not as an
    // error. Index -107 reaches -107 + 107 = 0 for 1,239 and -107 + 1131 = 1024 for 1,240.
    s.subrs.assign(size_t(count), kReturn);
    s.subrs[0] = n(77) + kReturn;
    s.subrs[1024] = n(88) + kReturn;
    s.charstrings = {n(-107) + kCallsubr + mv};
    Read r = glyph_widths(make_cff(s));
    ASSERT_EQ(r.code, 0) << count;
    EXPECT_EQ(r.widths[0], count == 1239 ? 577 : 588) << count;
  }
  // A chain of calls: 10 levels are read, 11 are INVALIDFONT.
  for (int depth : {10, 11}) {
    CffSpec s;
    // Subroutine k calls k + 1 and the last pushes 5, so the number of subroutines is the nesting
    // depth and the width is 505.
    for (int k = 0; k < depth; ++k)
      s.subrs.push_back(k + 1 < depth ? n(k + 1 - 107) + kCallsubr + kReturn : n(5) + kReturn);
    s.charstrings = {n(-107) + kCallsubr + mv};
    Read r = glyph_widths(make_cff(s));
    if (depth == 10) {
      ASSERT_EQ(r.code, 0);
      EXPECT_EQ(r.widths[0], 505);
    } else {
      EXPECT_EQ(r.code, INVALIDFONT);
    }
  }
}

TEST(CffReader, DictRealsAndTheFontMatrix) {
  // FontMatrix [2.5e-3 0 0 2.5e-3 0 0] written as reals: 0.0025 -> 0 A 0 0 2 5 F F.
  const std::string real25 = std::string("\x1e\x0a\x00\x25\xff", 5);
  const std::string real05 = std::string("\x1e\x0a\x00\x05\xff", 5); // 0.0005
  const std::string zero = n(0).substr(0, 1);
  const std::string d0 = std::string(1, char(139));
  for (const auto& [m, expect] : {std::make_pair(real25, 1500), std::make_pair(real05, 300)}) {
    CffSpec s;
    s.charstrings = {n(100) + n(0) + n(0) + kRmoveto};
    // Both scale entries of the matrix are the same real. The glyph is 600 units wide, so 0.0025 x
    // 1000 gives 1500 and 0.0005 x 1000 gives 300.
    s.top_extra = m + d0 + d0 + m + d0 + d0 + "\x0c\x07";
    EXPECT_EQ(glyph_widths(make_cff(s)).widths.at(0), expect);
  }
  // The real 2.5 (bytes 1E 2A 5F) as defaultWidthX, read under a decimal-comma locale.
  locale_t de = vtest::decimal_comma_locale();
  ASSERT_NE(de, static_cast<locale_t>(0)) << "could not build a decimal-comma locale";
  CffSpec s;
  s.charstrings = {""};
  // 2.5 goes into the FontMatrix, so it scales the default width. A parser that followed the
  // locale would stop at the point and read 2, giving 600000.
  s.top_extra = std::string("\x1e\x2a\x5f", 3) + d0 + d0 + "\x1e\x2a\x5f" + d0 + d0 + "\x0c\x07";
  locale_t previous = uselocale(de);
  Read r = glyph_widths(make_cff(s));
  // The locale is restored before the assertion, since a failing ASSERT leaves the test at once
  // and would keep the decimal comma for later tests.
  uselocale(previous);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.widths[0], 750000); // default width 300 x 2.5 x 1000
  // A real with an unknown nibble (D) or beyond 1e38 is INVALIDFONT.
  for (const std::string bad :
       {std::string("\x1e\x2d\x5f", 3), std::string("\x1e\x1b\x99\xff", 4)}) {
    CffSpec b;
    b.charstrings = {""};
    b.top_extra = bad + "\x14";
    EXPECT_EQ(glyph_widths(make_cff(b)).code, INVALIDFONT);
  }
}

TEST(CffReader, FontMatrixOfACidKeyedFont) {
  // The glyph's matrix is the FD's own times the Top DICT's; an FD without one takes the Top
  // DICT's, and 1/1000 stands where neither sets one.
  const std::string d0 = std::string(1, char(139)), d1 = std::string(1, char(140));
  const std::string milli = std::string("\x1e\x0a\x00\x1f", 4);    // 0.001
  const std::string half = std::string("\x1e\x0a\x00\x05\xff", 5); // 0.0005
  const std::string identity = d1 + d0 + d0 + d1 + d0 + d0 + "\x0c\x07";
  auto matrix = [&](const std::string& a) { return a + d0 + d0 + a + d0 + d0 + "\x0c\x07"; };
  // Glyph 1 is 600 units wide. In the third case the missing FD matrix must not count as 1/1000:
  // multiplied with the Top DICT's it would shrink the width to 0.6.
  struct Case {
    const char* what;
    std::string top, fd;
    int32_t width;
  } cases[] = {
      {"no matrix", "", "", 600},
      {"the Top DICT's 1/1000 over an identity FD", matrix(milli), identity, 600},
      {"the Top DICT's 1/1000 and an FD without one", matrix(milli), "", 600},
      {"the FD's 1/2000 alone", "", matrix(half), 300},
  };
  for (const Case& c : cases) {
    CffSpec s;
    s.cid = true;
    s.charset = {1};
    s.charstrings = {"", n(100) + n(0) + n(0) + kRmoveto};
    s.top_extra = c.top;
    s.fd_extra = c.fd;
    Read r = glyph_widths(make_cff(s));
    ASSERT_EQ(r.code, 0) << c.what;
    EXPECT_EQ(r.widths.at(1), c.width) << c.what;
  }
}

// Codes 65 and 97 reach A and a through the font's own encoding, and Differences adds 98 for A, so
// both 65 and 98 get 600. Code 66 has no glyph here and keeps kNoWidth. The CharSet string omits
// glyph 0.
TEST(CffReader, CharSetOfASimpleFont) {
  CffSpec s;
  s.charset = {34, 66}; // A, a
  s.charstrings = {"", n(100) + n(0) + n(0) + kRmoveto, n(20) + kEndchar};
  FontRun run;
  run.run(make_cff(s), "<< /Encoding << /Differences [98 /A] >> /FontDescriptor << >> >>",
          N_CharSet, N_Font);
  ASSERT_EQ(run.code, 0);
  EXPECT_EQ(codemap_get(&run.usage->widths, 65), 600);
  EXPECT_EQ(codemap_get(&run.usage->widths, 97), 520);
  EXPECT_EQ(codemap_get(&run.usage->widths, 98), 600);
  EXPECT_EQ(codemap_get(&run.usage->widths, 66), kNoWidth);
  Value cs = dict_get(dict_get(run.font, N_FontDescriptor), N_CharSet);
  ASSERT_EQ(cs.type(), PDF_STRING);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(cs->u.string->data), size_t(cs->u.string->length)),
            "/A/a");
}

// A CIDSet holds one bit per CID, high bit first. CIDs 0 and 1 give C0, and CID 9 is the second
// bit of the next byte, 40. CID 0 is glyph 0, which the charset leaves out.
TEST(CffReader, CidSetOfACidKeyedFont) {
  CffSpec s;
  s.cid = true;
  s.charset = {1, 9};
  s.charstrings = {"", n(1) + kEndchar, n(9) + kEndchar};
  FontRun run;
  run.run(make_cff(s), "<< /Subtype /CIDFontType0 /FontDescriptor << >> >>", N_CIDSet, N_Font);
  ASSERT_EQ(run.code, 0);
  EXPECT_EQ(vtest::to_hex(run.cidset()), "c040");
  EXPECT_EQ(codemap_get(&run.usage->widths, 9), 509);
  EXPECT_EQ(codemap_get(&run.usage->widths, 5), kNoWidth);

  // The CIDSet check: a stored CIDSet missing CID 9 counts a miss; the rewritten CIDSet
  // holds exactly the charset's CIDs.
  FontRun check;
  check.run(make_cff(s), "<< /Subtype /CIDFontType0 /FontDescriptor << >> >>", N_Font, N_CIDSet);
  ASSERT_EQ(check.code, 0);
  CIDSETCHECK* c = check.usage->cidset_check;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->size, 10);
  // This call must come before write_cidset: the dictionary has no CIDSet yet, so CID 9 counts as
  // a miss. After the set is written from the charset, the same call returns 1.
  EXPECT_EQ(set_cid_used(*check.usage, 9), 0);
  EXPECT_EQ(c->misses, 1);
  write_cidset(*c, check.font, *check.doc);
  EXPECT_EQ(vtest::to_hex(check.cidset()), "c040");
  EXPECT_EQ(set_cid_used(*check.usage, 9), 1);
}

TEST(CffReader, DamagedProgramsAreInvalidFont) {
  CffSpec good;
  good.charstrings = {n(100) + n(0) + n(0) + kRmoveto};
  const std::string program = make_cff(good);
  // The undamaged program must read first, so that the failures below come from the damage alone.
  ASSERT_EQ(glyph_widths(program).code, 0);
  struct Case {
    const char* what;
    std::string program;
  };
  CffSpec no_operand = good;
  no_operand.charstrings = {kCallsubr};
  CffSpec out_of_range = good;
  // Operand 5 plus bias 107 asks for subroutine 112, while only number 0 exists.
  out_of_range.subrs = {kReturn};
  out_of_range.charstrings = {n(5) + kCallsubr};
  std::string bad_offsize = program;
  bad_offsize[4 + 2] = 5; // the Name INDEX's offSize
  std::string bad_major = program;
  bad_major[0] = 2;
  const std::vector<Case> cases = {
      {"callsubr without operand", make_cff(no_operand)},
      {"subroutine index out of range", make_cff(out_of_range)},
      {"INDEX offSize 5", bad_offsize},
      {"major version 2", bad_major},
      {"OpenType without CFF table",
       std::string("OTTO\0\1\0\0\0\0\0\0", 12) + std::string("glyf\0\0\0\0\0\0\0\0\0\0\0\0", 16)},
      {"empty", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(glyph_widths(c.program).code, INVALIDFONT) << c.what;
  // Every prefix of the program reads or fails cleanly.
  for (size_t len = 0; len < program.size(); ++len)
    glyph_widths(program.substr(0, len));
  // Subroutines that each call the next many times: the work is bounded (INVALIDFONT).
  CffSpec fan;
  // Subroutines 0 to 8 call the next one 200 times each and number 9 only returns. The nesting is
  // 10 levels, which the depth limit allows, but the calls would multiply to 200^9, about 5 x
  // 10^20. Only a limit on the total work can stop this.
  for (int k = 0; k < 10; ++k) {
    std::string body;
    for (int j = 0; j < 200 && k < 9; ++j)
      body += n(k + 1 - 107) + kCallsubr;
    fan.subrs.push_back(body + kReturn);
  }
  fan.charstrings = {n(-107) + kCallsubr + n(0) + n(0) + kRmoveto};
  EXPECT_EQ(glyph_widths(make_cff(fan)).code, INVALIDFONT);
}
