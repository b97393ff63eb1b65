/*
 * Checks the CIDs a font shows against the set stored in its FontDescriptor, and rebuilds that set
 * from the program. load_cidset_check comes first: it attaches the record to the usage record,
 * where set_cid_used looks for it. The CID map starts empty and has to be filled before
 * write_cidset reads it. In memory a CID's bit counts from the low end of its byte, in the stream
 * from the high end.
 */
#include "fonts/cidset.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/debug.h"
#include "core/dict.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/memstream.h"
#include "core/object_load.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "fonts/font_usage.h"

namespace varnel {

// The record comes from calloc and placement new, so it ends with an explicit destructor call and
// free, not delete.
void cidset_check_delete(CIDSETCHECK* check) {
  if (!check) return;
  codemap_free(check->cid_map);
  dynarray_free(check->stored);
  check->~CIDSETCHECK();
  std::free(check);
}

namespace {

void store_bit(CIDSETCHECK& c, int32_t cid) {
  const int32_t byte = cid >> 3;
  dynarray_grow_byte(c.stored, byte) |= uint8_t(1u << (cid & 7));
  if (byte >= c.stored_length) c.stored_length = byte + 1;
}

bool stored_bit(const CIDSETCHECK& c, int32_t cid) {
  const int32_t byte = cid >> 3;
  return byte < c.stored_length && static_cast<uint32_t>(byte) < c.stored.cap &&
         (c.stored.ptr[byte] >> (cid & 7) & 1) != 0;
}

} // namespace

CIDSETCHECK* load_cidset_check(FONTUSAGE& usage, const PDFVALUE& font, int32_t size) {
  cidset_check_delete(usage.cidset_check);
  usage.cidset_check = nullptr;
  auto* c = static_cast<CIDSETCHECK*>(std::calloc(1, sizeof(CIDSETCHECK)));
  if (!c) throw_limitcheck();
  new (c) CIDSETCHECK{};
  // Attached before the arrays grow, so the usage record already owns it if one of those calls
  // throws.
  usage.cidset_check = c;
  codemap_reset(c->cid_map, 0);
  c->size = size;
  // Sizes come from the program (at most 65,536 CIDs).
  const int32_t bytes = size < 0 ? 1 : ((size > 0xFFFF ? 0xFFFF : size) >> 3) + 1;
  // Size 100 gives 100 >> 3 = 12, plus 1 = 13 bytes, room for CIDs 0 to 103.
  dynarray_grow_byte(c->stored, bytes - 1);
  c->stored_length = bytes;

  Value cidset = dict_get(dict_get(font, N_FontDescriptor), N_CIDSet);
  if (resolve_ref(cidset) != PDF_DICT || !cidset->u.dict->stream) return c;
  FilterPtr<> in(open_stream(cidset, 1));
  uint8_t buf[kCidSetBytes];
  // The loop below turns the bit order round: 0x40 in byte 1 is CID 9, kept as 0x02 of byte 1.
  const int n = in ? in->read(buf, kCidSetBytes) : 0;
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 8; ++k)
      if (buf[i] & (0x80 >> k)) store_bit(*c, 8 * i + k);
  return c;
}

void cidset_store_all(CIDSETCHECK& check) {
  dynarray_grow_byte(check.stored, kCidSetBytes - 1);
  std::memset(check.stored.ptr, 0xFF, kCidSetBytes);
  if (check.stored_length < kCidSetBytes) check.stored_length = kCidSetBytes;
}

int32_t set_cid_used(FONTUSAGE& usage, int32_t cid) {
  if (cid < 0) return 1;
  bitset_set(usage.used, cid);
  CIDSETCHECK* c = usage.cidset_check;
  if (!c || stored_bit(*c, cid)) return 1;
  if (debug_bit(0x80)) debug_print("Incomplete CIDSet: %03X!!!\n", cid);
  // The stored set is not updated, so a CID missed twice counts twice.
  ++c->misses;
  return 0;
}

void put_cidset_stream(PDFDOC& doc, const PDFVALUE& font, const uint8_t* bits, int32_t length) {
  Value fd = dict_get(font, N_FontDescriptor);
  if (resolved_type(fd) != PDF_DICT) return;
  auto* data = new PDFOSTREAM();
  try {
    if (length > 0) data->write(bits, unsigned(length));
  } catch (...) {
    delete data;
    throw;
  }
  Value stream;
  new_dict_value(stream, 2);
  flate_compress_stream(stream, data, 0); // takes the data over
  Value ref = add_new_object(doc, stream);
  dict_put(fd, N_CIDSet, ref);
}

void write_cidset(CIDSETCHECK& check, const PDFVALUE& font, PDFDOC& doc) {
  std::vector<uint8_t> bits;
  for (int32_t cid = 0; cid < check.size && cid <= 0xFFFF; ++cid) {
    const bool present =
        codemap_get(&check.cid_map, cid) > 0 || (cid == 0 && check.program_has_cid0);
    if (!present) continue;
    if (bits.size() <= size_t(cid >> 3)) bits.resize(size_t(cid >> 3) + 1, 0);
    // CID 10 sets 0x80 >> 2 = 0x20 in byte 1; the vector ends at the byte of the highest present
    // CID.
    bits[size_t(cid >> 3)] |= uint8_t(0x80 >> (cid & 7));
    store_bit(check, cid);
  }
  put_cidset_stream(doc, font, bits.data(), int32_t(bits.size()));
}

} // namespace varnel
