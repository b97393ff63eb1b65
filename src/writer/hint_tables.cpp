/*
 * Builds the hint stream of a linearised file by packing per-page and per-group counts, lengths
 * and offsets into bit fields. write_hint_stream drives it: the page offset table must come first,
 * because it fills in the first-page and shared ranges of LINEARSTATE that the shared object table
 * and identifier_of read. The tables take their input from the writer's slots in write order, so
 * slot offsets, end_offset and hint_adjust must be set before a build. The layout code repeats the
 * build as offsets move, and the ranges are worked out afresh each time.
 */
#include "writer/hint_tables.h"

#include <algorithm>
#include <vector>

#include "core/dict.h"
#include "core/document.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/stream_open.h"
#include "core/xref.h"
#include "writer/serialise.h"
#include "writer/write_order.h"

namespace varnel {

namespace {

// No bounds check: p must lie in 0..slot_count-1. slot_offset is the accessor that accepts
// positions outside that range.
XREFENTRY* slot_at(const PDFDOC& doc, int32_t p) {
  return const_cast<PDFDOC&>(doc).writer.slots.ptr[p];
}

int32_t section_at(const PDFDOC& doc, int32_t p) { return slot_at(doc, p)->section; }

// Working row for one page. The vector holds one row more than there are pages, so that the last
// page's size can also be taken as the difference to the next row.
struct HINTPAGEENTRY {
  int32_t position = 0;
  int32_t objects = 0;
  int64_t offset = 0;
  int64_t length = 0;
  int32_t shared = 0;
};

// Shared object identifier of a write position, or -1: the first-page groups count from 0,
// the shared groups follow them.
int32_t identifier_of(const LINEARSTATE& lin, int32_t p) {
  // With f = 3, s = 10 and t = 40, position 3 gives 0, position 12 gives 9 and position 42 gives
  // 12. These numbers index the entries of the shared object table, so both must keep the same
  // order.
  int32_t f = lin.first_page_pos, s = lin.first_page_groups;
  int32_t t = lin.shared_start, n = lin.shared_count;
  if (f >= 0 && p >= f && p < f + s) return p - f;
  if (p >= t && p < t + n) return p - t + s;
  return -1;
}

int32_t identifier_of_ref(const LINEARSTATE& lin, const PAGEREF& r) {
  return r.entry ? identifier_of(lin, r.entry->write_position) : -1;
}

int32_t& page_start_at(LINEARSTATE& lin, int32_t i) { return dynarray_at(lin.page_start, i); }

} // namespace

void free_linear_state(LINEARSTATE& lin) {
  dynarray_free(lin.page_refs);
  dynarray_free(lin.page_start);
  dynarray_free(lin.thumb_flags);
  lin.page_ref_count = 0;
  lin.pages.clear();
  lin.tree_nodes.clear();
}

int64_t slot_offset(const PDFDOC& doc, const LINEARSTATE& lin, int64_t p) {
  // One past the last position is a normal argument here: it lets callers measure the last object
  // as the offset of p + 1 minus that of p.
  if (p < 0 || p >= doc.writer.slot_count) return lin.end_offset;
  return slot_at(doc, int32_t(p))->offset;
}

void write_page_offset_hints(PDFDOC& doc, LINEARSTATE& lin, BITWRITER& w) {
  const int32_t pages = lin.page_count;
  const int32_t count = doc.writer.slot_count;
  // Offsets are stored as if the hint stream were not in the file. The table layout measures
  // before inserting it and passes 0; the stream layout passes its length, so a slot at 2300
  // behind a 500-byte hint stream is stored as 1800.
  const int64_t adj = lin.hint_adjust;
  std::vector<HINTPAGEENTRY> e(size_t(pages) + 1);
  int32_t filled = 0;
  int32_t s = doc.writer.first_page_count;
  int32_t t = count;
  for (int32_t p = 0; p < count; ++p) {
    XREFENTRY* x = slot_at(doc, p);
    // The scan stops at the first slot from the shared sections on. If the order has no such slot,
    // t stays at count and the shared range is empty.
    if (x->section >= kSectionShared) {
      t = p;
      break;
    }
    if (x->kind == kKindPage && filled < pages) {
      e[size_t(filled)].position = p;
      e[size_t(filled)].offset = x->offset - adj;
      ++filled;
    } else if (x->kind >= kKindXrefStream && p < s) {
      // Positions only rise, so this takes effect once, at the first slot of these kinds. The
      // first page's groups end just before it.
      s = p;
    }
  }
  // The end entry, and any page the order did not show, stand at the first shared slot.
  for (int32_t k = filled; k <= pages; ++k) {
    e[size_t(k)].position = t;
    e[size_t(k)].offset = slot_offset(doc, lin, t) - adj;
  }
  int32_t n = 0;
  while (t + n < count && section_at(doc, t + n) < kSectionThumbnail)
    ++n;
  const int32_t f = e[0].position;
  lin.first_page_pos = f;
  // If no page slot was found, f equals t and may lie beyond s; the group count is then held at 0.
  lin.first_page_groups = std::max(0, s - f);
  lin.shared_start = t;
  lin.shared_count = n;
  lin.first_page_number = f >= 0 ? output_number_of_position(doc, f) : -1;

  // The first page records no page references.
  page_start_at(lin, 0) = page_start_at(lin, pages > 1 ? 1 : pages);

  int64_t least_objects = 0, most_objects = 0, least_length = 0, most_length = 0;
  int32_t most_shared = 0, most_id = 0;
  for (int32_t k = 0; k < pages; ++k) {
    HINTPAGEENTRY& h = e[size_t(k)];
    // Page 1's objects end where the shared table's first-page groups end, so that the two
    // tables describe the same objects.
    h.objects = k == 0 ? lin.first_page_groups : e[size_t(k) + 1].position - h.position;
    // Measured to the slot just after the first-page groups. Both layout routines give their own
    // hint or cross-reference stream slot the offset where the first page's objects end before
    // building the tables, so page 1 does not take in the writer's streams.
    h.length = k == 0 ? slot_offset(doc, lin, f + lin.first_page_groups) - adj - h.offset
                      : e[size_t(k) + 1].offset - h.offset;
    h.length = std::max<int64_t>(h.length, 0);
    for (int32_t r = page_start_at(lin, k); r < page_start_at(lin, k + 1); ++r) {
      int32_t id = identifier_of_ref(lin, dynarray_at(lin.page_refs, r));
      // Identifier 0 is the first page object itself and -1 means the object is in neither range;
      // both are left out. The loops that write identifiers and numerators repeat this test, and
      // must, or the counts would no longer match the arrays.
      if (id > 0) {
        ++h.shared;
        most_id = std::max(most_id, id);
      }
    }
    // Page 0 seeds the minimum and maximum, so that the initial zeros do not count as a minimum.
    // Object counts 5, 3 and 9 give a least of 3 and are stored as 2, 0 and 6.
    if (k == 0 || h.objects < least_objects) least_objects = h.objects;
    if (k == 0 || h.objects > most_objects) most_objects = h.objects;
    if (k == 0 || h.length < least_length) least_length = h.length;
    if (k == 0 || h.length > most_length) most_length = h.length;
    most_shared = std::max(most_shared, h.shared);
  }
  const int objects_bits = bit_width(most_objects - least_objects);
  const int length_bits = bit_width(most_length - least_length);
  const int shared_bits = bit_width(most_shared);
  const int id_bits = bit_width(most_id);

  put_bits(w, 32, least_objects);
  put_bits(w, 32, e[0].offset);
  put_bits(w, 16, objects_bits);
  put_bits(w, 32, least_length);
  put_bits(w, 16, length_bits);
  put_bits(w, 32, 0);
  put_bits(w, 16, 0);
  put_bits(w, 32, 0);
  put_bits(w, 16, length_bits);
  put_bits(w, 16, shared_bits);
  put_bits(w, 16, id_bits);
  // Numerators take 4 bits over a denominator of 8, since the value 8 itself must fit.
  put_bits(w, 16, 4);
  put_bits(w, 16, 8);

  // The header above fills 36 whole bytes. Each array after it is padded to a byte boundary, and
  // an array whose width is 0 is left out altogether.
  if (objects_bits > 0) {
    for (int32_t k = 0; k < pages; ++k)
      put_bits(w, objects_bits, e[size_t(k)].objects - least_objects);
    align_bits(w);
  }
  if (length_bits > 0) {
    for (int32_t k = 0; k < pages; ++k)
      put_bits(w, length_bits, e[size_t(k)].length - least_length);
    align_bits(w);
  }
  if (shared_bits > 0) {
    for (int32_t k = 0; k < pages; ++k)
      put_bits(w, shared_bits, e[size_t(k)].shared);
    align_bits(w);
  }
  const int32_t first = page_start_at(lin, 0), last = page_start_at(lin, pages);
  if (id_bits > 0) {
    for (int32_t r = first; r < last; ++r) {
      int32_t id = identifier_of_ref(lin, dynarray_at(lin.page_refs, r));
      if (id > 0) put_bits(w, id_bits, id);
    }
    align_bits(w);
  }
  for (int32_t r = first; r < last; ++r) {
    const PAGEREF& ref = dynarray_at(lin.page_refs, r);
    // A numerator above the denominator (resources carry 9) is clamped to it.
    if (identifier_of_ref(lin, ref) > 0) put_bits(w, 4, std::clamp(ref.weight, 0, 8));
  }
  align_bits(w);
  // Repeats the page length array, at the width that the second length_bits field in the header
  // announced.
  if (length_bits > 0) {
    for (int32_t k = 0; k < pages; ++k)
      put_bits(w, length_bits, e[size_t(k)].length - least_length);
    align_bits(w);
  }
}

void write_shared_object_hints(PDFDOC& doc, LINEARSTATE& lin, BITWRITER& w) {
  const int32_t count = doc.writer.slot_count;
  const int32_t f = lin.first_page_pos, s = lin.first_page_groups;
  const int32_t t = lin.shared_start, n = lin.shared_count;
  // The distance to the next slot, held at 0 when offsets do not rise. hint_adjust is not needed,
  // as it would cancel out in the difference.
  auto length_at = [&](int32_t p) -> int64_t {
    if (p < 0 || p >= count) return 0;
    return std::max<int64_t>(slot_offset(doc, lin, p + 1) - slot_offset(doc, lin, p), 0);
  };
  std::vector<int64_t> lengths;
  lengths.reserve(size_t(s) + size_t(n));
  // First-page groups go before shared ones, in the order in which identifier_of numbers them.
  for (int32_t i = 0; i < s; ++i)
    lengths.push_back(length_at(f + i));
  for (int32_t j = 0; j < n; ++j)
    lengths.push_back(length_at(t + j));
  int64_t least = 0, most = 0;
  if (!lengths.empty()) {
    least = *std::min_element(lengths.begin(), lengths.end());
    most = *std::max_element(lengths.begin(), lengths.end());
  }
  const int bits = bit_width(most - least);
  put_bits(w, 32, output_number_of_position(doc, t));
  // Without shared objects the offset is written as 0; slot_offset would return end_offset here.
  put_bits(w, 32, t >= count ? 0 : slot_offset(doc, lin, t) - lin.hint_adjust);
  put_bits(w, 32, s);
  put_bits(w, 32, int64_t(s) + n);
  put_bits(w, 16, 0);
  put_bits(w, 32, least);
  put_bits(w, 16, bits);
  if (bits > 0) {
    for (int64_t len : lengths)
      put_bits(w, bits, len - least);
    align_bits(w);
  }
  // One zero bit for each entry, rounded up to whole bytes: 10 entries take 2 bytes.
  for (int64_t i = 0; i < (int64_t(s) + n + 7) / 8; ++i)
    put_bits(w, 8, 0);
}

void write_thumbnail_hints(PDFDOC& doc, LINEARSTATE& lin, BITWRITER& w, PDFVALUE& dict) {
  const int32_t count = doc.writer.slot_count;
  int32_t a = 0;
  while (a < count && section_at(doc, a) < kSectionThumbnail)
    ++a;
  // Returning before anything is written leaves both the data and /T untouched when no page has
  // thumbnail objects of its own, even if shared ones exist. Past this point a < b holds, so
  // groups has at least one element.
  if (a >= count || section_at(doc, a) >= kSectionSharedThumbnail) return;
  int32_t b = a;
  while (b < count && section_at(doc, b) < kSectionSharedThumbnail)
    ++b;
  int32_t e = b;
  while (e < count && section_at(doc, e) <= kSectionSharedThumbnail)
    ++e;
  struct Group {
    int32_t objects;
    int64_t length;
  };
  std::vector<Group> groups;
  // A run of slots with the same section is one page's group, as the section carries the page
  // index. Sections T, T, T+3 give groups of 2 and 1 objects.
  for (int32_t p = a; p < b;) {
    int32_t q = p;
    while (q < b && section_at(doc, q) == section_at(doc, p))
      ++q;
    groups.push_back({q - p, slot_offset(doc, lin, q) - slot_offset(doc, lin, p)});
    p = q;
  }
  int64_t least_len = groups[0].length, most_len = groups[0].length;
  int32_t least_obj = groups[0].objects, most_obj = groups[0].objects;
  for (const Group& g : groups) {
    least_len = std::min(least_len, g.length);
    most_len = std::max(most_len, g.length);
    least_obj = std::min(least_obj, g.objects);
    most_obj = std::max(most_obj, g.objects);
  }
  int32_t with_thumb = 0, run = 0, longest_run = 0;
  std::vector<int32_t> gaps;
  // Each gap counts the pages without a thumbnail before the next page that has one: flags 0, 0,
  // 1, 0, 1 give gaps 2 and 1. Pages after the last thumbnail add no gap but still count towards
  // longest_run, which sets the field width.
  for (int32_t i = 0; i < lin.page_count; ++i) {
    if (dynarray_at(lin.thumb_flags, i)) {
      ++with_thumb;
      gaps.push_back(run);
      run = 0;
    } else {
      longest_run = std::max(longest_run, ++run);
    }
  }
  // The writer must stand on a PDFOSTREAM, and the table before must have ended on a whole byte,
  // because the stream's current size is recorded as this table's start.
  PDFOSTREAM* data = static_cast<PDFOSTREAM*>(w.out);
  dict_put(dict, N_T, int_value(int64_t(data->size())));
  const int g = bit_width(longest_run), h = bit_width(most_len - least_len);
  const int k = bit_width(int64_t(most_obj) - least_obj);
  const int64_t adj = lin.hint_adjust;
  put_bits(w, 32, output_number_of_position(doc, a));
  put_bits(w, 32, slot_offset(doc, lin, a) - adj);
  put_bits(w, 32, with_thumb);
  put_bits(w, 16, g);
  put_bits(w, 32, least_len);
  put_bits(w, 16, h);
  put_bits(w, 32, least_obj);
  put_bits(w, 16, k);
  put_bits(w, 32, output_number_of_position(doc, b));
  // Without shared thumbnails b equals e, so the count and length below are 0 and this is the
  // offset of whatever follows.
  put_bits(w, 32, slot_offset(doc, lin, b) - adj);
  put_bits(w, 32, e - b);
  put_bits(w, 32, slot_offset(doc, lin, e) - slot_offset(doc, lin, b));
  if (g > 0) {
    for (int32_t gap : gaps)
      put_bits(w, g, gap);
    align_bits(w);
  }
  if (k > 0) {
    for (const Group& gr : groups)
      put_bits(w, k, gr.objects - least_obj);
    align_bits(w);
  }
  if (h > 0) {
    for (const Group& gr : groups)
      put_bits(w, h, gr.length - least_len);
    align_bits(w);
  }
}

void write_generic_hints(PDFDOC& doc, LINEARSTATE& lin, BITWRITER& w, PDFVALUE& dict,
                         const PDFNAME* key, int32_t section, int32_t kind) {
  const int32_t count = doc.writer.slot_count;
  int32_t i = -1, j = -1;
  for (int32_t p = 0; p < count; ++p) {
    XREFENTRY* x = slot_at(doc, p);
    // Only the first and last match are kept, and the count written is j - i + 1. The matching
    // slots must therefore stand together, or those between them are counted as well.
    if (x->section == section && x->kind == kind) {
      if (i < 0) i = p;
      j = p;
    }
  }
  if (i < 0) return;
  PDFOSTREAM* data = static_cast<PDFOSTREAM*>(w.out);
  dict_put(dict, const_cast<PDFNAME*>(key), int_value(int64_t(data->size())));
  put_bits(w, 32, output_number_of_position(doc, i));
  put_bits(w, 32, slot_offset(doc, lin, i) - lin.hint_adjust);
  put_bits(w, 32, j - i + 1);
  // The group's length runs to the next slot, or to the end of the file after the last one.
  put_bits(w, 32, std::max<int64_t>(slot_offset(doc, lin, j + 1) - slot_offset(doc, lin, i), 0));
  align_bits(w);
}

void write_hint_stream(PDFDOC& doc, LINEARSTATE& lin, XREFENTRY& hint_slot, FILTER& out) {
  auto* data = new PDFOSTREAM;
  Value dict;
  try {
    new_dict_value(dict, 16);
    BITWRITER w{data};
    write_page_offset_hints(doc, lin, w);
    // Taken between the two tables, as /S is the byte position where the shared object table
    // starts in the uncompressed data.
    dict_put(dict, N_S, int_value(int64_t(data->size())));
    write_shared_object_hints(doc, lin, w);
    write_thumbnail_hints(doc, lin, w, dict);
    PDFNAME* o = builtin_name(N_O);
    write_generic_hints(doc, lin, w, dict, o, kSectionFirst, kKindOutline);
    write_generic_hints(doc, lin, w, dict, o, kSectionOutlines, kKindOutline);
    write_generic_hints(doc, lin, w, dict, builtin_name(N_E), kSectionNames, kKindOther);
    write_generic_hints(doc, lin, w, dict, builtin_name(N_I), kSectionInfo, kKindOther);
    write_generic_hints(doc, lin, w, dict, builtin_name(N_L), kSectionPageLabels, kKindOther);
  } catch (...) {
    // Until it is handed to flate_compress_stream, data is a bare pointer, so a throw while the
    // tables are built has to free it here.
    delete data;
    throw;
  }
  flate_compress_stream(dict, data, 0);
  assign_value(hint_slot.value, dict);
  doc.writer.separator = 0;
  write_indirect_object(doc, hint_slot, out, kWriteStreamData);
}

} // namespace varnel
