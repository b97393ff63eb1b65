// Segment headers, region information and referred-to segments.
#include "jbig2/jbig2/jb2_segment.h"

#include <algorithm>
#include <cstring>

#include "jbig2/adt/vek_adt_list.h"
#include "jbig2/err/vek_state.h"

// Converts segment headers and region information between records and big-endian bytes, and turns
// referred segment numbers into pointers to records. Writing a header takes two calls: the first
// emits the fields and marks four bytes for the data length, the second fills that mark once the
// length is known. Reading builds two parallel arrays, one of referred numbers and one of retain
// flags, that belong to the record and come from the state's allocator. The width of several
// fields depends on values met earlier, so reader and writer must make the same choices in the
// same order.
#define VEK_FILE "jbig2/jbig2/jb2_segment"

namespace {

// The file's state wins when both are given; with both NULL the result is NULL too.
Vek_State* stateOf(const Jb2File* file, const Jb2DataSource* source) {
  if (file != nullptr) return file->state;
  return source != nullptr ? source->state : nullptr;
}

// Any failed read of a header field is a short stream.
int shortRead(Vek_State* state, const char* func) {
  return VEK_REPORT(state, func, VEK_ERR_FILE_LENGTH);
}

// Clears the pointers after freeing, so a second call on the same record does nothing. The count
// is left alone, and a caller that drops the arrays must reset it.
void freeReferred(Vek_State* state, Jb2Segment* segment) {
  if (segment->referred != nullptr) state->free_fn(segment->referred);
  if (segment->retain_flags != nullptr) state->free_fn(segment->retain_flags);
  segment->referred = nullptr;
  segment->retain_flags = nullptr;
}

// Grows both referred arrays of a record being read to hold at least need entries. They grow
// by doubling as numbers arrive, so a hostile count costs no more memory than the bytes that
// really follow it.
int growReferred(Vek_State* state, Jb2Segment* segment, int64_t* capacity, int64_t need) {
  // A need of 0 allocates nothing, which leaves both arrays NULL for a segment without references.
  if (need <= *capacity) return 0;
  // From capacity 0, a need of 40 goes through 16 and 32 to 64.
  int64_t cap = *capacity < 16 ? 16 : *capacity;
  while (cap < need)
    cap *= 2;
  // Each new pointer is stored before the next allocation is tried, because realloc may have
  // released the old block. If the second one fails, the record still owns a valid first array
  // that the caller can free.
  auto* numbers = static_cast<uint32_t*>(
      state->realloc_fn(segment->referred, static_cast<uint64_t>(cap) * sizeof(uint32_t)));
  if (numbers == nullptr) return VEK_ERR_NOMEM;
  segment->referred = numbers;
  auto* flags =
      static_cast<uint8_t*>(state->realloc_fn(segment->retain_flags, static_cast<uint64_t>(cap)));
  if (flags == nullptr) return VEK_ERR_NOMEM;
  segment->retain_flags = flags;
  *capacity = cap;
  return 0;
}

} // namespace

// --- Big-endian fields ----------------------------------------------------------------------

int jb2PutU32(Jb2DataSink* sink, uint32_t value) {
  // Highest byte first: 0x01020304 goes out as 01 02 03 04.
  for (int shift = 24; shift >= 0; shift -= 8) {
    int rc = dsPutc(sink, static_cast<uint8_t>(value >> shift));
    if (rc != 0) return rc;
  }
  return 0;
}

int jb2PutU16(Jb2DataSink* sink, uint16_t value) {
  int rc = dsPutc(sink, static_cast<uint8_t>(value >> 8));
  if (rc == 0) rc = dsPutc(sink, static_cast<uint8_t>(value));
  return rc;
}

int jb2GetU8(Jb2DataSource* source, uint8_t* value) {
  // Whatever code the source gave, callers see the one error for a short stream.
  if (dsGetc(source, value) != 0) return VEK_ERR_FILE_LENGTH;
  return 0;
}

