/*
 * Turns a whole JBIG2 file held in an image stream into the segment sequence that a PDF stream
 * carries for one page. The import copies the data into one buffer and the parser records segments
 * as pointers into it, so that buffer must not grow once parsing has begun. The page step measures
 * and patches the page information inside the same buffer, and the segments are written out only
 * after that, which is how a corrected height reaches the output. The stream and its dictionary
 * are changed only when the checks have passed.
 */
#include "api/jbig2_reader.h"

#include <cstring>

#include "api/image_readers.h"
#include "core/dict.h"
#include "core/limits.h"
#include "core/memstream.h"
#include "core/resolve.h"
#include "core/streamrec.h"

namespace varnel {

namespace {

constexpr uint8_t kFileId[8] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};

enum : int {
  kPageInformation = 48,
  kEndOfPage = 49,
  kEndOfStripe = 50,
  kEndOfFile = 51,
};

// Bytes of the page information field and of the region information field.
constexpr int32_t kPageInfoBytes = 19;
constexpr int32_t kRegionInfoBytes = 17;

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

int segment_type(const JBIG2IMPORTSEG& s) { return s.header[4] & 0x3F; }
// Types below 48 whose low four bits are zero, such as the dictionaries 0 and 16, carry no region
// information field and must not be measured as regions.
bool is_region(int type) { return type < kPageInformation && (type & 0xF) != 0; }

// Next byte at the position, or -1 at the end of the data.
int next_byte(JBIG2IMPORT* imp) {
  if (imp->position >= imp->size) return -1;
  return imp->data.ptr[imp->position++];
}

} // namespace

JBIG2IMPORTSEG* jbig2file_segment_at(JBIG2IMPORT* imp, int64_t index) {
  return dynarray_grow_rec32(imp->segments, index);
}

uint32_t jbig2file_read_u32(JBIG2IMPORT* imp) {
  if (imp->size - imp->position < 4) {
    if (imp->position < imp->size) imp->position = imp->size;
    return 0xFFFFFFFFu;
  }
  uint32_t v = be32(imp->data.ptr + imp->position);
  imp->position += 4;
  return v;
}

int64_t jbig2file_scan_region_end(JBIG2IMPORT* imp) {
  int64_t start = imp->position;
  // The 17 bytes of region information come first, then the flags byte: bit 0 selects MMR and bits
  // 1 and 2 the template, whose adaptive bytes number 8 for template 0 and 2 for the others. With
  // template 0 and 10 coded bytes including FF AC, the length is 17 + 1 + 8 + 10 + 4 = 40.
  imp->position = start + 17 < imp->size ? start + 17 : imp->size;
  int flags = next_byte(imp);
  if (flags < 0) flags = 0;
  if ((flags & 1) == 0) { // arithmetic coding: adaptive template bytes, then FF AC
    int64_t at = (flags & 6) == 0 ? 8 : 2;
    imp->position = imp->position + at < imp->size ? imp->position + at : imp->size;
    // Starting from -1 after the adaptive bytes keeps an FF among them from pairing with a first
    // coded AC.
    int prev = -1;
    for (int b; (b = next_byte(imp)) >= 0; prev = b)
      if (prev == 0xFF && b == 0xAC) break;
  } else { // MMR: two zero bytes
    int prev = -1;
    for (int b; (b = next_byte(imp)) >= 0; prev = b)
      if (prev == 0 && b == 0) break;
  }
  jbig2file_read_u32(imp); // row count
  int64_t length = imp->position - start;
  int64_t remaining = imp->size - start;
  return length < remaining ? length : remaining;
}

