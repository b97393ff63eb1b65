// The Type 1 reader: the 35 URW base fonts against their AFM widths (binary and hexadecimal
// eexec), programs made here for the edge cases, and damaged programs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/codemap.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/memstream.h"
#include "core/varnel_int.h"
#include "fonts/font_usage.h"
#include "fonts/type1_reader.h"
#include "support/debug_capture.h"
#include "support/support.h"
#include "support/value_builders.h"

using namespace varnel;

namespace {

// Installed location of the Type 1 fonts and their AFM files. The checks against them need this
// directory, while the edge cases further down build their programs in memory.
const char* const kUrwDir = "/usr/share/fonts/type1/urw-base35";

// ---- Programs made here ---------------------------------------------------------------------

std::string num(int v) {
  // Writes an integer in the Type 1 charstring number format, picking the shortest form for its
  // range. 600 takes the two-byte form: 600 - 108 = 492, which is 1 * 256 + 236, so the bytes are
  // 248 and 236. A reader gets back (248 - 247) * 256 + 236 + 108 = 600.
  std::string s;
  if (v >= -107 && v <= 107) {
    s += char(v + 139);
  } else if (v >= 108 && v <= 1131) {
    v -= 108;
    s += char(247 + v / 256);
    s += char(v % 256);
  } else if (v <= -108 && v >= -1131) {
    // The negative two-byte form stores the magnitude less 108, so -108 becomes 251, 0 and -1131
    // becomes 254, 255.
    v = -v - 108;
    s += char(251 + v / 256);
    s += char(v % 256);
  } else {
    // Prefix 255 announces a signed 32-bit value, high byte first. The width 1200 used below lies
    // just beyond the two-byte range and becomes FF 00 00 04 B0.
    s += char(255);
    for (int k = 3; k >= 0; --k)
      s += char((uint32_t(v) >> (8 * k)) & 0xFF);
  }
  return s;
}
// Charstring operators. Those starting with 0x0c are two-byte escapes, so both bytes must stay
// together.
const std::string kHsbw = "\x0d", kSbw = "\x0c\x07", kDiv = "\x0c\x0c", kEndchar = "\x0e";

// Type 1 encryption, used both for the eexec part and for single charstrings, with a different key
// for each. The prefix bytes are encrypted along with the text because they advance the key, and
// the reader has to drop as many after decrypting. With key 55665 the first byte is 'x' (0x78) ^
// 0xD9 = 0xA1, which is not a hexadecimal digit, so the result can be told from the hexadecimal
// form.
std::string encrypt(const std::string& plain, uint16_t key, int prefix) {
  std::string out;
  uint32_t r = key;
  std::string data = std::string(size_t(prefix), 'x') + plain;
  for (unsigned char p : data) {
    const uint8_t c = uint8_t(p ^ (r >> 8));
    // The key is 16 bits wide in the format. Letting it grow to 32 bits here does no harm, since
    // only bits 8 to 15 are used and they depend on nothing above bit 15.
    r = (c + r) * 52845u + 22719u;
    out += char(c);
  }
  return out;
}

struct Glyph {
  std::string name;
  std::string charstring; // plain
};

// Describes one program for t1_program; the defaults give a well-formed binary font, and a test
// changes just the field it is about.
struct T1Spec {
  std::string clear_extra; // before /Encoding
  std::string encoding = "StandardEncoding";
  std::string matrix = "[0.001 0 0 0.001 0 0]";
  int len_iv = 4;
  // Kept apart from len_iv because a program may leave /lenIV out, and then the reader must assume
  // 4. Changing len_iv without setting this produces charstrings that do not match what the
  // program declares.
  bool write_len_iv = false;
  std::vector<Glyph> glyphs;
  // Entries from subr_entry are encrypted when they are made, so len_iv has to be final before
  // this text is built.
  std::string subrs; // text of the Subrs section (already made)
  std::string after_eexec = "\r\n";
  bool hex = false;
  bool closefile = true;
};

// A negative lenIV means that charstrings are not encrypted at all, which differs from 0, where
// they are encrypted without prefix bytes.
std::string charstring_bytes(const T1Spec& s, const std::string& plain) {
  return s.len_iv < 0 ? plain : encrypt(plain, 4330, s.len_iv);
}

std::string subr_entry(const T1Spec& s, int index, const std::string& plain) {
  // The length written before RD counts the encrypted bytes, prefix included: a one-byte
  // subroutine with lenIV 4 is written as "5 RD". A wrong count would make the reader resume in
  // the middle of binary data.
  const std::string cs = charstring_bytes(s, plain);
  return "dup " + std::to_string(index) + " " + std::to_string(cs.size()) + " RD " + cs + " NP\n";
}

// Assembles the clear part, the encrypted private part and the trailer. Charstrings are encrypted
// twice, first singly with their own key and then again as part of the private text.
std::string t1_program(const T1Spec& s) {
  std::string clear = "%!PS-AdobeFont-1.0: Test 001.000\n10 dict begin\n/FontName /Test def\n"
                      "/FontType 1 def\n" +
                      s.clear_extra + "/FontMatrix " + s.matrix + " readonly def\n/Encoding " +
                      s.encoding + " def\ncurrentdict end\ncurrentfile eexec" + s.after_eexec;
  std::string priv = "dup /Private 8 dict dup begin\n/RD{string currentfile exch readstring pop}"
                     "executeonly def\n/ND{noaccess def}executeonly def\n/NP{noaccess put}"
                     "executeonly def\n";
  if (s.write_len_iv) priv += "/lenIV " + std::to_string(s.len_iv) + " def\n";
  priv += s.subrs;
  priv += "2 index /CharStrings " + std::to_string(s.glyphs.size()) + " dict dup begin\n";
  for (const Glyph& g : s.glyphs) {
    const std::string cs = charstring_bytes(s, g.charstring);
    priv += "/" + g.name + " " + std::to_string(cs.size()) + " RD " + cs + " ND\n";
  }
  priv += "end\nend\nreadonly put\nnoaccess put\ndup/FontName get exch definefont pop\n";
  if (s.closefile) priv += "mark currentfile closefile\n";
  // Hexadecimal conversion comes after encryption, since it only changes how the cipher bytes are
  // written. Without closefile the trailer of zeros is left out too, so the input ends with the
  // cipher.
  std::string cipher = encrypt(priv, 55665, 4);
  if (s.hex) cipher = vtest::to_hex(cipher);
  return clear + cipher + (s.closefile ? "\n" + std::string(512, '0') + "\ncleartomark\n" : "");
}

// What one read produced. A code that got no width is absent from the map, and a failed read shows
// as a nonzero code with no widths.
struct Result {
  int code = 0;
  std::map<int, int32_t> widths; // code -> width
  std::string charset;
};

Result read_program(const std::string& program, const std::string& font_dict = "<< >>",
                    bool write_charset = false, T1FONT* keep = nullptr) {
  // Runs the reader on a program held in memory, with a new document and font usage for each call.
  // Passing keep lets the caller look at the parsed glyphs and subroutines afterwards; otherwise
  // the font dies with this function.
  Result r;
  std::unique_ptr<PDFDOC, DocumentDeleter> doc(document_create());
  Value font = vtest::parse_value(*doc, font_dict);
  Value key;
  set_name_value(key, builtin_name(write_charset ? N_CharSet : N_Font));
  FONTUSAGE* usage = new_font_usage(0);
  T1FONT local;
  T1FONT& t = keep ? *keep : local;
  try {
    FilterPtr<> in(
        new_memory_filter(reinterpret_cast<const uint8_t*>(program.data()), program.size()));
    read_type1_font(t, *in, font, usage->widths, key);
    for (int c = 0; c < 256; ++c) {
      const int32_t w = codemap_get(&usage->widths, c);
      if (w != kNoWidth) r.widths[c] = w;
    }
    Value cs = dict_get(dict_get(font, N_FontDescriptor), N_CharSet);
    if (cs.type() == PDF_STRING)
      r.charset.assign(reinterpret_cast<char*>(cs->u.string->data), size_t(cs->u.string->length));
  } catch (const VarnelError& e) {
    r.code = e.code;
  }
  // Placed after the catch so that the usage is released on a failed read as well.
  fontusage_delete(usage);
  return r;
}

// ---- The URW fonts --------------------------------------------------------------------------

std::vector<std::string> urw_fonts() {
  std::vector<std::string> out;
  // Iterating a missing directory would throw, so an empty list is returned and the callers'
  // assertions on the list report the problem.
  if (!std::filesystem::is_directory(kUrwDir)) return out;
  for (auto& e : std::filesystem::directory_iterator(kUrwDir))
    if (e.path().extension() == ".t1") out.push_back(e.path().string());
  // Directory order is unspecified; sorting makes the selection of every fourth font the same on
  // each run.
  std::sort(out.begin(), out.end());
  return out;
}

// AFM glyph name -> WX, and code -> name of the font's own encoding.
void read_afm(const std::string& path, std::map<std::string, int>& wx,
              std::map<int, std::string>& codes) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Only character metric lines are wanted. "C 65 ; WX 600 ; N A ;" gives wx["A"] = 600 and
    // codes[65] = "A", while a code of -1 marks a glyph outside the font's encoding, which goes
    // into wx alone.
    if (line.rfind("C ", 0) != 0) continue;
    int code = -1, w = 0;
    std::string name;
    std::istringstream parts(line);
    std::string item;
    while (std::getline(parts, item, ';')) {
      std::istringstream f(item);
      std::string k;
      f >> k;
      if (k == "C") f >> code;
      if (k == "WX") f >> w;
      if (k == "N") f >> name;
    }
    wx[name] = w;
    if (code >= 0) codes[code] = name;
  }
}