int jb2GetU16(Jb2DataSource* source, uint16_t* value) {
  uint8_t b[2];
  if (dsRead(source, 2, b, nullptr) != 0) return VEK_ERR_FILE_LENGTH;
  *value = static_cast<uint16_t>(b[0] << 8 | b[1]);
  return 0;
}

int jb2GetU32(Jb2DataSource* source, uint32_t* value) {
  // The bytes are widened to uint32_t before the shift, since a first byte of 0x80 or more shifted
  // by 24 would not fit a signed int. On a failed read the caller's value stays untouched.
  uint8_t b[4];
  if (dsRead(source, 4, b, nullptr) != 0) return VEK_ERR_FILE_LENGTH;
  *value = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
           static_cast<uint32_t>(b[2]) << 8 | b[3];
  return 0;
}

// --- Writing headers ------------------------------------------------------------------------

int jb2EncodeSegmentHeader(Jb2File* file, Jb2Segment* segment) {
  static const char kFunc[] = "jb2EncodeSegmentHeader";
  Vek_State* state = file->state;
  Jb2DataSink* sink = file->header_sink;
  const int32_t count = segment->referred_count;
  // The long form leaves 29 bits for the count, hence the limit of 0x1FFFFFFF. The test comes
  // before the first write, so a bad record puts nothing into the sink.
  if (count < 0 || count > 0x1FFFFFFF || (count > 0 && segment->referred == nullptr))
    return VEK_REPORT(state, kFunc, VEK_ERR_PARAM);
  // A record without a retain array counts as having all its flags 0.
  auto retainOf = [segment](int32_t i) {
    return segment->retain_flags != nullptr && segment->retain_flags[i] != 0 ? 1 : 0;
  };
  int rc = jb2PutU32(sink, segment->number);
  uint8_t flags = static_cast<uint8_t>(segment->type & 0x3F);
  // Bit 6 announces a four-byte page number, so this condition must agree with the choice made
  // when the page is written below.
  if (segment->page >= 256) flags |= 0x40;
  if (segment->deferred_non_retain) flags |= 0x80;
  if (rc == 0) rc = dsPutc(sink, flags);
  const int own = segment->retain ? 1 : 0;
  // Short form, one byte: count in the top three bits, own flag in bit 0, referred flags from bit
  // 1 up. Two references with flags 0 and 1 and an own flag of 1 give 0x40 + 0x01 + 0x04 = 0x45.
  if (rc == 0 && count <= 4) {
    uint8_t b = static_cast<uint8_t>(count << 5 | own);
    for (int32_t i = 0; i < count; ++i)
      b |= static_cast<uint8_t>(retainOf(i) << (i + 1));
    rc = dsPutc(sink, b);
  } else if (rc == 0) {
    // The three top bits set tell the reader that this is the long form, with the count in the
    // other 29 bits.
    rc = jb2PutU32(sink, 0xE0000000u | static_cast<uint32_t>(count));
    // Bit 0 of the first byte is the segment's own flag, then one bit per referred segment.
    const int64_t bits = static_cast<int64_t>(count) + 1;
    // The flags are rounded up to whole bytes: 9 references need 10 bits and so 2 bytes, with the
    // unused high bits of the last byte left 0.
    for (int64_t k = 0; rc == 0 && k < (bits + 7) / 8; ++k) {
      uint8_t b = 0;
      for (int j = 0; j < 8; ++j) {
        const int64_t bit = k * 8 + j;
        if (bit == 0)
          b |= static_cast<uint8_t>(own);
        else if (bit < bits)
          b |= static_cast<uint8_t>(retainOf(static_cast<int32_t>(bit - 1)) << j);
      }
      rc = dsPutc(sink, b);
    }
  }
  // The width follows this segment's own number, not the referred one. The reader insists on
  // smaller referred numbers, so segment 256 can name at most 255, which still fits in one byte.
  for (int32_t i = 0; rc == 0 && i < count; ++i) {
    const uint32_t n = segment->referred[i];
    if (segment->number <= 256)
      rc = dsPutc(sink, static_cast<uint8_t>(n));
    else if (segment->number <= 65536)
      rc = jb2PutU16(sink, static_cast<uint16_t>(n));
    else
      rc = jb2PutU32(sink, n);
  }
  if (rc == 0) {
    if (segment->page < 256)
      rc = dsPutc(sink, static_cast<uint8_t>(segment->page));
    else
      rc = jb2PutU32(sink, segment->page);
  }
  // Reserves the data length, which is not known yet; jb2EncodeSegmentHeaderDataLength fills it
  // in.
  if (rc == 0) rc = dsMark(sink, 4);
  // After the first failure rc makes every later step skip its write, so one report here covers
  // them all.
  if (rc != 0) return VEK_REPORT(state, kFunc, VEK_ERR_WRITE);
  return 0;
}

