// PDF and XMP dates: validity, the output forms, instants compared across zones, keys that do
// not wrap, and the current time from the test clock.
#include <gtest/gtest.h>

#include <string>

#include "support/support.h"
#include "xmp/dates.h"
#include "xmp/xmpdoc.h"

using namespace varnel;

namespace {

// Strict mode differs from lax in the rows with a missing closing apostrophe or trailing text; a
// bad month, day or hour fails in both. Zone minutes come out as quarter hours, so +01'20' is
// written as +01'00'. A text with the date alone gains midnight and Z, while an explicit midnight
// without a zone is written as the date alone.
TEST(PdfDate, ValidityAndBothOutputForms) {
  const struct {
    const char* text;
    bool strict;
    bool valid;
    const char* pdf; // output forms (when valid)
    const char* xmp;
  } cases[] = {
      {"D:2024", false, false, nullptr, nullptr}, // month 0
      {"D:20240102", true, true, "D:20240102000000Z", "2024-01-02T00:00:00Z"},
      {"20240102", true, true, "D:20240102000000Z", "2024-01-02T00:00:00Z"}, // "D:" optional
      {"D:20240102153000+01'30'", true, true, "D:20240102153000+01'30'",
       "2024-01-02T15:30:00+01:30"},
      {"D:20240102153000+01'20'", true, true, "D:20240102153000+01'00'",
       "2024-01-02T15:30:00+01:00"}, // 20 minutes are no quarter hour
      {"D:20240102153000-05'00'", true, true, "D:20240102153000-05'00'",
       "2024-01-02T15:30:00-05:00"},
      {"D:20240102153000+00'00'", true, true, "D:20240102153000Z", "2024-01-02T15:30:00Z"},
      {"D:20240102153000+01", true, true, "D:20240102153000+01'00'", "2024-01-02T15:30:00+01:00"},
      {"D:20240102153000+01'30", true, false, nullptr, nullptr}, // no closing apostrophe
      {"D:20240102153000+01'30", false, true, "D:20240102153000+01'30'",
       "2024-01-02T15:30:00+01:30"},
      {"D:20240102153000", true, true, "D:20240102153000Z", "2024-01-02T15:30:00Z"}, // no zone
      {"D:20240102000000", true, true, "D:20240102", "2024-01-02"},
      {"D:20240102240000Z", false, false, nullptr, nullptr}, // hour 24
      {"D:20241302", false, false, nullptr, nullptr},
      {"D:20240132", false, false, nullptr, nullptr},
      {"D:20240102153000Zjunk", true, false, nullptr, nullptr},
      {"D:20240102153000Zjunk", false, true, "D:20240102153000Z", "2024-01-02T15:30:00Z"},
      {"yesterday", false, false, nullptr, nullptr},
      {"", false, false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.strict ? " strict" : ""));
    XMPDATE d;
    EXPECT_EQ(parse_pdf_date(d, c.text, c.strict), c.valid);
    // The flag in the date must agree with the return value, on failure too.
    EXPECT_EQ(d.valid, c.valid);
    // Rejected rows have null output texts, which must not reach the comparisons below.
    if (!c.valid) continue;
    EXPECT_EQ(format_pdf_date(d), c.pdf);
    EXPECT_EQ(format_xmp_date_text(d), c.xmp);
  }
}

TEST(XmpDate, StrictValidity) {
  const struct {
    const char* text;
    bool strict, lax;
  } cases[] = {
      {"1997-07-16T19:20:30.45+01:00", true, true},
      {"1997-07-16T19:20+01:00", true, true}, // seconds are optional
      {"1997-07-16T19:20:30Z", true, true},
      {"1997-07-16", true, true},
      {"1997-07", true, true},
      {"1997", true, true},
      {"2041-04-26T01:04:00Z", true, true},
      {"2024-01-01T10:00:00", false, true}, // a time needs a zone
      {"2024-01-01T10:00:00Z junk", false, true},
      {"2024-13-01", false, false},
      {"2024-01-01T25:00Z", false, false},
  };
  // Each text is parsed both ways: strict turns down a missing zone or trailing text that lax
  // accepts, while month 13 and hour 25 fail in both.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    XMPDATE d;
    EXPECT_EQ(parse_xmp_date(d, c.text, true), c.strict);
    EXPECT_EQ(parse_xmp_date(d, c.text, false), c.lax);
  }
  // A missing day is filled in as 1 and the output shows it, so a month-only date does not come
  // back in its input form.
  XMPDATE d;
  ASSERT_TRUE(parse_xmp_date(d, "1997-07", true));
  EXPECT_EQ(d.day, 1);
  EXPECT_EQ(format_xmp_date_text(d), "1997-07-01");
}

