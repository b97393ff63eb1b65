// Dates of the metadata: PDF dates ("D:YYYYMMDDHHmmSS+HH'mm'"), XMP dates
// ("YYYY-MM-DDThh:mm:ss+hh:mm"), their comparison keys, the current local time, and the two
// output forms.
#pragma once

#include <cstdint>
#include <string>

namespace varnel {

struct XMPDOC;

struct XMPDATE {
  int32_t year = 0, month = 0, day = 0;
  int32_t hour = 0, minute = 0, second = 0;
  int32_t zone_sign = 0; // '+', '-', 'Z', or 0 for no zone
  int32_t zone_hours = 0, zone_minutes = 0;
  int32_t day_seconds = 0; // seconds of the day with the zone applied
  int32_t zone_offset = 0; // seconds east of UTC
  int64_t key = 0;         // comparison key (meaningful only when valid)
  bool valid = false;
  bool zone_minutes_dropped = false; // the normalisation set the zone's minutes to 0
  bool zone_implied = false;         // a PDF date of the day alone: "Z" given, not read
  int32_t position = 0;              // bytes of the text the parse took
};

// Parses a PDF date: an optional "D:", year, month, day (a text ending here has the zone "Z"),
// hour, minute, second, then "+"/"-" zone hours with optional "'" zone minutes "'", or "Z".
// Fields take up to their width of digits; a missing one is 0. Strict: a zone's minutes
// without the closing apostrophe, or anything left over, make the date invalid. Returns valid.
bool parse_pdf_date(XMPDATE& date, const char* text, bool strict);

// Parses an XMP date: year, optionally "-" month and "-" day (1 when missing), optionally "T"
// hour ":" minute, optionally ":" second and a fraction (ignored), and after a time "+"/"-"
// zone hours ":" zone minutes, or "Z". Strict: a time without a zone, or anything left over,
// make the date invalid. Returns valid.
bool parse_xmp_date(XMPDATE& date, const char* text, bool strict);

// Checks the fields and computes the key: valid when hour 0-23, minute and second 0-59, month
// 1-12 and day 1-31. Zone minutes that are not a multiple of 15, or 60 and more, become 0.
// Equal keys of two dates that both have a zone, or both have none, mean the same instant.
bool xmp_normalize_date(XMPDATE& date);

// Whether two valid dates name the same instant (a date without a zone equals none with one).
bool same_instant(const XMPDATE& a, const XMPDATE& b);

// The current local time with its offset from UTC (zone "Z" when the offset is 0).
void now_local_date(XMPDATE& date);

// "D:YYYYMMDD", and when any time or zone field is set "HHmmSS" with "+HH'mm'" (or "-") for a
// non-zero offset, else "Z".
std::string format_pdf_date(const XMPDATE& date);
// "YYYY-MM-DD", and under the same condition "Thh:mm:ss" with "+hh:mm" or "Z".
std::string format_xmp_date_text(const XMPDATE& date);

// The PDF date text as a pooled XMP date; the empty text when it is not a valid PDF date.
const char* format_xmp_date(XMPDOC& xmp, const char* pdf_date, bool strict);

// Test hook: while set, now_local_date answers this instant (seconds since the epoch) with
// this offset east of UTC instead of the system clock and time zone. For tests only.
void set_test_clock(int64_t epoch_seconds, int32_t offset_seconds);
void clear_test_clock();

} // namespace varnel