int jb2EncodeSegmentHeaderDataLength(Jb2File* file, Jb2Segment* segment) {
  // The bytes land in the place marked by jb2EncodeSegmentHeader, so that call must come first and
  // data_length must be final by now.
  const uint32_t n = segment->data_length;
  const uint8_t b[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                        static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  if (dsFillMark(file->header_sink, 4, b) != 0)
    return VEK_REPORT(file->state, "jb2EncodeSegmentHeaderDataLength", VEK_ERR_WRITE);
  return 0;
}

// --- Reading headers ------------------------------------------------------------------------

int jb2DecodeSegmentHeader(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment) {
  static const char kFunc[] = "jb2DecodeSegmentHeader";
  Vek_State* state = stateOf(file, source);
  // Cleared before the first read so that fail can run at any point below. Old pointers are
  // overwritten without being freed, so the record must not own arrays on entry.
  segment->referred = nullptr;
  segment->retain_flags = nullptr;
  segment->referred_count = 0;
  segment->owns_image = 0;
  segment->image = nullptr;
  // Common exit for errors: drops both arrays, zeroes the count and hands the code through.
  auto fail = [&](int rc) {
    freeReferred(state, segment);
    segment->referred_count = 0;
    return rc;
  };
  uint32_t number = 0;
  uint8_t flags = 0, first = 0;
  if (jb2GetU32(source, &number) != 0 || jb2GetU8(source, &flags) != 0 ||
      jb2GetU8(source, &first) != 0)
    return fail(shortRead(state, kFunc));
  segment->number = number;
  segment->type = flags & 0x3F;
  segment->deferred_non_retain = (flags & 0x80) ? 1 : 0;
  int64_t count = 0;
  int64_t capacity = 0;
  if (first < 0xE0) {
    count = first >> 5;
    segment->retain = first & 1;
    int rc = growReferred(state, segment, &capacity, count);
    if (rc != 0) return fail(VEK_REPORT(state, kFunc, rc));
    for (int64_t i = 0; i < count; ++i)
      segment->retain_flags[i] = (first >> (i + 1)) & 1;
  } else {
    uint8_t rest[3];
    if (dsRead(source, 3, rest, nullptr) != 0) return fail(shortRead(state, kFunc));
    // The low five bits of the first byte and three more bytes form the count: E0 00 00 09 means
    // 9.
    count = static_cast<int64_t>(first & 0x1F) << 24 | rest[0] << 16 | rest[1] << 8 | rest[2];
    // Every referred segment has a smaller number than this one.
    if (count > number)
      return fail(
          VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "bad referenced segment number"));
    const int64_t bits = count + 1;
    for (int64_t k = 0; k < (bits + 7) / 8; ++k) {
      uint8_t b = 0;
      if (jb2GetU8(source, &b) != 0) return fail(shortRead(state, kFunc));
      // Grows step by step with the flag bytes read. For 9 references the needs are 8 and then 9;
      // the last step reaches the full count, so the loop that stores the numbers below needs no
      // growth of its own.
      int rc = growReferred(state, segment, &capacity, std::min<int64_t>(count, k * 8 + 8));
      if (rc != 0) return fail(VEK_REPORT(state, kFunc, rc));
      // Bit 0 of the first byte is the segment's own flag, so bit n belongs to entry n - 1.
      // Padding bits after the last entry are ignored.
      for (int j = 0; j < 8; ++j) {
        const int64_t bit = k * 8 + j;
        if (bit == 0)
          segment->retain = b & 1;
        else if (bit < bits)
          segment->retain_flags[bit - 1] = (b >> j) & 1;
      }
    }
  }
  for (int64_t i = 0; i < count; ++i) {
    uint32_t n = 0;
    uint8_t b8 = 0;
    uint16_t b16 = 0;
    int rc;
    // The same width rule as in jb2EncodeSegmentHeader, based on this segment's number.
    if (number <= 256) {
      rc = jb2GetU8(source, &b8);
      n = b8;
    } else if (number <= 65536) {
      rc = jb2GetU16(source, &b16);
      n = b16;
    } else {
      rc = jb2GetU32(source, &n);
    }
    if (rc != 0) return fail(shortRead(state, kFunc));
    // Requiring a strictly smaller number rules out a segment that refers to itself and any cycle
    // of references.
    if (n >= number)
      return fail(
          VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "bad referenced segment number"));
    segment->referred[i] = n;
    segment->referred_count = static_cast<int32_t>(i + 1);
  }
  segment->referred_count = static_cast<int32_t>(count);
  if (count == 0) freeReferred(state, segment);
  uint32_t page = 0;
  // The flag alone decides the width; a small page number stored in four bytes is accepted.
  if (flags & 0x40) {
    if (jb2GetU32(source, &page) != 0) return fail(shortRead(state, kFunc));
  } else {
    uint8_t b = 0;
    if (jb2GetU8(source, &b) != 0) return fail(shortRead(state, kFunc));
    page = b;
  }
  segment->page = page;
  if (jb2GetU32(source, &segment->data_length) != 0) return fail(shortRead(state, kFunc));
  return 0;
}

