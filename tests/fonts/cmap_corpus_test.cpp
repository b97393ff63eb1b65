// Corpus files with Type 0 fonts: the strings their content shows, cut into codes by the
// Encoding CMap (from the host or embedded) and mapped by the ToUnicode CMap or the registry's
// UCS2 CMap, give the text that pdftotext extracts.
#include <gtest/gtest.h>

#include <cctype>

#include "cmap_doc.h"
#include "core/open_document.h"
#include "fonts/char_codes.h"
#include "fonts/cmap.h"
#include "fonts/font_record.h"
#include "support/cmap_host.h"
#include "support/support.h"

using namespace varnel;

namespace {

std::string without_space(const std::string& s) {
  std::string out;
  for (unsigned char c : s)
    if (!std::isspace(c)) out += char(c);
  return out;
}

struct ShownText {
  std::vector<std::string> strings; // per shown string of a Type 0 font, its text in UTF-8
  std::vector<int32_t> wmodes;      // writing mode of each Type 0 font record
  int codes = 0, one_byte = 0, two_byte = 0;
};

// The text of every string a Type 0 font shows on the first page.
ShownText type0_text(PDFDOC& doc) {
  ShownText t;
  fonttest::for_each_shown_string(doc, 0, [&](const PDFVALUE& font, PDFSTRING* shown) {
    Value subtype = dict_get(font, N_Subtype);
    if (name_id(subtype) != N_Type0) return;
    Value f(font);
    FontRecord fi(doc, f);
    t.wmodes.push_back(fi->wmode);
    CODECURSOR c;
    init_code_cursor(c, shown, fi.get());
    std::u16string text;
    int32_t code;
    int32_t at = 0;
    while (next_char_code(c, code)) {
      ++t.codes;
      (c.position - at == 1 ? t.one_byte : t.two_byte) += 1;
      at = c.position;
      if (!fi->tounicode) continue;
      const int32_t key = fi->tounicode_by_cid ? code : int32_t(c.raw);
      text += fonttest::unicode_of(*fi->tounicode, key);
    }
    t.strings.push_back(fonttest::utf8(text));
  });
  return t;
}

} // namespace

TEST(CMapCorpus, Type0TextAgreesWithPdftotext) {
  if (!vtest::require_tool("pdftotext")) return;
  const std::string dir = vtest::corpus_dir();
  if (dir.empty()) GTEST_SKIP() << "no corpus";
  if (vtest::poppler_cmap_dir().empty()) GTEST_FAIL() << "poppler-data is not installed";
  struct Case {
    const char* file;
    int32_t wmode;
    bool one_byte_codes; // the Encoding CMap cuts one-byte codes
  } cases[] = {
      {"pdfjs/90ms_rksj_h_sample.pdf", 0, false},
      {"pdfjs/bug1019475_1.pdf", 0, true},
      {"pdfjs/vertical.pdf", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir + "/" + c.file;
    vtest::CMapHost host;
    // Under PDF/A-2u a CID font without ToUnicode takes its registry's UCS2 CMap.
    std::unique_ptr<PDFDOC, DocumentDeleter> doc(open_document_file(path.c_str(), "", 0x04));
    const ShownText shown = type0_text(*doc);
    ASSERT_FALSE(shown.strings.empty());
    for (int32_t w : shown.wmodes)
      EXPECT_EQ(w, c.wmode);
    EXPECT_EQ(shown.one_byte > 0, c.one_byte_codes);
    const auto r = vtest::run_command("pdftotext -raw -enc UTF-8 " + vtest::shell_quote(path) +
                                      " - 2>/dev/null");
    ASSERT_EQ(r.exit_code, 0);
    const std::string extracted = without_space(r.out);
    size_t at = 0;
    int matched = 0;
    for (const std::string& s : shown.strings) {
      const std::string text = without_space(s);
      if (text.empty()) continue;
      const size_t found = extracted.find(text, at);
      EXPECT_NE(found, std::string::npos) << "\"" << s << "\" not found after " << at;
      if (found == std::string::npos) continue;
      at = found + text.size();
      ++matched;
    }
    std::printf("%s: %zu strings of Type 0 fonts (%d codes, %d of one byte, %d of two), %d "
                "found in order in pdftotext's text\n",
                c.file, shown.strings.size(), shown.codes, shown.one_byte, shown.two_byte, matched);
    if (std::string(c.file).find("90ms") != std::string::npos) {
      EXPECT_EQ(host.asked("90ms-RKSJ-H"), 1);
      EXPECT_EQ(shown.strings, (std::vector<std::string>{"日本語テスト"}));
    }
    if (std::string(c.file).find("vertical") != std::string::npos) {
      EXPECT_EQ(shown.strings, (std::vector<std::string>{"あいうえお", "日本語"}));
    }
  }
}
