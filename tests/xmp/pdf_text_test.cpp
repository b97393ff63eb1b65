// PDF text strings and UTF-8: PDFDocEncoding, UTF-16 both ways with surrogate pairs, control
// characters, and malformed UTF-8 that becomes U+FFFD instead of ending the text.
#include <gtest/gtest.h>

#include <string>

#include "support/support.h"
#include "xmp/pdf_text.h"

using namespace varnel;

namespace {

// Passes the byte count along with the pointer, so the zero bytes inside UTF-16 cases such as
// "feff 00c4" don't end the string early.
Value pdf_string(const std::string& bytes) {
  Value v;
  new_string_value(v, bytes.data(), int32_t(bytes.size()));
  return v;
}

// Reads the union's string member without checking the type, so the caller must pass a string
// value. The stored length is used because UTF-16 text holds zero bytes.
std::string bytes_of(const PDFVALUE& v) {
  return std::string(reinterpret_cast<const char*>(v.u.string->data), size_t(v.u.string->length));
}

// Checks both the returned UTF-8 and the argument afterwards, because the conversion may rewrite
// its string in place: "fffe c400 4100" returns the two characters and leaves "feff 00c4 0041"
// behind.
TEST(PdfText, ToUtf8AndTheStringItself) {
  const struct {
    const char* what;
    std::string pdf;
    std::string utf8;
    std::string after; // the string after the conversion (same as pdf when empty)
  } cases[] = {
      {"ASCII", "Plain", "Plain", ""},
      {"PDFDocEncoding A umlaut", "\xC4", "\xC3\x84", ""},
      {"PDFDocEncoding high codes", "\x80\x84\x92\xA0",
       "\xE2\x80\xA2\xE2\x80\x94\xE2\x84\xA2\xE2\x82\xAC", ""},
      {"undefined code stands for itself", "\x9F", "\xC2\x9F", ""},
      {"control characters", std::string("a\x01\tb\nc", 6), "a?\tb\nc", std::string("a?\tb\nc", 6)},
      {"UTF-16BE", vtest::from_hex("feff 00c4 0041"),
       "\xC3\x84"
       "A",
       ""},
      {"UTF-16BE surrogate pair", vtest::from_hex("feff d83d de00"), "\xF0\x9F\x98\x80", ""},
      {"UTF-16BE lone surrogate", vtest::from_hex("feff d83d 0041"),
       "\xEF\xBF\xBD"
       "A",
       ""},
      {"UTF-16BE control", vtest::from_hex("feff 0001 0041"), "?A",
       vtest::from_hex("feff 003f 0041")},
      {"UTF-16LE swapped in place", vtest::from_hex("fffe c400 4100"),
       "\xC3\x84"
       "A",
       vtest::from_hex("feff 00c4 0041")},
      {"UTF-16BE odd length", vtest::from_hex("feff 0041 00"), "A", ""},
      {"empty", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Value s = pdf_string(c.pdf);
    // This must run before the next check, which looks at what the conversion left in s.
    EXPECT_EQ(vtest::to_hex(pdf_text_to_utf8(s)), vtest::to_hex(c.utf8));
    EXPECT_EQ(vtest::to_hex(bytes_of(s)), vtest::to_hex(c.after.empty() ? c.pdf : c.after));
  }
  // A value that is not a string gives empty text.
  Value number = Value::adopt(int_value(3));
  EXPECT_EQ(pdf_text_to_utf8(number), "");
}

// ASCII input keeps its bytes with no mark, while one other character turns the whole string into
// UTF-16BE after FEFF. For U+1F600, subtracting 0x10000 leaves 0xF600, whose upper bits 0x3D and
// lower ten bits 0x200 give D83D DE00. Two stray continuation bytes yield a single FFFD, and a
// broken lead byte does not swallow the "b" after it.
TEST(PdfText, FromUtf8) {
  const struct {
    const char* what;
    const char* utf8;
    std::string pdf;
  } cases[] = {
      {"ASCII stays bytes", "My: Title", "My: Title"},
      {"A umlaut", "\xC3\x84", vtest::from_hex("feff 00c4")},
      {"emoji as a surrogate pair", "x\xF0\x9F\x98\x80", vtest::from_hex("feff 0078 d83d de00")},
      {"malformed lead byte",
       "a\xC3"
       "b",
       vtest::from_hex("feff 0061 fffd 0062")},
      {"stray continuation bytes", "a\x80\x80z", vtest::from_hex("feff 0061 fffd 007a")},
      {"overlong form", "\xC0\xAF!", vtest::from_hex("feff fffd 0021")},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Value s = utf8_to_pdf_text(c.utf8);
    // Stops here on a wrong type, since bytes_of would read the wrong union member.
    ASSERT_EQ(s.type(), PDF_STRING);
    EXPECT_EQ(vtest::to_hex(bytes_of(s)), vtest::to_hex(c.pdf));
  }
  // Round trips through both directions.
  for (const char* text : {"\xC3\x84rger", "\xF0\x9F\x98\x80 smile", "plain"}) {
    Value s = utf8_to_pdf_text(text);
    EXPECT_EQ(pdf_text_to_utf8(s), text);
  }
}

} // namespace