// --- Region information ---------------------------------------------------------------------

int jb2EncodeRegSegment(Jb2File* file, Jb2DataSink* sink, const Jb2RegionInfo* info) {
  // The casts keep the bit pattern, so an x of -1 is written as FFFFFFFF and comes back as -1 from
  // jb2DecodeRegSegment.
  int rc = jb2PutU32(sink, static_cast<uint32_t>(info->width));
  if (rc == 0) rc = jb2PutU32(sink, static_cast<uint32_t>(info->height));
  if (rc == 0) rc = jb2PutU32(sink, static_cast<uint32_t>(info->x));
  if (rc == 0) rc = jb2PutU32(sink, static_cast<uint32_t>(info->y));
  if (rc == 0) rc = dsPutc(sink, info->flags);
  if (rc != 0) return VEK_REPORT(file->state, "jb2EncodeRegSegment", VEK_ERR_WRITE);
  return 0;
}

int jb2DecodeRegSegment(Jb2File* file, Jb2DataSource* source, Jb2RegionInfo* info) {
  static const char kFunc[] = "jb2DecodeRegSegment";
  Vek_State* state = stateOf(file, source);
  uint32_t w = 0, h = 0, x = 0, y = 0;
  uint8_t flags = 0;
  if (jb2GetU32(source, &w) != 0 || jb2GetU32(source, &h) != 0 || jb2GetU32(source, &x) != 0 ||
      jb2GetU32(source, &y) != 0 || jb2GetU8(source, &flags) != 0)
    return shortRead(state, kFunc);
  // Sizes beyond the signed range can never be allocated; offsets keep their bits, so a
  // placement past 2^31 becomes negative and is clipped away when drawn.
  if (w > 0x7FFFFFFFu || h > 0x7FFFFFFFu)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "bad region size");
  info->width = static_cast<int32_t>(w);
  info->height = static_cast<int32_t>(h);
  info->x = static_cast<int32_t>(x);
  info->y = static_cast<int32_t>(y);
  info->flags = flags & 7;
  // Operators 0 to 4 are accepted. The fields of info are already filled when this or the next
  // test fails, so the return code decides whether they may be used.
  if ((flags & 7) > 4)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "bad combination operator");
  if (flags & 0xF8) return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "bad region flags");
  return 0;
}