// Every glyph's width of a program, and the code widths read_type1_font gives without a PDF
// Encoding; compared with the AFM. Returns the number of glyphs compared.
int compare_with_afm(const std::string& program, const std::string& afm) {
  std::map<std::string, int> wx;
  std::map<int, std::string> codes;
  read_afm(afm, wx, codes);
  T1FONT t;
  Result r = read_program(program, "<< >>", false, &t);
  EXPECT_EQ(r.code, 0) << afm;
  int compared = 0;
  for (auto& [name, cs] : t.glyphs) {
    type1_charstring_width(t, cs);
    // The measured width is left in t.wx in charstring units and scaled here. Adding 0.5 before
    // the truncating cast rounds to the nearest integer, which holds for widths that are not
    // negative.
    const int32_t w = int32_t(t.wx * t.scale + 0.5);
    auto it = wx.find(name);
    if (it == wx.end()) continue;
    EXPECT_EQ(w, it->second) << afm << " " << name;
    ++compared;
  }
  for (auto& [code, name] : codes) {
    if (name == ".notdef") continue;
    EXPECT_TRUE(r.widths.count(code)) << afm << " code " << code;
    // The count check comes first because operator[] would insert a zero width for a missing code
    // and report a second, misleading failure.
    if (r.widths.count(code)) EXPECT_EQ(r.widths[code], wx[name]) << afm << " code " << code;
  }
  // Glyphs that the AFM lacks were skipped above, so this equality is what catches an AFM glyph
  // missing from the program.
  EXPECT_EQ(size_t(compared), wx.size()) << afm;
  return compared;
}

} // namespace

