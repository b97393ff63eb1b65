/*
 * Reads PDF and XMP date texts into the fields of an XMPDATE, turns the fields into one number for
 * comparison, and writes them back in either form. Both parsers clear the date, walk the text with
 * read_field and finish in xmp_normalize_date, which rejects values out of range and derives the
 * zone offset and the key. now_local_date ends there too, so the formatters find the zone offset
 * they go by. The shared state is test_clock, which replaces the system clock while it is set.
 */
#include "xmp/dates.h"

#include <ctime>

#include "core/c_locale.h"
#include "core/string_pool.h"
#include "xmp/xmpdoc.h"

namespace varnel {

namespace {

// Added to the seconds of a date without a zone, as its key is not comparable with zoned ones.
constexpr int64_t kNoZoneBias = 12345678;

struct TESTCLOCK {
  bool on = false;
  int64_t seconds = 0;
  int32_t offset = 0;
};
TESTCLOCK test_clock;

bool digit(char c) { return c >= '0' && c <= '9'; }

// Up to width digits at p (fewer end the field early; none gives 0).
int32_t read_field(const char*& p, int width) {
  int32_t v = 0;
  // The terminating zero is no digit, so a short text ends the field and p does not pass its end.
  for (int i = 0; i < width && digit(*p); ++i, ++p)
    v = v * 10 + (*p - '0');
  return v;
}

void clear_date(XMPDATE& d) { d = XMPDATE{}; }

} // namespace

bool xmp_normalize_date(XMPDATE& d) {
  d.valid = false;
  d.key = 0;
  if (d.hour < 0 || d.hour > 23 || d.minute < 0 || d.minute > 59 || d.second < 0 || d.second > 59 ||
      d.year < 0 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31)
    return false;
  // Offsets in whole quarter hours are kept: 30 and 45 stay, while 20 and 75 become 0 and set the
  // flag.
  if (d.zone_minutes % 15 != 0 || d.zone_minutes >= 60 || d.zone_minutes < 0) {
    d.zone_minutes_dropped = d.zone_minutes != 0;
    d.zone_minutes = 0;
  }
  d.zone_offset = d.zone_hours * 3600 + d.zone_minutes * 60;
  if (d.zone_sign == '-') d.zone_offset = -d.zone_offset;
  if (d.zone_sign == 'Z' || d.zone_sign == 0) d.zone_offset = 0;
  // The zone is taken off without wrapping at midnight: 01:00:00 at +02:00 gives 3600 - 7200 =
  // -3600, and the key below carries that into the day before.
  int64_t seconds = 3600 * d.hour + 60 * d.minute + d.second - int64_t(d.zone_offset);
  if (d.zone_sign == 0) seconds += kNoZoneBias;
  d.day_seconds = int32_t(seconds);
  // The year is counted from March, so a leap day falls at its end and January and February belong
  // to the year before. With m from 4 for March to 15 for February, 3 * m / 5 + 30 * m yields the
  // month lengths: March gives 122 and April 153, 31 days apart; May gives 183, 30 days on.
  int64_t m = d.month + 1, y = d.year;
  if (d.month <= 2) {
    m = d.month + 13;
    y = d.year - 1;
  }
  d.key = seconds + 86400 * (y / 4 + 365 * y + d.day + 3 * m / 5 + 30 * m);
  d.valid = true;
  return true;
}

bool same_instant(const XMPDATE& a, const XMPDATE& b) {
  // The bias alone could let a zoned and an unzoned key meet by chance, so the presence of a zone
  // is compared as well.
  return a.valid && b.valid && a.key == b.key && (a.zone_sign == 0) == (b.zone_sign == 0);
}

bool parse_pdf_date(XMPDATE& d, const char* text, bool strict) {
  clear_date(d);
  if (!text) return false;
  const char* p = text;
  if (p[0] == 'D' && p[1] == ':') p += 2;
  d.year = read_field(p, 4);
  d.month = read_field(p, 2);
  d.day = read_field(p, 2);
  // A day without a time counts as UTC, unlike in parse_xmp_date, where it stays without a zone;
  // D:20240315 and 2024-03-15 are therefore not the same instant.
  if (!*p) {
    d.zone_sign = 'Z';
    d.zone_implied = true;
  } else {
    d.hour = read_field(p, 2);
    d.minute = read_field(p, 2);
    d.second = read_field(p, 2);
    if (*p == '+' || *p == '-') {
      d.zone_sign = *p++;
      d.zone_hours = read_field(p, 2);
      if (*p == '\'') {
        ++p;
        d.zone_minutes = read_field(p, 2);
        if (*p == '\'')
          ++p;
        else if (strict)
          return false;
      }
    } else if (*p == 'Z') {
      d.zone_sign = 'Z';
      ++p;
    }
  }
  d.position = int32_t(p - text);
  if (strict && *p) return false;
  return xmp_normalize_date(d);
}

bool parse_xmp_date(XMPDATE& d, const char* text, bool strict) {
  clear_date(d);
  if (!text) return false;
  const char* p = text;
  d.year = read_field(p, 4);
  // A bare year means 1 January; a hyphen with no digits after it reads as 0, which the
  // normalisation rejects.
  d.month = d.day = 1;
  if (*p == '-') {
    ++p;
    d.month = read_field(p, 2);
    if (*p == '-') {
      ++p;
      d.day = read_field(p, 2);
    }
  }
  if (*p == 'T') {
    ++p;
    d.hour = read_field(p, 2);
    if (*p == ':') {
      ++p;
      d.minute = read_field(p, 2);
    }
    if (*p == ':') {
      ++p;
      d.second = read_field(p, 2);
      if (*p == '.') {
        ++p;
        while (digit(*p))
          ++p;
      }
    }
    if (*p == '+' || *p == '-') {
      d.zone_sign = *p++;
      d.zone_hours = read_field(p, 2);
      if (*p == ':') {
        ++p;
        d.zone_minutes = read_field(p, 2);
      }
    } else if (*p == 'Z') {
      d.zone_sign = 'Z';
      ++p;
    } else if (strict) {
      return false;
    }
  }
  d.position = int32_t(p - text);
  if (strict && *p) return false;
  return xmp_normalize_date(d);
}

void now_local_date(XMPDATE& d) {
  clear_date(d);
  std::tm tm{};
  long offset = 0;
  if (test_clock.on) {
    // Shifting by the offset first lets gmtime_r yield the local fields.
    const std::time_t shifted = std::time_t(test_clock.seconds + test_clock.offset);
    gmtime_r(&shifted, &tm);
    offset = test_clock.offset;
  } else {
    const std::time_t now = std::time(nullptr);
    localtime_r(&now, &tm);
    offset = tm.tm_gmtoff;
  }
  d.year = tm.tm_year + 1900;
  d.month = tm.tm_mon + 1;
  d.day = tm.tm_mday;
  d.hour = tm.tm_hour;
  d.minute = tm.tm_min;
  d.second = tm.tm_sec > 59 ? 59 : tm.tm_sec; // a leap second
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  d.zone_sign = offset > 0 ? '+' : offset < 0 ? '-' : 'Z';
  d.zone_hours = int32_t(minutes / 60);
  d.zone_minutes = int32_t(minutes % 60);
  xmp_normalize_date(d);
}

namespace {

bool has_time_part(const XMPDATE& d) {
  // A zone alone is enough, so D:20240315, read with an implied Z, is written out as
  // D:20240315000000Z.
  return d.hour || d.minute || d.second || d.zone_hours || d.zone_minutes || d.zone_sign;
}

} // namespace

std::string format_pdf_date(const XMPDATE& d) {
  char text[64];
  int n = c_snprintf(text, sizeof text, "D:%04d%02d%02d", d.year, d.month, d.day);
  if (has_time_part(d)) {
    n += c_snprintf(text + n, sizeof text - size_t(n), "%02d%02d%02d", d.hour, d.minute, d.second);
    if (d.zone_offset != 0)
      c_snprintf(text + n, sizeof text - size_t(n), "%c%02d'%02d'", char(d.zone_sign), d.zone_hours,
                 d.zone_minutes);
    else
      c_snprintf(text + n, sizeof text - size_t(n), "Z");
  }
  return text;
}

std::string format_xmp_date_text(const XMPDATE& d) {
  char text[64];
  int n = c_snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
  if (has_time_part(d)) {
    n += c_snprintf(text + n, sizeof text - size_t(n), "T%02d:%02d:%02d", d.hour, d.minute,
                    d.second);
    if (d.zone_offset != 0)
      c_snprintf(text + n, sizeof text - size_t(n), "%c%02d:%02d", char(d.zone_sign), d.zone_hours,
                 d.zone_minutes);
    else
      c_snprintf(text + n, sizeof text - size_t(n), "Z");
  }
  return text;
}

const char* format_xmp_date(XMPDOC& xmp, const char* pdf_date, bool strict) {
  XMPDATE d;
  if (!parse_pdf_date(d, pdf_date, strict)) return xmp.names.empty;
  return pool_intern(xmp.pool, format_xmp_date_text(d).c_str());
}

void set_test_clock(int64_t epoch_seconds, int32_t offset_seconds) {
  test_clock = {true, epoch_seconds, offset_seconds};
}

void clear_test_clock() { test_clock = {}; }

} // namespace varnel
