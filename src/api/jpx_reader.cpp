/*
 * Finds the size and colour space of a JPEG 2000 image by reading forward through its raw data
 * once, without decoding any pixels. The first bytes decide between a bare code stream, whose size
 * fields sit at fixed places, and a JP2 file, whose boxes are walked until the code stream box.
 * Colour boxes choose a device space, and a usable palette replaces it by an indexed one. The
 * dictionary is written only at the end.
 */
#include "api/jpx_reader.h"

#include <utility>

#include "api/image_readers.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/dynarray.h"
#include "core/lexer.h"
#include "core/names.h"
#include "core/opstack.h"
#include "core/parser.h"
#include "core/resolve.h"

namespace varnel {

namespace {

// Big-endian reads through the stream with the number of bytes consumed.
struct BoxReader {
  FILTER* in;
  int64_t pos = 0;
  bool ended = false;

  // Past the end every read yields 0 and sets ended, so callers can read a group of fields and
  // test once afterwards.
  int byte() {
    int b = in->getc();
    if (b < 0) {
      ended = true;
      return 0;
    }
    ++pos;
    return b;
  }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v = v << 8 | uint32_t(byte());
    return v;
  }
  uint32_t u16() {
    // Two statements, because the operands of | have no fixed order of evaluation and the high
    // byte must be read first.
    uint32_t v = uint32_t(byte()) << 8;
    return v | uint32_t(byte());
  }
  uint64_t value(int nbytes) {
    uint64_t v = 0;
    for (int i = 0; i < nbytes; ++i)
      v = v << 8 | uint64_t(byte());
    return v;
  }
  void skip_to(int64_t target) {
    uint8_t scratch[4096];
    while (pos < target && !ended) {
      int64_t want = target - pos;
      int n = in->read(scratch, int(want < int64_t(sizeof scratch) ? want : sizeof scratch));
      pos += n;
      if (n <= 0) ended = true;
    }
  }
};

constexpr uint32_t box_type(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 |
         uint32_t(uint8_t(t[2])) << 8 | uint32_t(uint8_t(t[3]));
}

// A value beyond the signed range becomes 0, which read_image_file refuses.
int32_t dimension(uint32_t v) { return v > 0x7FFFFFFFu ? 0 : int32_t(v); }

// Reads a palette box after its header. Builds [/Indexed base hival lookup] into space when the
// palette has at most 4 columns and 256 entries.
void read_palette(PDFDOC& doc, BoxReader& r, Value& space) {
  uint32_t entries = r.u16();
  uint32_t columns = uint32_t(r.byte());
  bool trace = debug_bit(0x40);
  if (trace) debug_print("    Palette NE=%d,  NPC=%d", int(entries), int(columns));
  int depth[16] = {};
  for (uint32_t c = 0; c < columns; ++c) {
    int d = r.byte() + 1;
    if (trace) debug_print(", B%d=%d", int(c), d);
    // The column count can reach 255, so the bound protects the array; palettes that wide are
    // turned down below.
    if (c < 16) depth[c] = d;
  }
  if (trace) debug_print("\n");
  // Returning with space untouched leaves it a name, which tells the caller to ignore this
  // palette.
  if (columns > 4 || entries > 256 || entries == 0 || columns == 0 || r.ended) return;

  doc.string_length = 0;
  for (uint32_t e = 0; e < entries; ++e) {
    if (trace) debug_print("      C%02X:", int(e));
    for (uint32_t c = 0; c < columns; ++c) {
      // Deeper columns span (depth + 7) / 8 bytes; the low eight bits are kept.
      uint64_t v = r.value((depth[c] + 7) / 8);
      if (trace) debug_print(" %02X", unsigned(v & 0xFF));
      dynarray_grow_byte(doc.string_buffer, doc.string_length) = uint8_t(v);
      ++doc.string_length;
    }
    if (trace) debug_print("\n");
  }
  OpstackGuard guard;
  int32_t depth_at_entry = opp;
  // The array is built on the operand stack from the mark up: /Indexed, the base, the highest
  // index (255 for 256 entries) and the lookup string taken from the document's buffer.
  opstack_push(mark_value(true));
  opstack_push_name(builtin_name(N_Indexed));
  opstack_push(space);
  opstack_push(int_value(int64_t(entries) - 1));
  push_string_token(doc);
  build_array();
  opstack_pop_into(space);
  opstack_pop_to(depth_at_entry);
}

} // namespace