int jbig2file_read_segment_header(JBIG2IMPORT* imp) {
  int64_t start = imp->position;
  uint32_t number = jbig2file_read_u32(imp);
  // At the end of the data the number reads as 0xFFFFFFFF, so this test also ends the loop there.
  // The position goes back because in a random access file the segment data begin where the
  // headers stop.
  if (number & 0x80000000u) {
    imp->position = start;
    return 0;
  }
  int flags = next_byte(imp);
  int type = flags < 0 ? 63 : flags & 0x3F;
  int referred = next_byte(imp);
  if (referred < 0) referred = 0xFF;
  int64_t count = referred >> 5;
  // Segments refer to lower numbers, so one byte holds each reference up to number 256; number 300
  // with 3 references skips 6 bytes.
  int64_t width = number <= 256 ? 1 : 2;
  imp->position += count * width;
  bool truncated = flags < 0 || imp->position > imp->size;
  if (imp->position > imp->size) imp->position = imp->size;
  uint32_t page;
  if (flags >= 0 && (flags & 0x40)) {
    if (imp->size - imp->position < 4) truncated = true;
    page = jbig2file_read_u32(imp);
  } else {
    int b = next_byte(imp);
    if (b < 0) truncated = true;
    page = uint32_t(b < 0 ? 0xFF : b);
  }
  // Checked before the read, because 0xFFFFFFFF is both the result of a short read and the real
  // value for an unknown length.
  if (imp->size - imp->position < 4) truncated = true;
  uint32_t length = jbig2file_read_u32(imp);
  int64_t header_length = imp->position - start;
  bool length_ok = length <= limits::kMaxJbig2FileSegmentData ||
                   (length == 0xFFFFFFFFu && type >= 36 && type <= 39);
  // A header that does not fit in the data is refused with the others.
  if (truncated || number >= limits::kMaxJbig2FileSegmentNumber || !length_ok) {
    imp->position = start;
    return 0;
  }
  int64_t data_start = imp->position;
  int64_t data_length = length;
  // In a sequential file the data follow this header and are stepped over here; otherwise the next
  // header follows at once, and the data pointer set below is provisional until jbig2file_parse
  // places it.
  if (imp->file_flags & 1) {
    if (length == 0xFFFFFFFFu) {
      data_length = jbig2file_scan_region_end(imp);
    } else if (data_length > imp->size - data_start) {
      data_length = imp->size - data_start; // cut short: kept with what is there
    }
    imp->position = data_start + data_length;
  } else if (length == 0xFFFFFFFFu) {
    data_length = -1; // measured when the data are placed
  }
  JBIG2IMPORTSEG* seg = jbig2file_segment_at(imp, imp->segment_count);
  seg->header = imp->data.ptr + start;
  seg->header_length = int32_t(header_length);
  seg->data = imp->data.ptr + data_start;
  seg->data_length = int32_t(data_length);
  seg->page = page;
  ++imp->segment_count;
  return type == kEndOfFile ? 0 : 1;
}

int64_t jbig2file_parse(JBIG2IMPORT* imp) {
  imp->position = 0;
  if (imp->size >= 8 && std::memcmp(imp->data.ptr, kFileId, 8) == 0) {
    imp->position = 8;
    imp->file_flags = next_byte(imp);
    if ((imp->file_flags & 2) == 0) jbig2file_read_u32(imp); // number of pages
  } else {
    imp->file_flags = 3;
  }
  while (jbig2file_read_segment_header(imp)) {
  }
  if ((imp->file_flags & 1) == 0) { // random access: the data follow all the headers
    for (int32_t i = 0; i < imp->segment_count; ++i) {
      JBIG2IMPORTSEG* seg = jbig2file_segment_at(imp, i);
      // Data blocks lie in header order: with lengths 19 and 100 the second starts 19 bytes after
      // the first. A block cut short counts as a defect here, which rejects the file, while the
      // sequential branch keeps it.
      seg->data = imp->data.ptr + imp->position;
      int64_t length = seg->data_length;
      if (length < 0) {
        length = jbig2file_scan_region_end(imp);
      } else if (length > imp->size - imp->position) {
        length = imp->size - imp->position;
        ++imp->defects;
      }
      seg->data_length = int32_t(length);
      imp->position = (seg->data - imp->data.ptr) + length;
    }
  }
  imp->end = imp->position;
  return imp->end;
}

void jbig2file_fix_page_info(JBIG2IMPORT* imp) {
  imp->info = IMAGEINFO{};
  int64_t bottom = -1;
  JBIG2IMPORTSEG* page = nullptr;
  for (int32_t i = 0; i < imp->segment_count; ++i) {
    JBIG2IMPORTSEG* seg = jbig2file_segment_at(imp, i);
    // Page 0 marks segments that belong to no single page, so they are looked at along with page
    // 1.
    if (seg->page > 1) continue;
    int type = segment_type(*seg);
    if (type == kPageInformation) {
      // The field is checked whole before it is read (and later patched).
      if (seg->data_length < kPageInfoBytes) {
        ++imp->defects;
        return;
      }
      uint32_t width = be32(seg->data);
      uint32_t height = be32(seg->data + 4);
      if (width > 0x7FFFFFFFu) {
        ++imp->defects;
        return;
      }
      imp->info.width = int32_t(width);
      imp->info.height = int32_t(height); // 0xFFFFFFFF (unknown, striped) reads as -1
      // The file gives pixels per metre; 11811 x 0.0254 is about 300 dpi.
      imp->info.x_resolution = be32(seg->data + 8) * 0.0254;
      imp->info.y_resolution = be32(seg->data + 12) * 0.0254;
      bottom = int32_t(height);
      page = seg;
    } else if (is_region(type) && seg->data_length >= kRegionInfoBytes) {
      // Vertical offset plus height, summed in 64 bits so that two large fields cannot wrap. For
      // an unknown page height, regions at 0 and 128 with heights 128 and 64 give a bottom of 192.
      int64_t reach = int64_t(be32(seg->data + 12)) + be32(seg->data + 4);
      if (reach > bottom) bottom = reach;
    }
  }
  // A page still of unknown height (no region to measure it by), or none at all, is unusable.
  if (!page || bottom > 0x7FFFFFFF || bottom <= 0 || imp->info.width == 0) {
    ++imp->defects;
    return;
  }
  if (bottom != imp->info.height) {
    imp->info.height = int32_t(bottom);
    // The last two bytes of the field describe striping; they are cleared because the height is
    // now fixed and the end-of-stripe segments are left out of the output.
    put_be32(page->data + 4, uint32_t(bottom));
    page->data[17] = 0;
    page->data[18] = 0;
  }
}

