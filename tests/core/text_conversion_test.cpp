#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

#include "core/c_locale.h"
#include "core/debug.h"
#include "core/memstream.h"
#include "core/utf8.h"
#include "core/value_text.h"
#include "support/debug_capture.h"
#include "support/support.h"

using namespace varnel;

namespace {

TEST(Utf8, WellFormedOnly) {
  const struct {
    const char* text;
    int valid;
  } cases[] = {
      {"", 1},
      {"plain ascii", 1},
      {"\xC3\xA9", 1},         // U+00E9
      {"\xE2\x82\xAC", 1},     // U+20AC
      {"\xF0\x9F\x98\x80", 1}, // U+1F600
      {"\xF4\x8F\xBF\xBF", 1}, // U+10FFFF
      {"\xED\x9F\xBF", 1},     // U+D7FF
      {"\xEE\x80\x80", 1},     // U+E000
      {"\x80", 0},             // stray continuation
      {"a\xBF"
       "b",
       0},                     // stray continuation inside text
      {"\x80\x80\x80\x80", 0}, // continuation run read as a lead byte
      {"\xC0\xAF", 0},         // overlong '/'
      {"\xC1\xBF", 0},         // overlong
      {"\xE0\x80\xAF", 0},     // overlong three bytes
      {"\xF0\x80\x80\xAF", 0}, // overlong four bytes
      {"\xF0\x8F\xBF\xBF", 0}, // overlong U+FFFF in four bytes
      {"\xF4\x90\x80\x80", 0}, // U+110000
      {"\xF5\x80\x80\x80", 0}, // lead above F4
      {"\xED\xA0\x80", 0},     // U+D800 surrogate
      {"\xED\xBF\xBF", 0},     // U+DFFF surrogate
      {"\xC3", 0},             // truncated at the end
      {"\xE2\x82", 0},         // truncated
      {"\xE2\x82"
       "A",
       0}, // bad continuation
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << vtest::to_hex(c.text, std::strlen(c.text));
  EXPECT_EQ(is_valid_utf8(nullptr), 0);
}

TEST(LocaleIndependence, NumbersUseTheDecimalPointUnderAnyLocale) {
  if (!vtest::require_tool("localedef")) return;
  locale_t de = vtest::decimal_comma_locale();
  ASSERT_NE(de, static_cast<locale_t>(0)) << "could not build a decimal-comma locale";
  locale_t previous = uselocale(de);

  char plain[32];
  std::snprintf(plain, sizeof plain, "%.1f", 1.5);
  EXPECT_STREQ(plain, "1,5"); // the host's locale is in force

  char ours[32];
  c_snprintf(ours, sizeof ours, "%.1f %g", 1.5, 0.25);
  EXPECT_STREQ(ours, "1.5 0.25");
  EXPECT_EQ(c_strtod("2.75", nullptr), 2.75);

  {
    vtest::DebugCapture capture;
    debug_print("%.2f", 3.25);
    EXPECT_EQ(capture.text(), "3.25");
  }
  PDFOSTREAM out;
  out.printf("%g", 0.5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.size()), "0.5");
  EXPECT_STREQ(value_to_text(real_value(1.5)), "1.5");

  // The thread's locale is restored after each conversion.
  std::snprintf(plain, sizeof plain, "%.1f", 1.5);
  EXPECT_STREQ(plain, "1,5");
  uselocale(previous);
}

} // namespace
