#include <gtest/gtest.h>

#include <string>

#include "xmp/info_sync.h"
#include "xmp/xmpdoc.h"

using namespace varnel;

namespace {

TEST(InfoKeyToPdfx, EscapesWhatAnXmlNameCannotHold) {
  XMPDOC xmp;
  xmp_create(xmp, nullptr);
  const struct {
    const char* key;
    const char* name; // null: not mapped
  } cases[] = {
      {"Company", "pdfx:Company"},
      {"My-Key.v2", "pdfx:My-Key.v\xE2\x86\x82"
                    "0032"}, // digits are escaped
      {"-lead", "pdfx:\xE2\x86\x82"
                "002Dlead"}, // "-" only after the first
      {"a b", "pdfx:a\xE2\x86\x82"
              "0020b"},
      {"\xC3\xA9t\xC3\xA9", "pdfx:\xC3\xA9t\xC3\xA9"},
      {"x\xF0\x9F\x98\x80", "pdfx:x\xF0\x9F\x98\x80"}, // U+1F600 is a name character
      {"x:y", "pdfx:x\xE2\x86\x82"
              "003Ay"},
      {"", nullptr},
      {"bad\xC3", nullptr},
  };
  for (const auto& c : cases) {
    const char* got = info_key_to_pdfx(xmp, c.key);
    if (!c.name) {
      EXPECT_EQ(got, nullptr) << c.key;
    } else {
      ASSERT_NE(got, nullptr) << c.key;
      EXPECT_EQ(std::string(got), c.name);
    }
  }
  // Pooled: the same key gives the same text.
  EXPECT_EQ(info_key_to_pdfx(xmp, "Company"), info_key_to_pdfx(xmp, "Company"));
  xmp_destroy(xmp);
}

} // namespace