void jbig2file_write_segment(JBIG2IMPORT* imp, const JBIG2IMPORTSEG* seg) {
  int type = segment_type(*seg);
  // Segments of later pages, and the end markers the embedded form leaves out; tables,
  // extensions and everything else that regions may refer to stay.
  if (seg->page > 1 || type == kEndOfPage || type == kEndOfStripe || type == kEndOfFile) return;
  uint8_t flags = seg->header[4];
  int32_t page_bytes = (flags & 0x40) ? 4 : 1;
  // What remains after number, flags, page and length is the reference count with the references:
  // an 11-byte header with a one-byte page leaves 1.
  int32_t referred_bytes = seg->header_length - 4 - 1 - page_bytes - 4;
  uint8_t head[5];
  std::memcpy(head, seg->header, 4);
  // The page field is rewritten as a single byte, so the bit announcing four bytes has to go.
  head[4] = uint8_t(flags & ~0x40);
  imp->output->write(head, 5);
  imp->output->write(seg->header + 5, unsigned(referred_bytes));
  uint8_t tail[5];
  tail[0] = 1;
  put_be32(tail + 1, uint32_t(seg->data_length));
  imp->output->write(tail, 5);
  imp->output->write(seg->data, unsigned(seg->data_length));
}

void jbig2file_free(JBIG2IMPORT* imp) {
  dynarray_free(imp->data);
  dynarray_free(imp->segments);
  imp->segment_count = 0;
  if (imp->output) {
    FILTER* out = imp->output;
    imp->output = nullptr;
    filter_release(&out);
  }
}

bool import_jbig2_file(PDFVALUE& stream, IMAGEINFO* info) {
  FilterPtr<> in(open_image_data(stream, 1));
  if (!in) return false;
  JBIG2IMPORT imp;
  struct Freer {
    JBIG2IMPORT* imp;
    ~Freer() { jbig2file_free(imp); }
  } freer{&imp};

  int64_t n = 0;
  for (;;) {
    uint8_t chunk[16384];
    int got = in->read(chunk, sizeof chunk);
    if (got <= 0) break;
    dynarray_at(imp.data, n + got - 1); // LIMITCHECK beyond the array bound
    std::memcpy(imp.data.ptr + n, chunk, size_t(got));
    n += got;
  }
  in.reset();
  imp.size = n;

  jbig2file_parse(&imp);
  if (imp.segment_count == 0) return false;
  jbig2file_fix_page_info(&imp);
  if (imp.defects != 0) return false;

  imp.output = new PDFOSTREAM();
  for (int32_t i = 0; i < imp.segment_count; ++i)
    jbig2file_write_segment(&imp, jbig2file_segment_at(&imp, i));

  Value image(stream);
  resolve_ref(image);
  dict_put(image, N_Length, int_value(int64_t(imp.output->size())));
  PDFDICT* body = image->u.dict;
  STREAMREC* rec = new STREAMREC();
  rec->source = imp.output; // the record owns the embedded data from here on
  // Without this the guard's jbig2file_free would release the output that the record now holds.
  imp.output = nullptr;
  streamrec_free(body->stream);
  body->stream = rec;

  *info = imp.info;
  dict_put(image, N_Width, int_value(imp.info.width));
  dict_put(image, N_Height, int_value(imp.info.height));
  put_name(image, N_ColorSpace, N_DeviceGray);
  dict_put(image, N_BitsPerComponent, int_value(1));
  put_name(image, N_Filter, N_JBIG2Decode);
  return true;
}

} // namespace varnel