bool read_jpx_header(PDFDOC& doc, PDFVALUE& stream, IMAGEINFO* info) {
  FilterPtr<> in(open_image_data(stream, 0));
  if (!in) return false;
  BoxReader r{in.get()};
  // In a code stream these first four bytes are two markers, not a box length; the next four, read
  // as the type, are then the fields that stand ahead of the width.
  uint64_t length = r.u32();
  uint32_t type = r.u32();
  if (length == 1) length = r.value(8) & 0xFFFFFFFFu;

  IMAGEINFO got = *info;
  got.bits_per_component = 8;
  got.x_resolution = got.y_resolution = 300;
  BUILTIN_NAME device = N_DeviceRGB;
  Value space; // an /Indexed array once a palette has been read

  if (length == 0xFF4FFF51u) { // start of code stream, then SIZ
    got.width = dimension(r.u32());
    got.height = dimension(r.u32());
    // Skips six four-byte fields, the image offset and the tile size and offset, to reach the
    // component count.
    r.skip_to(r.pos + 24);
    uint32_t components = r.u16();
    got.components = int32_t(components);
    if (components == 1)
      device = N_DeviceGray;
    else if (components == 4)
      device = N_DeviceCMYK;
  } else {
    if (type != box_type("jP  ") || r.u32() != 0x0D0A870Au || r.ended) return false;
    // The signature box starts at 0, so its length is also where the next box begins.
    int64_t box_end = int64_t(length);
    for (;;) {
      r.skip_to(box_end);
      if (r.ended) break;
      int64_t start = r.pos;
      uint64_t lbox = r.u32();
      uint32_t tbox = r.u32();
      if (lbox == 1) lbox = r.value(8) & 0xFFFFFFFFu;
      if (r.ended) break;
      box_end = start + int64_t(lbox);
      if (tbox == box_type("jp2c")) break;
      if (tbox == box_type("jp2h")) {
        box_end = r.pos; // its content is read as further boxes
        continue;
      }
      if (tbox == box_type("ihdr")) {
        got.height = dimension(r.u32());
        got.width = dimension(r.u32());
        got.components = int32_t(r.u16());
      } else if (tbox == box_type("colr")) {
        int method = r.byte();
        r.byte(); // precedence
        r.byte(); // approximation
        if (method == 1) {
          uint32_t cs = r.u32();
          if (cs == 0 || cs == 15 || cs == 17)
            device = N_DeviceGray;
          else if (cs == 12)
            device = N_DeviceCMYK;
        }
      } else if (tbox == box_type("pclr")) {
        Value indexed;
        set_name_value(indexed, builtin_name(device));
        read_palette(doc, r, indexed);
        if (indexed.type() == PDF_ARRAY) space = std::move(indexed);
      }
      // A length too small for what was read, 0 included, gives no valid place for the next box,
      // so the walk stops with the values found so far.
      if (box_end < r.pos || r.ended) break;
    }
  }

  Value image(stream);
  resolve_ref(image);
  if (space.type() == PDF_NULL) set_name_value(space, builtin_name(device));
  dict_put(image, N_Width, int_value(got.width));
  dict_put(image, N_Height, int_value(got.height));
  dict_put(image, N_ColorSpace, space);
  dict_put(image, N_BitsPerComponent, int_value(8));
  put_name(image, N_Filter, N_JPXDecode);
  *info = got;
  return true;
}

} // namespace varnel
