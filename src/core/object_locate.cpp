/*
 * Finds text in the document's file by comparing characters, tolerating extra blanks and leading
 * zeros. check_object_header tries the given offset first and falls back to find_keyword, which
 * runs try_match at word after word in growing windows. Both count their failures in
 * doc.repair_counter, from which count_failed_search decides between going on, rebuilding and
 * giving up. A success is handed over as the file position just after the match, so callers must
 * read on before anything else seeks.
 */
#include "core/object_locate.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/char_class.h"
#include "core/check_msg.h"
#include "core/debug.h"
#include "core/document.h"
#include "core/filter.h"
#include "core/lexer.h"
#include "core/xref_repair.h"

namespace varnel {

namespace {

// repair_counter holds the failure count in its low 28 bits and the rebuilt mark in the bit above;
// updates of the count must keep the upper bits.
constexpr uint32_t kRebuiltBit = 0x10000000;
constexpr uint32_t kFailureMask = 0x0FFFFFFF;
constexpr uint32_t kFailuresBeforeRebuild = 64;

bool is_alnum(int c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) { return c >= '0' && c <= '9'; }

enum class Match { Found, Mismatch, End };

// Tries the keyword at the current position. On a mismatch *matched holds the keyword
// characters matched before it.
Match try_match(PDFDOC& doc, const char* keyword, int64_t* matched) {
  FILTER* in = doc.lexer_input;
  bool token_start = true;
  *matched = 0;
  for (const char* k = keyword; *k;) {
    int c = in->getc();
    if (c == -1) return Match::End;
    if (*k == ' ') {
      if (is_pdf_space(c) || c == '%') {
        // The character goes back first so that skip_whitespace sees the whole run, including the
        // '%' that opens a comment.
        in->unget(c);
        skip_whitespace(doc);
        ++k;
        ++*matched;
        token_start = true;
        continue;
      }
      return Match::Mismatch;
    }
    // The keyword 12 matches 0012 in the file, because token_start stays set while zeros are
    // dropped. A keyword digit 0 is excluded, since the file's zero has to match it.
    if (token_start && is_digit(*k) && *k != '0' && c == '0') continue; // a leading zero
    token_start = false;
    if (c != static_cast<unsigned char>(*k)) return Match::Mismatch;
    ++k;
    ++*matched;
  }
  return Match::Found;
}

} // namespace

bool count_failed_search(PDFDOC& doc) {
  uint32_t failures = (doc.repair_counter & kFailureMask) + 1;
  doc.repair_counter = (doc.repair_counter & ~kFailureMask) | (failures & kFailureMask);
  // Failures 1 to 63 just go on; from the 64th the rebuilt bit decides between a rebuild and
  // giving up.
  if (failures < kFailuresBeforeRebuild) return true;
  if (doc.repair_counter & kRebuiltBit) return false;
  rebuild_xref(doc);
  return true;
}

// From start 10000 the windows begin at 10000, 9744 and 9232 with lengths 256, 512 and 1024, so
// the second and third both aim at 10256. A window that begins at 0 has no limit and runs to the
// end of the file.
int find_keyword(PDFDOC& doc, int64_t start, const char* keyword, int windows) {
  int64_t w = kFirstSearchWindow;
  if (start < 0) start = 0;
  // A search from beyond the end of the file starts at its end.
  start = std::min(start, doc.pdffile->length());
  for (int pass = 0; pass < windows; ++pass) {
    doc.lexer_input = doc.pdffile;
    FILTER* in = doc.lexer_input;
    // A window that starts inside a word (the "xref" of "startxref") starts with the next word:
    // the keyword must begin one.
    int before = -1;
    if (start > 0) {
      in->seek(start - 1);
      before = in->getc();
    }
    in->seek(start);
    skip_whitespace(doc);
    int64_t count = 0;
    if (doc.whitespace_word == -1 && before >= 0 && !is_pdf_space(before) &&
        !is_pdf_delimiter(before)) {
      for (int c = in->getc(); c != -1; c = in->getc()) {
        if (is_pdf_space(c) || is_pdf_delimiter(c)) {
          in->unget(c);
          break;
        }
        ++count;
      }
      skip_whitespace(doc);
    }
    for (;;) {
      int64_t matched = 0;
      Match m = try_match(doc, keyword, &matched);
      if (m == Match::Found) return 1;
      if (m == Match::Mismatch) {
        // The mismatching character is already consumed, hence the + 1. The rest of its word is
        // skipped so that the next try does not begin inside it; blanks between words are not
        // counted.
        count += matched + 1;
        for (;;) {
          int c = in->getc();
          if (c == -1) {
            m = Match::End;
            break;
          }
          if (!is_alnum(c)) {
            in->unget(c);
            break;
          }
          ++count;
        }
      }
      if (m == Match::End) {
        start = std::min(start, in->tell());
        // The scan from 0 has reached the end, so an earlier window could add nothing.
        if (start <= 0) return 0;
        break;
      }
      if (count >= w && start != 0) break;
      skip_whitespace(doc);
    }
    start = std::max<int64_t>(0, start - w);
    // The cap keeps w from overflowing when many windows are allowed.
    if (w < (int64_t{1} << 40)) w *= 2;
    if (!count_failed_search(doc)) return 0;
  }
  return 0;
}

int check_object_header(PDFDOC& doc, int64_t offset, int32_t num, int32_t gen) {
  // "num gen obj", as "%d %d obj" prints it, without the cost of printf per object loaded.
  char text[48];
  char* end = std::to_chars(text, text + 11, num).ptr;
  *end++ = ' ';
  end = std::to_chars(end, end + 11, gen).ptr;
  std::memcpy(end, " obj", 5);
  doc.lexer_input = doc.pdffile;
  FILTER* in = doc.pdffile;
  // 10 stands for a line feed: at offset 0 there is no preceding byte, and the line-end test below
  // must pass.
  int before = 10;
  const bool inside = offset >= 0 && offset < in->length();
  if (!inside) {
    // An offset beyond the file: nothing to match there, the search below starts at the end.
    in->seek(in->length());
  } else if (offset >= 1) {
    in->seek(offset - 1);
    before = in->getc();
  } else {
    in->seek(0);
  }

  // The report has to name this object, so the location is swapped for the call and put back.
  auto report_here = [&](int32_t code) {
    int32_t so = doc.loc.object, sg = doc.loc.generation;
    doc.loc.object = num;
    doc.loc.generation = gen;
    report_check_msg(doc, kMsgFixable, code);
    doc.loc.object = so;
    doc.loc.generation = sg;
  };

  bool matched_all = true;
  int separators = 0;
  bool token_start = true;
  for (const char* k = text; *k;) {
    int c = in->getc();
    if (c == -1) {
      matched_all = false;
      break;
    }
    if (*k == ' ') {
      if (is_pdf_space(c)) {
        ++separators;
        ++k;
        token_start = true;
        continue;
      }
      // For generation 0 the first zero has already matched, so the further zeros of "12 00000
      // obj" are dropped here.
      if (c == '0' && gen == 0 && separators == 1) continue;
      matched_all = false;
      break;
    }
    if (token_start && c != static_cast<unsigned char>(*k)) {
      if (is_pdf_space(c)) {
        // separators tells where the extra blank stands: up to 1 means before the object number or
        // the generation, 2 means before "obj".
        if (doc.targets.pdfa) report_here(separators <= 1 ? 145 : 144);
        continue;
      }
      if (c == '0') continue;
    }
    token_start = false;
    if (c != static_cast<unsigned char>(*k)) {
      matched_all = false;
      break;
    }
    ++k;
  }

  if (!matched_all) {
    if (doc.targets.pdfa) {
      int32_t so = doc.loc.object, sg = doc.loc.generation;
      doc.loc.object = 0;
      doc.loc.generation = 0;
      report_check_msg(doc, kMsgFixable, 180);
      doc.loc.object = so;
      doc.loc.generation = sg;
    }
    // This failure is counted directly, so it cannot start a rebuild by itself; the failed windows
    // of the search below can.
    uint32_t failures = ((doc.repair_counter & kFailureMask) + 1) & kFailureMask;
    doc.repair_counter = (doc.repair_counter & ~kFailureMask) | failures;
    if (!find_keyword(doc, offset, text, kSearchWindows)) {
      debug_print("'%s' not found\n", text);
      return 0;
    }
    // The header now lies somewhere else, so the byte read before the old offset says nothing
    // about it.
    before = 10;
  }
  if (!doc.targets.pdfa) return 1;
  if (before != 13 && before != 10) report_here(139);
  int c = in->getc();
  if (c == 13) {
    int d = in->getc();
    if (d != 10) in->unget(d);
  } else if (c != 10) {
    // The byte belongs to the object's body, as the '<' in "obj<<", and must stay readable for the
    // parser.
    in->unget(c);
    report_here(136);
  }
  return 1;
}

int64_t read_xref_integer(PDFDOC& doc) {
  skip_whitespace(doc);
  FILTER* in = doc.lexer_input;
  int64_t value = 0;
  int c;
  for (;;) {
    c = in->getc();
    if (c >= '0' && c <= '9') {
      int d = c - '0';
      // Testing before multiplying avoids overflow, and once the value is saturated further digits
      // leave it there.
      value = value > (INT64_MAX - d) / 10 ? INT64_MAX : value * 10 + d;
      continue;
    }
    if (c == '-' && value == 0) continue;
    break;
  }
  // A number that ends with the file counts as unreadable, even when it has digits.
  if (c == -1) return -1;
  in->unget(c);
  if (is_pdf_space(c) || c == '%') return value;
  // Covers "12x" as well as a word without digits; the offending character has been put back.
  return -1;
}

} // namespace varnel