TEST(Type1Reader, UrwFontsMatchTheirAfmWidths) {
  const auto fonts = urw_fonts();
  ASSERT_EQ(fonts.size(), 35u) << "fonts-urw-base35 is not installed (scripts/install-deps.sh)";
  int glyphs = 0;
  for (const std::string& path : fonts) {
    const std::string afm = path.substr(0, path.size() - 3) + ".afm";
    glyphs += compare_with_afm(vtest::read_file(path), afm);
  }
  std::printf("URW Type 1: %zu fonts, %d glyph widths equal their AFM WX\n", fonts.size(), glyphs);
}

TEST(Type1Reader, HexadecimalEexecReadsTheSame) {
  if (!vtest::require_tool("t1asm") || !vtest::require_tool("t1disasm")) return;
  const auto fonts = urw_fonts();
  ASSERT_FALSE(fonts.empty());
  const std::string dir = vtest::temp_dir();
  int glyphs = 0;
  // With 35 fonts this takes indices 0, 4 and so on up to 32, which makes nine programs.
  for (size_t i = 0; i < fonts.size(); i += 4) { // every fourth font: the form, not the fonts
    const std::string pfa = dir + "/font.pfa";
    auto r = vtest::run_command("t1disasm " + vtest::shell_quote(fonts[i]) + " | t1asm -a > " +
                                vtest::shell_quote(pfa));
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string program = vtest::read_file(pfa);
    ASSERT_NE(program.find("eexec"), std::string::npos);
    const std::string afm = fonts[i].substr(0, fonts[i].size() - 3) + ".afm";
    glyphs += compare_with_afm(program, afm);
  }
  // Guards against a run that passes because hardly any glyph was matched.
  EXPECT_GT(glyphs, 1000);
}