// Keys order instants and are equal for the same instant written in other zones; a date
// without a zone equals none with one. Keys are 64-bit: nothing wraps into "invalid".
TEST(DateKeys, InstantsAcrossZonesAndYears) {
  XMPDATE a, b;
  ASSERT_TRUE(parse_xmp_date(a, "2024-01-02T11:00:00+01:00", true));
  ASSERT_TRUE(parse_xmp_date(b, "2024-01-02T10:00:00Z", true));
  EXPECT_TRUE(same_instant(a, b));
  // 05:30 at four and a half hours behind UTC is 10:00 UTC, the instant that a holds as 11:00 at
  // +01:00.
  ASSERT_TRUE(parse_pdf_date(b, "D:20240102053000-04'30'", true));
  EXPECT_TRUE(same_instant(a, b));
  // Strict parsing refuses a time without a zone, so this one has to be read in lax mode.
  ASSERT_TRUE(parse_xmp_date(b, "2024-01-02T10:00:00", false));
  EXPECT_FALSE(same_instant(a, b));
  ASSERT_TRUE(parse_xmp_date(a, "2024-01-02T10:00:00", false));
  EXPECT_TRUE(same_instant(a, b));

  XMPDATE later, earlier;
  ASSERT_TRUE(parse_xmp_date(later, "2041-04-26T01:04:00Z", true));
  ASSERT_TRUE(parse_xmp_date(earlier, "2024-12-31T23:59:59Z", true));
  EXPECT_GT(later.key, earlier.key);
  EXPECT_NE(later.key, 0);
  // Month and year boundaries keep the order.
  const char* ordered[] = {"1999-12-31T23:59:59Z", "2000-01-01T00:00:00Z", "2000-02-29T12:00Z",
                           "2000-03-01T00:00Z",    "2100-02-28T00:00Z",    "2100-03-01T00:00Z",
                           "9999-12-31T23:59:59Z"};
  // Neighbours are compared, so the list must stay in ascending order. It holds 29 February 2000
  // and the step from 28 February to 1 March 2100, because 2000 is a leap year and 2100 is not.
  for (size_t i = 1; i < sizeof ordered / sizeof *ordered; ++i) {
    ASSERT_TRUE(parse_xmp_date(earlier, ordered[i - 1], true));
    ASSERT_TRUE(parse_xmp_date(later, ordered[i], true));
    EXPECT_LT(earlier.key, later.key) << ordered[i];
  }
}

// The offsets are chosen around the end of a leap February: 23:30 UTC plus 5:30 is 05:00 on 1
// March, while minus 8 hours is 15:30, still on 29 February.
TEST(DateNow, TestClockAndLocalOffset) {
  // 2024-02-29T23:30:00Z, seen 5 hours 30 minutes east.
  set_test_clock(1709249400, 5 * 3600 + 1800);
  XMPDATE now;
  now_local_date(now);
  EXPECT_EQ(format_pdf_date(now), "D:20240301050000+05'30'");
  EXPECT_EQ(format_xmp_date_text(now), "2024-03-01T05:00:00+05:30");
  set_test_clock(1709249400, -8 * 3600);
  now_local_date(now);
  EXPECT_EQ(format_xmp_date_text(now), "2024-02-29T15:30:00-08:00");
  // A zero offset is written as Z, not as +00'00'.
  set_test_clock(1709249400, 0);
  now_local_date(now);
  EXPECT_EQ(format_pdf_date(now), "D:20240229233000Z");
  // Without the test clock the result varies from run to run, so just validity and a lower bound
  // on the year are checked.
  clear_test_clock();
  now_local_date(now);
  EXPECT_TRUE(now.valid);
  EXPECT_GE(now.year, 2024);
  vtest::fix_clock();
}

TEST(DateFormat, PooledXmpFormOfAPdfDate) {
  XMPDOC xmp;
  xmp_create(xmp, nullptr);
  const char* a = format_xmp_date(xmp, "D:20240102153000+01'30'", true);
  EXPECT_STREQ(a, "2024-01-02T15:30:00+01:30");
  // EXPECT_EQ on two char pointers compares addresses: the same date must give the same pooled
  // string, not an equal copy.
  EXPECT_EQ(a, format_xmp_date(xmp, "D:20240102153000+01'30'", false));
  // An invalid date gives an empty string, not null.
  EXPECT_STREQ(format_xmp_date(xmp, "D:2024", false), "");
  xmp_destroy(xmp);
}

} // namespace
