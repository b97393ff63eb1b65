/*
 * Keeps one usage record per font in a table that owns the records, and supplies the bit sets
 * inside them. A caller looks a font up and, on a miss, creates a record and registers it, which
 * also makes it the current one. Small tables are searched from the newest entry back; from 16
 * entries on, keys that compare by identity go through an index that is brought up to date at each
 * lookup.
 */
#include "fonts/font_usage.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "core/document.h"
#include "core/errors.h"
#include "core/value_access.h"
#include "fonts/cidset.h"
#include "fonts/value_index.h"

namespace varnel {

namespace {
inline constexpr int32_t kBitSetByteMask = 0x1FFF;
}

void bitset_set(BITSET& set, int32_t c) {
  if (c < 0) return;
  // Code 65 (0x41) lands in byte 8, bit 1. The mask holds the byte index to 8191 at most, which
  // bounds the array at 8 KB of bits.
  const int32_t byte = (c >> 3) & kBitSetByteMask;
  dynarray_grow_byte(set.bytes, byte) |= uint8_t(1u << (c & 7));
  if (byte >= set.size) set.size = byte + 1;
}

bool bitset_test(const BITSET& set, int32_t c) {
  if (c < 0) return false;
  const int32_t byte = (c >> 3) & kBitSetByteMask;
  return byte < set.size && static_cast<uint32_t>(byte) < set.bytes.cap &&
         (set.bytes.ptr[byte] >> (c & 7) & 1) != 0;
}

void bitset_free(BITSET& set) {
  dynarray_free(set.bytes);
  set.size = 0;
}

FONTUSAGE* new_font_usage(int32_t no_program) {
  auto* u = static_cast<FONTUSAGE*>(std::calloc(1, sizeof(FONTUSAGE)));
  if (!u) throw_limitcheck();
  new (u) FONTUSAGE{};
  u->no_program = no_program;
  u->space_code = -1;
  // The map must answer kNoWidth for codes not yet shown, because the glyph check takes that value
  // as the sign of a first showing.
  if (no_program) codemap_reset(u->widths, kNoWidth);
  return u;
}

void fontusage_delete(FONTUSAGE* usage) {
  if (!usage) return;
  codemap_free(usage->widths);
  bitset_free(usage->used);
  bitset_free(usage->unicode_checked);
  cidset_check_delete(usage->cidset_check);
  usage->~FONTUSAGE();
  std::free(usage);
}

namespace {

// Keys the usage index holds: those that values_equal compares by identity alone.
bool indexed_key(const PDFVALUE& v) {
  return v.type == PDF_REF || v.type == PDF_DICT || v.type == PDF_NAME || v.type == PDF_KEYWORD;
}

// Tables from this many entries on get an index; below it the search is as fast.
constexpr int32_t kUsageIndexFrom = 16;

} // namespace

FONTUSAGE* find_fontusage(FONTSTATE& fonts, const PDFVALUE& font) {
  if (indexed_key(font) && fonts.font_usage_count >= kUsageIndexFrom) {
    // Equal keys are never registered twice, so the one equal entry is the newest.
    const int32_t n = int32_t(std::min<int64_t>(fonts.font_usage_count, fonts.font_usage.cap));
    // Entries whose keys need a comparison by content are hidden from the index with null; a font
    // of such a type takes the linear search below.
    auto key_of = [&fonts](int32_t i) -> const PDFVALUE* {
      const PDFVALUE& key = fonts.font_usage.ptr[i].font;
      return indexed_key(key) ? &key : nullptr;
    };
    value_index_update(fonts.usage_index, n, key_of);
    const int32_t i = value_index_find(fonts.usage_index, font, key_of);
    return i < 0 ? nullptr : fonts.font_usage.ptr[i].usage;
  }
  for (int32_t i = fonts.font_usage_count - 1; i >= 0; --i) {
    if (static_cast<uint32_t>(i) >= fonts.font_usage.cap) continue;
    const FONTUSAGEENTRY& e = fonts.font_usage.ptr[i];
    if (values_equal(e.font, font)) return e.usage;
  }
  return nullptr;
}

void register_font_usage(PDFDOC& doc, const PDFVALUE& font, FONTUSAGE* usage) {
  FONTSTATE& fonts = doc.fonts;
  for (int32_t i = fonts.font_usage_count - 1; i >= 0; --i) {
    if (static_cast<uint32_t>(i) >= fonts.font_usage.cap) continue;
    FONTUSAGEENTRY& e = fonts.font_usage.ptr[i];
    if (!values_equal(e.font, font)) continue;
    // Registering the record an entry already holds must not free it, since it is about to become
    // the current one.
    if (e.usage != usage) {
      fontusage_delete(e.usage);
      e.usage = usage;
    }
    fonts.current_usage = usage;
    return;
  }
  FONTUSAGEENTRY* e = dynarray_grow_rec32(fonts.font_usage, fonts.font_usage_count);
  copy_value(e->font, font);
  e->usage = usage;
  ++fonts.font_usage_count;
  fonts.current_usage = usage;
}

} // namespace varnel