TEST(Type1Reader, EdgeCases) {
  const std::string hsbw600 = num(50) + num(600) + kHsbw + kEndchar;
  struct Case {
    const char* what;
    T1Spec spec;
    std::string font;
    std::map<int, int32_t> widths; // expected, for the codes listed
  };
  // Starts from .notdef with width 250 and A with width 600, then applies the row's change. A is
  // at index 1, which is why rows edit glyphs[1].
  auto with = [&](auto fn) {
    T1Spec s;
    s.glyphs = {{".notdef", num(0) + num(250) + kHsbw + kEndchar}, {"A", hsbw600}};
    fn(s);
    return s;
  };
  // The checks after the loop pick rows 10 and 11 by index, so a row inserted before them changes
  // which programs they read.
  std::vector<Case> cases = {
      {"hsbw", with([](T1Spec&) {}), "<< >>", {{65, 600}, {0, 250}}},
      {"FontMatrix 0.0005",
       with([](T1Spec& s) { s.matrix = "[0.0005 0 0 0.0005 0 0]"; }),
       "<< >>",
       {{65, 300}}},
      {"sbw",
       with([](T1Spec& s) {
         // sbw takes both coordinates of the side bearing and then of the width, so the third
         // operand, 500, is the expected result.
         s.glyphs[1].charstring = num(0) + num(0) + num(500) + num(0) + kSbw + kEndchar;
       }),
       "<< >>",
       {{65, 500}}},
      {"0 1200 2 div hsbw",
       with([](T1Spec& s) { s.glyphs[1].charstring = num(0) + num(1200) + num(2) + kDiv + kHsbw; }),
       "<< >>",
       {{65, 600}}},
      {"lenIV 0",
       with([](T1Spec& s) { s.len_iv = 0, s.write_len_iv = true; }),
       "<< >>",
       {{65, 600}}},
      {"lenIV 4 written", with([](T1Spec& s) { s.write_len_iv = true; }), "<< >>", {{65, 600}}},
      {"lenIV -1",
       with([](T1Spec& s) { s.len_iv = -1, s.write_len_iv = true; }),
       "<< >>",
       {{65, 600}}},
      {"eexec then CR LF", with([](T1Spec& s) { s.after_eexec = "\r\n"; }), "<< >>", {{65, 600}}},
      {"eexec then space", with([](T1Spec& s) { s.after_eexec = " "; }), "<< >>", {{65, 600}}},
      {"hexadecimal eexec", with([](T1Spec& s) { s.hex = true; }), "<< >>", {{65, 600}}},
      {"Differences [65 /B /C]",
       with([&](T1Spec& s) {
         // Differences starts at 65 with B and goes on to C at 66, overriding the standard A and B
         // there. The second run puts A at 255, which leaves the B after it at 256.
         s.glyphs.push_back({"B", num(0) + num(700) + kHsbw});
         s.glyphs.push_back({"C", num(0) + num(800) + kHsbw});
       }),
       "<< /Encoding << /Differences [65 /B /C 255 /A /B] >> >>",
       {{65, 700}, {66, 800}, {255, 600}}},
      {"program encoding by dup",
       with([](T1Spec& s) {
         s.encoding = "256 array 0 1 255 {1 index exch /.notdef put} for dup 66 /A put "
                      "dup -1 /A put dup 67 /A put readonly";
       }),
       "<< >>",
       {{66, 600}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = read_program(t1_program(c.spec), c.font);
    ASSERT_EQ(r.code, 0);
    for (auto [code, w] : c.widths) {
      ASSERT_TRUE(r.widths.count(code)) << code;
      EXPECT_EQ(r.widths[code], w) << code;
    }
  }
  // A name after code 255 is ignored; 256 never exists.
  Result r = read_program(t1_program(cases[10].spec), cases[10].font);
  EXPECT_EQ(r.widths.size(), 5u); // .notdef at 0 (first only), 65, 66, 67 (C), 255
  // dup -1 ends the program's encoding: code 67 keeps .notdef and gets no width.
  r = read_program(t1_program(cases[11].spec));
  EXPECT_FALSE(r.widths.count(67));
}

TEST(Type1Reader, NotdefCodesAndTheCharSet) {
  T1Spec s;
  s.glyphs = {{".notdef", num(0) + num(250) + kHsbw},
              {"A", num(0) + num(600) + kHsbw},
              {"a", num(0) + num(500) + kHsbw}};
  s.encoding = "256 array 0 1 255 {1 index exch /.notdef put} for dup 65 /A put dup 97 /a put "
               "dup 98 /A put readonly";
  Result r = read_program(t1_program(s), "<< /FontDescriptor << >> >>", true);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.widths.count(0), 1u);
  EXPECT_EQ(r.widths.count(1), 0u); // only the first .notdef code is measured
  // A sits at both 65 and 98 but is listed once. Comparing the whole string also fixes the order
  // of the names.
  EXPECT_EQ(r.charset, "/.notdef/A/a");
}

TEST(Type1Reader, SubrsDefinedTwiceKeepTheSecond) {
  T1Spec s;
  s.glyphs = {{"A", num(0) + num(600) + kHsbw}};
  // Both entries use index 1 but differ in length, so the stored bytes tell which one was kept.
  // They are compared after decryption, without the prefix.
  s.subrs = "/Subrs 2 array\n" + subr_entry(s, 1, "\x0b") + subr_entry(s, 1, "\x0a\x0b");
  T1FONT t;
  vtest::DebugCapture capture;
  Result r = read_program(t1_program(s), "<< >>", false, &t);
  ASSERT_EQ(r.code, 0);
  EXPECT_NE(capture.text().find("Subrs[1] doubly defined\n"), std::string::npos);
  ASSERT_EQ(t.subrs.size(), 2u);
  EXPECT_EQ(t.subrs[1], std::vector<uint8_t>({0x0a, 0x0b}));
}

TEST(Type1Reader, DamagedProgramsAreInvalidFont) {
  T1Spec good;
  good.glyphs = {{"A", num(0) + num(600) + kHsbw}};
  // The undamaged program is also read near the end of the test, showing that the failures come
  // from the damage and not from the base font.
  const std::string program = t1_program(good);
  struct Case {
    const char* what;
    std::string program;
  };
  T1Spec no_close = good;
  no_close.closefile = false;
  T1Spec short_hsbw = good;
  short_hsbw.glyphs[0].charstring = num(600) + kHsbw;
  T1Spec short_div = good;
  short_div.glyphs[0].charstring = num(2) + kDiv + kHsbw;
  T1Spec zero_div = good;
  zero_div.glyphs[0].charstring = num(0) + num(1200) + num(0) + kDiv + kHsbw;
  T1Spec many_operands = good;
  many_operands.glyphs[0].charstring.clear();
  // Pushes 31 numbers with no operator between them that would take any off the stack.
  for (int i = 0; i < 31; ++i)
    many_operands.glyphs[0].charstring += num(1);
  T1Spec short_len = good;
  short_len.len_iv = 8;
  short_len.write_len_iv = true;
  short_len.glyphs[0].charstring = "";
  // The truncated program keeps 60 bytes from the start of "eexec": 5 letters, CR LF and 53 cipher
  // bytes. Less the 4 prefix bytes that leaves 49 characters of private text, which end inside the
  // RD procedure.
  const std::vector<Case> cases = {
      {"no closefile", t1_program(no_close)},
      {"truncated in the private part", program.substr(0, program.find("eexec") + 60)},
      {"hsbw with one operand", t1_program(short_hsbw)},
      {"div with one operand", t1_program(short_div)},
      {"division by zero", t1_program(zero_div)},
      {"31 operands", t1_program(many_operands)},
      {"procedure without end", "/FontName /X def { 1 2 3 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read_program(c.program).code, INVALIDFONT);
  }
  // RD lengths: below 0, below lenIV and beyond the bytes left.
  for (const char* len : {"-5", "2", "999999999"}) {
    SCOPED_TRACE(len);
    // No /lenIV is written, so the default of 4 applies and a length of 2 cannot even hold the
    // prefix.
    std::string priv = "dup /Private 8 dict dup begin\n/CharStrings 1 dict dup begin\n/A " +
                       std::string(len) + " RD xxxxxxxx ND\nend end\nmark currentfile closefile\n";
    std::string p = "/Encoding StandardEncoding def\ncurrentfile eexec\r\n" +
                    encrypt(priv, 55665, 4) + "\ncleartomark\n";
    EXPECT_EQ(read_program(p).code, INVALIDFONT);
  }
  // A CharStrings count far beyond the program, and Subrs likewise, allocate nothing large.
  EXPECT_EQ(read_program(program).code, 0);
  // The glyph's length of 5 covers the 4 prefix bytes and one charstring byte, so the huge counts
  // are the only unusual thing in this program.
  std::string priv = "/Subrs 2000000000 array\n/CharStrings 2000000000 dict dup begin\n/A 5 RD "
                     "xxxxx ND\nend\nmark currentfile closefile\n";
  EXPECT_EQ(
      read_program("/Encoding StandardEncoding def\ncurrentfile eexec\n" + encrypt(priv, 55665, 4))
          .code,
      0);
}