// --- Referred-to segments -------------------------------------------------------------------

int jb2AddReferencedSegments(Jb2File* file, Jb2Segment* segment, Jb2Segment* const* referred,
                             int32_t n) {
  static const char kFunc[] = "jb2AddReferencedSegments";
  Vek_State* state = file->state;
  // The sum is formed in 64 bits and held to the same limit that jb2EncodeSegmentHeader enforces.
  if (n < 0 || segment->referred_count < 0 ||
      static_cast<int64_t>(segment->referred_count) + n > 0x1FFFFFFF)
    return VEK_REPORT(state, kFunc, VEK_ERR_PARAM);
  if (n == 0) return 0;
  const uint64_t total = static_cast<uint64_t>(segment->referred_count) + n;
  // Both arrays grow to the exact new total. If the second allocation fails, the count is
  // unchanged and the record stays consistent with its old entries.
  auto* numbers =
      static_cast<uint32_t*>(state->realloc_fn(segment->referred, total * sizeof(uint32_t)));
  if (numbers == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
  segment->referred = numbers;
  auto* flags = static_cast<uint8_t*>(state->realloc_fn(segment->retain_flags, total));
  if (flags == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
  segment->retain_flags = flags;
  // Just the numbers are copied; the record keeps no pointer to the referred segments.
  for (int32_t i = 0; i < n; ++i) {
    numbers[segment->referred_count + i] = referred[i]->number;
    flags[segment->referred_count + i] = 0;
  }
  segment->referred_count += n;
  return 0;
}

int jb2MarshalSegments(Jb2File* file, const Jb2Segment* segment, const VekAdt_List* segments,
                       Jb2Segment*** out) {
  static const char kFunc[] = "jb2MarshalSegments";
  Vek_State* state = file->state;
  *out = nullptr;
  const int32_t count = segment->referred_count;
  if (count <= 0) return 0;
  auto* array = static_cast<Jb2Segment**>(
      state->malloc_fn(static_cast<uint64_t>(count) * sizeof(Jb2Segment*)));
  if (array == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
  const VekAdt_ListNode* at = nullptr;
  uint32_t previous = 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t wanted = segment->referred[i];
    // The search goes on from the last match while the numbers rise, and starts again at the head
    // when one falls: for 3, 5, 4 the third search restarts. This relies on the list being in
    // ascending order of number. A repeated number matches the current node at once.
    if (i == 0 || wanted < previous || at == nullptr) at = segments ? segments->head : nullptr;
    while (at != nullptr && static_cast<Jb2Segment*>(at->element)->number != wanted)
      at = at->next;
    // One number without a record fails the whole call; the array is freed and the caller's
    // pointer stays NULL.
    if (at == nullptr) {
      state->free_fn(array);
      return VEK_REPORT(state, kFunc, VEK_ERR_NULL_POINTER);
    }
    array[i] = static_cast<Jb2Segment*>(at->element);
    previous = wanted;
  }
  *out = array;
  return 0;
}

int findUserTables(void** out, int32_t expected, Jb2Segment* const* referred, int32_t count,
                   Vek_State* state) {
  int32_t found = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (referred[i]->type != JB2_SEG_TABLES) continue;
    // Tested before the store, so out needs room for no more than expected entries.
    if (found >= expected) return VEK_REPORT(state, "findUserTables", VEK_ERR_PARAM);
    // Points into the segment record itself, so the records must outlive the use of these
    // pointers.
    out[found++] = &referred[i]->part;
  }
  if (found != expected) return VEK_REPORT(state, "findUserTables", VEK_ERR_PARAM);
  return 0;
}
