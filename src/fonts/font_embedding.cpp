// Embedding of missing fonts: the request to the host, the file it names, and the font
// dictionary rewritten to the program that was embedded.
#include "fonts/font_embedding.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/file_stream.h"
#include "core/filter.h"
#include "core/host_callbacks.h"
#include "core/limits.h"
#include "core/memstream.h"
#include "core/object_load.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/utf8.h"
#include "core/value_access.h"
#include "fonts/cidtogid_map.h"
#include "fonts/cmap.h"
#include "fonts/cmap_load.h"
#include "fonts/font_lists.h"
#include "fonts/font_loading.h"
#include "fonts/font_record.h"
#include "fonts/font_services.h"
#include "fonts/font_usage.h"
#include "fonts/truetype_reader.h"
#include "fonts/width_repair.h"
#include "pdfa/fix_gate.h"

namespace varnel {

// The record is part of the host interface: its layout is fixed.
static_assert(sizeof(FONTREQUEST) == 224);
// These offsets hold only where pointers take eight bytes: font_kind ends at 4 and the next
// pointer starts at 8, so four bytes of padding lie between them. A field that is added, resized
// or moved stops the build here instead of shifting what the host reads.
static_assert(offsetof(FONTREQUEST, font_kind) == 0);
static_assert(offsetof(FONTREQUEST, cid_registry) == 8);
static_assert(offsetof(FONTREQUEST, cid_registry_len) == 16);
static_assert(offsetof(FONTREQUEST, cid_ordering) == 24);
static_assert(offsetof(FONTREQUEST, cid_ordering_len) == 32);
static_assert(offsetof(FONTREQUEST, cmap_registry) == 40);
static_assert(offsetof(FONTREQUEST, cmap_registry_len) == 48);
static_assert(offsetof(FONTREQUEST, cmap_ordering) == 56);
static_assert(offsetof(FONTREQUEST, cmap_ordering_len) == 64);
static_assert(offsetof(FONTREQUEST, base_font) == 72);
static_assert(offsetof(FONTREQUEST, base_font_len) == 80);
static_assert(offsetof(FONTREQUEST, font_name) == 88);
static_assert(offsetof(FONTREQUEST, font_name_len) == 96);
static_assert(offsetof(FONTREQUEST, font_family) == 104);
static_assert(offsetof(FONTREQUEST, font_family_len) == 112);
static_assert(offsetof(FONTREQUEST, has_descriptor) == 116);
static_assert(offsetof(FONTREQUEST, font_weight) == 120);
static_assert(offsetof(FONTREQUEST, flags) == 124);
static_assert(offsetof(FONTREQUEST, has_flags) == 128);
static_assert(offsetof(FONTREQUEST, stem_v) == 132);
// The next assertion puts reserved1 at 146, which leaves exactly ten bytes for panose; the copy
// from the font descriptor relies on that size.
static_assert(offsetof(FONTREQUEST, panose) == 136);
static_assert(offsetof(FONTREQUEST, reserved1) == 146);
static_assert(offsetof(FONTREQUEST, unicodes) == 152);
static_assert(offsetof(FONTREQUEST, unicode_count) == 160);
static_assert(offsetof(FONTREQUEST, reserved2) == 164);
static_assert(offsetof(FONTREQUEST, widths) == 168);
static_assert(offsetof(FONTREQUEST, width_count) == 176);
static_assert(offsetof(FONTREQUEST, spare_buffer) == 184);
static_assert(offsetof(FONTREQUEST, spare_buffer_size) == 192);
static_assert(offsetof(FONTREQUEST, path_buffer) == 200);
static_assert(offsetof(FONTREQUEST, path_buffer_size) == 208);
static_assert(offsetof(FONTREQUEST, face_index) == 212);
static_assert(offsetof(FONTREQUEST, reserved3) == 216);

namespace {

// Bits 3 and 6 of a font descriptor's Flags, counted from 1. The code that sets one of them clears
// the other, since a font is either symbolic or nonsymbolic.
constexpr int32_t kFlagSymbolic = 4;
constexpr int32_t kFlagNonsymbolic = 32;

// The codes of the 62 widths of a request: 0-9, A-Z, a-z.
constexpr int32_t kWidthRuns[3][2] = {{0x30, 0x39}, {0x41, 0x5A}, {0x61, 0x7A}};
// Has to equal the number of codes in kWidthRuns: 10 digits + 26 capitals + 26 small letters. The
// array filled from those runs has this fixed size, so a longer run would write past its end.
constexpr int32_t kRequestWidths = 62;

// A value resolved on a copy.
Value resolved(const PDFVALUE& v) {
  // Working on a copy leaves the caller's value as it was, so a reference stored in a dictionary
  // is not replaced by the object it points to.
  Value r(v);
  resolve_ref(r);
  return r;
}

Value entry(const PDFVALUE& dict, BUILTIN_NAME key) { return resolved(dict_get(dict, key)); }

// Compares the id of the name and not its text; a value of another type or a name without data
// gives false.
bool is_name_of(const PDFVALUE& v, BUILTIN_NAME id) {
  return v.type == PDF_NAME && v.u.name && v.u.name->id == int32_t(id);
}

// A request text from a name (its text) or a string (its bytes); the value must stay alive
// through the call.
void request_text(const PDFVALUE& v, const char*& text, int32_t& length) {
  // The pointer is borrowed from the value and nothing is copied. The result is either a null
  // pointer with length 0 or a non-null pointer with a positive length, so an empty name and an
  // entry of another type look the same to the host.
  text = nullptr;
  length = 0;
  if (v.type == PDF_NAME && v.u.name && v.u.name->text) {
    length = int32_t(std::strlen(v.u.name->text));
    if (length > 0) text = v.u.name->text;
  } else if (v.type == PDF_STRING && v.u.string && v.u.string->length > 0) {
    text = reinterpret_cast<const char*>(v.u.string->data);
    length = v.u.string->length;
  }
  if (length == 0) text = nullptr;
}

// An integer entry as the request reads it: a real rounded by floor(x + 0.5), else 0.
int32_t request_int(const PDFVALUE& v) {
  int32_t out = 0;
  return value_as_int(v, out) ? out : 0;
}

int32_t flags_of(const PDFVALUE& descriptor) {
  int32_t flags = 0;
  // A missing or unusable Flags entry reads as 0, that is, neither symbolic nor nonsymbolic.
  return value_as_int(dict_get(descriptor, N_Flags), flags) ? flags : 0;
}

// A width of the request: an undeclared one (a sentinel or nothing usable) is 0, others are
// clamped to 16 bits.
int16_t request_width(const FONTINFO& fi, int32_t code) {
  int32_t w = 0;
  try {
    w = glyph_width(fi, code);
  } catch (const VarnelError&) {
    // A font whose width lookup throws still gets its request; only this one code is reported as
    // 0.
    w = 0;
  }
  // The sentinels are tested before the clamping, which could otherwise turn one into an
  // ordinary-looking width. A declared width of 40000 leaves here as 32767.
  if (w == kNoWidth || w == kShownWithoutWidth) return 0;
  if (w > 0x7FFF) return 0x7FFF;
  if (w < -0x8000) return -0x8000;
  return int16_t(w);
}

// The file's bytes after the first two, at most the font program limit; false when it is
// larger.
bool read_rest(FILTER& in, PDFOSTREAM& data) {
  uint8_t buffer[8192];
  for (;;) {
    const int n = in.read(buffer, int(sizeof buffer));
    if (n <= 0) return true;
    // Tested before the write, so the buffer never grows past the limit. The two leading bytes the
    // caller has already stored count towards it.
    if (int64_t(data.size()) + n > limits::kMaxFontProgramBytes) return false;
    data.write(buffer, unsigned(n));
  }
}

// Each byte is widened to unsigned before its shift, so a first byte of 0x80 or more does not run
// into the sign bit of an int.
uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Moves the chosen face's table directory of a collection to the start of the data; table
// offsets of a collection count from the start of the file, so the data then reads as that
// face's font.
void select_collection_face(PDFOSTREAM& data, int32_t face) {
  uint8_t* p = const_cast<uint8_t*>(data.data());
  const size_t size = data.size();
  // A collection header has a tag, a version and the face count, 12 bytes in all; the directory
  // offsets follow, four bytes for each face.
  if (size < 12) return;
  const uint32_t faces = be32(p + 8);
  // A face the collection does not have falls back to the first one. That includes the -1 the
  // request starts with, when the host leaves the index alone.
  if (face < 0 || uint32_t(face) >= faces) face = 0;
  // Face 2 has its offset at byte 12 + 4 * 2 = 20. The sum is 64 bits wide, so a huge face count
  // cannot wrap it round past the size test below.
  const uint64_t slot = 12 + 4 * uint64_t(face);
  if (slot + 4 > size) return;
  const uint64_t offset = be32(p + slot);
  if (offset + 6 > size) return;
  // The table count is the 16-bit number at byte 4 of the face's directory, which has a 12-byte
  // header and 16 bytes for each table: 20 tables make 12 + 320 = 332 bytes. The bound of 4096
  // below admits up to 255 tables, 4092 bytes.
  const uint64_t length = 12 + 16 * uint64_t(uint32_t(p[offset + 4]) << 8 | p[offset + 5]);
  if (offset >= 20 && length < 4096 && offset + length <= size)
    std::memmove(p, p + offset, size_t(length));
}

// The little-endian 32-bit length of a PFB segment.
int64_t pfb_length(FILTER& in) {
  // Collected in 64 bits so that a length with its top bit set stays positive and -1 remains free
  // to mean that the file ended. The bytes 10 02 00 00 give 0x210 = 528.
  int64_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const int b = in.getc();
    if (b < 0) return -1;
    v |= int64_t(b) << (8 * i);
  }
  return v;
}

// Copies count bytes of a PFB segment; false at the end of the file.
bool copy_segment(FILTER& in, PDFOSTREAM& data, int64_t count) {
  // The -1 of pfb_length is refused here, so callers need not test the length themselves. As data
  // already holds the earlier segment, the limit applies to the sum of both.
  if (count < 0 || int64_t(data.size()) + count > limits::kMaxFontProgramBytes) return false;
  uint8_t buffer[8192];
  while (count > 0) {
    // Never asks for more than is left of the segment, so the reader stops exactly at the marker
    // of the next one.
    const int want = int(std::min<int64_t>(count, int64_t(sizeof buffer)));
    const int n = in.read(buffer, want);
    if (n > 0) data.write(buffer, unsigned(n));
    // A short read counts as the end of the file. The bytes that did arrive are already in data,
    // so after false the caller has to discard the whole buffer.
    if (n < want) return false;
    count -= n;
  }
  return true;
}

// Whether the stream decodes to exactly the size bytes at data.
bool decodes_to(const PDFVALUE& stream, const uint8_t* data, size_t size) {
  // Compares block by block and stops at the first difference, without holding the decoded program
  // in memory. at never exceeds size, so size - at cannot wrap; a stream longer than the data
  // fails inside the loop and a shorter one at the final test.
  Value s(stream);
  FilterPtr<> in(open_stream(s, 1));
  uint8_t buffer[8192];
  size_t at = 0;
  for (int n; (n = in->read(buffer, int(sizeof buffer))) > 0; at += size_t(n))
    if (size_t(n) > size - at || std::memcmp(buffer, data + at, size_t(n)) != 0) return false;
  return at == size;
}

// The descriptor of the font, made when it has none that is a dictionary. One the input
// gives without its required metrics gets those of the default descriptor: the program
// embedded into it makes it a descriptor of an embedded font.
Value descriptor_of(PDFDOC& doc, const PDFVALUE& font) {
  // fd keeps the entry as the font stores it, possibly a reference, and that is what is returned;
  // the metrics are filled in through the resolved copy d.
  Value fd = dict_get(font, N_FontDescriptor);
  if (resolved_type(fd) != PDF_DICT) return build_font_descriptor(doc, font);
  Value d(fd);
  resolve_ref(d);
  put_default_metrics(d, font);
  return fd;
}

bool is_cid_font(const PDFVALUE& font) {
  Value subtype = entry(font, N_Subtype);
  return is_name_of(subtype, N_CIDFontType0) || is_name_of(subtype, N_CIDFontType2);
}

// Rewrites the widths of the font from its new program's usage record, which the loader just
// made the current one.
void rewrite_widths(PDFDOC& doc, const PDFVALUE& font, bool cid) {
  // Must run after load_truetype_program or load_type1_program for the same font: the widths come
  // from doc.fonts.current_usage, which another font's load would replace. With no current record,
  // the writers get a null width map.
  const FONTUSAGE* usage = find_fontusage(doc.fonts, font);
  const CODEMAP* widths = doc.fonts.current_usage ? &doc.fonts.current_usage->widths : nullptr;
  if (cid)
    write_cid_widths(font, usage, widths);
  else
    write_widths(font, usage, widths);
}

void embed_truetype_file(PDFDOC& doc, const PDFVALUE& font, std::unique_ptr<PDFOSTREAM> data,
                         const PDFVALUE& top_font) {
  Value dict;
  new_dict_value(dict, 2);
  // Length1 is the size of the program before compression, so it is read here, before the buffer
  // is handed over.
  dict_put(dict, N_Length1, int_value(int64_t(data->size())));
  // release() gives the buffer away and leaves data null; from here on the program can be read
  // only through the stream in file.
  Value file = reuse_embedded_font(doc, dict, data.release());

  Value fd = descriptor_of(doc, font);
  const int32_t flags = flags_of(fd);
  // Fetched before Subtype is rewritten below, because the choice of flags depends on what the
  // font was before it got a TrueType program.
  Value subtype = entry(font, N_Subtype);
  Value base = entry(font, N_BaseFont);
  // A Type 1 font without the nonsymbolic bit gets it and loses the symbolic one, other bits
  // staying as they are: 6 becomes (6 & ~4) | 32 = 34. A descriptor just built by default has
  // flags 32 and does not enter this branch.
  if (!(flags & kFlagNonsymbolic) &&
      (is_name_of(subtype, N_Type1) || is_name_of(subtype, N_Type1C) ||
       is_name_of(subtype, N_MMType1)))
    dict_put(fd, N_Flags, int_value((flags & ~kFlagSymbolic) | kFlagNonsymbolic));
  else if (is_name_of(base, N_Symbol) || is_name_of(base, N_ZapfDingbats))
    dict_put(fd, N_Flags, int_value((flags & ~kFlagNonsymbolic) | kFlagSymbolic));
  // The other two program entries go, so that the descriptor names just one font program, of the
  // kind now embedded.
  dict_remove(fd, N_FontFile);
  dict_remove(fd, N_FontFile3);
  dict_put(fd, N_FontFile2, file);

  const bool cid = is_cid_font(font);
  if (cid) {
    // The Encoding belongs to the Type0 font and not to its descendant, hence top_font. Without a
    // loadable CMap the writing mode passed on is 0, horizontal.
    Value encoding = dict_get(top_font, N_Encoding);
    const CMAP* cmap = load_cmap(doc, doc.fonts.cmaps, encoding, 1);
    Value program(file);
    FilterPtr<> in(open_stream(program, 1));
    build_cidtogidmap(doc, *in, font, cmap ? cmap->wmode : 0, top_font);
  }
  Value name = load_truetype_program(doc, file, font, PROGRAMKEYS{});
  Value target(font);
  dict_put_name(target, N_Subtype, cid ? N_CIDFontType2 : N_TrueType);
  rewrite_widths(doc, font, cid);
  // The program's own name replaces the old one only when it is valid UTF-8. BaseFont and FontName
  // change together, so that the font and its descriptor agree on the name; otherwise both stay as
  // they were.
  if (name.type() == PDF_NAME && name->u.name && name->u.name->text &&
      is_valid_utf8(name->u.name->text)) {
    dict_put(target, N_BaseFont, name);
    dict_put(fd, N_FontName, name);
  }
}

void embed_type1_file(PDFDOC& doc, const PDFVALUE& font, std::unique_ptr<PDFOSTREAM> data,
                      int64_t length1, int64_t length2) {
  Value dict;
  new_dict_value(dict, 3);
  dict_put(dict, N_Length1, int_value(length1));
  dict_put(dict, N_Length2, int_value(length2));
  // The reader stops after the binary segment, so the trailer of zeros is not in the stream; a
  // Length3 of 0 states that it is absent.
  dict_put(dict, N_Length3, int_value(0));
  Value file = reuse_embedded_font(doc, dict, data.release());
  Value fd = descriptor_of(doc, font);
  dict_remove(fd, N_FontFile2);
  dict_remove(fd, N_FontFile3);
  dict_put(fd, N_FontFile, file);
  // Makes the usage record of the new program the current one, which rewrite_widths needs below.
  // Unlike the TrueType path, this one leaves BaseFont and FontName alone.
  load_type1_program(doc, file, font, PROGRAMKEYS{});
  const bool cid = is_cid_font(font);
  Value target(font);
  dict_put_name(target, N_Subtype, cid ? N_CIDFontType0 : N_Type1);
  rewrite_widths(doc, font, cid);
}

} // namespace

std::vector<uint16_t> collect_tounicode_values(PDFDOC& doc, const PDFVALUE& top_font) {
  std::vector<uint16_t> out;
  Value tounicode = dict_get(top_font, N_ToUnicode);
  if (resolved_type(tounicode) != PDF_DICT) return out;
  const CMAP* cmap = nullptr;
  try {
    cmap = load_cmap(doc, doc.fonts.tounicode_maps, tounicode, 0);
  } catch (const VarnelError&) {
    cmap = nullptr;
  }
  // A missing, unloadable or empty CMap is no error: the request then carries no Unicode values.
  if (!cmap || !cmap->codes.slots.ptr) return out;
  const CODEMAP& map = cmap->codes;
  const bool trace = debug_bit(0x80);
  // One bit for each 16-bit value, 8192 bytes in all. Several codes may map to the same character,
  // and the bit keeps it from being counted twice: 0x41 is bit 1 of byte 8.
  std::vector<uint8_t> seen(0x10000 / 8);
  int32_t count = 0;
  for (int32_t code = 0; code < 0xFFFF; ++code) {
    if (code >= 256 && (code & 0xFF) == 0) {
      // Slot 256 + n stands for the codes whose high byte is n, and a zero there means that none
      // of them is mapped. For code 0x0300 the slot is 259; if it is empty, code moves to 0x03FF
      // and the loop's increment takes it to 0x0400.
      const uint32_t page = 256 + uint32_t(code >> 8);
      if (page >= map.slots.cap || map.slots.ptr[page] == 0) {
        code += 255;
        continue;
      }
    }
    const int32_t value = codemap_get(&map, code);
    // Drops unmapped codes and values that do not fit a single 16-bit unit, as the request holds
    // its characters in 16 bits.
    if (value < 0 || value >= 0x10000) continue;
    if (!(seen[value >> 3] & (1 << (value & 7)))) {
      seen[value >> 3] |= uint8_t(1 << (value & 7));
      ++count;
    }
    if (trace) debug_print("U: %04X -> %04X\n", code, value);
  }
  if (trace) debug_print("nmaps: %d\n", count);
  out.reserve(size_t(count));
  // Reading the bits from low to high gives the ascending order without a sort, and count has
  // already fixed the size of the result.
  for (int32_t v = 0; v < 0x10000; ++v)
    if (seen[v >> 3] & (1 << (v & 7))) out.push_back(uint16_t(v));
  return out;
}

void put_default_metrics(PDFVALUE& fd, const PDFVALUE& font) {
  // Only entries that are absent or null are filled, so metrics the input declares survive, and a
  // second call on the same descriptor does not replace what the first one put in.
  auto missing = [&](BUILTIN_NAME key) { return dict_get(fd, key).type() == PDF_NULL; };
  if (missing(N_Type)) dict_put_name(fd, N_Type, N_FontDescriptor);
  if (missing(N_FontName)) dict_put(fd, N_FontName, dict_get(font, N_BaseFont));
  if (missing(N_Flags)) dict_put(fd, N_Flags, int_value(kFlagNonsymbolic));
  if (missing(N_FontBBox)) {
    Value box;
    PDFARRAY* a = new_array_value(box, 4);
    for (int i = 0; i < 4; ++i)
      a->elems[i] = int_value(0);
    dict_put(fd, N_FontBBox, box);
  }
  if (missing(N_ItalicAngle)) dict_put(fd, N_ItalicAngle, int_value(0));
  if (missing(N_Ascent)) dict_put(fd, N_Ascent, int_value(905));
  if (missing(N_Descent)) dict_put(fd, N_Descent, int_value(-210));
  if (missing(N_CapHeight)) dict_put(fd, N_CapHeight, int_value(728));
  // StemV is a required entry of every descriptor; 80 is the usual figure for a regular face.
  if (missing(N_StemV)) dict_put(fd, N_StemV, int_value(80));
}

Value build_font_descriptor(PDFDOC& doc, const PDFVALUE& font) {
  Value fd;
  // Room for the nine entries put_default_metrics adds to an empty dictionary.
  new_dict_value(fd, 9);
  put_default_metrics(fd, font);
  // The descriptor becomes an object of its own and the font gets a reference to it, so the
  // caller's later changes to the descriptor are to be made through the returned reference.
  Value ref = add_new_object(doc, fd);
  Value target(font);
  dict_put(target, N_FontDescriptor, ref);
  return ref;
}

Value reuse_embedded_font(PDFDOC& doc, PDFVALUE& dict, PDFOSTREAM* data) {
  // Compression is deterministic: a program stored before from the same bytes is the one to
  // share, found by comparing the bytes before compression (those of the same size only), so
  // the new ones are compressed only when they are new.
  std::unique_ptr<PDFOSTREAM> owned(data);
  // The size before compression is kept as the key, since after flate_compress_stream takes the
  // buffer it can no longer be asked for.
  const int64_t size = int64_t(data->size());
  FONTSTATE& fonts = doc.fonts;
  // The two arrays run in parallel: entry i of reused_font_sizes is the uncompressed size of the
  // program in reused_fonts. Testing the size first spares decoding each stored program.
  for (int32_t i = 0; i < fonts.reused_font_count && uint32_t(i) < fonts.reused_fonts.cap &&
                      uint32_t(i) < fonts.reused_font_sizes.cap;
       ++i) {
    const PDFVALUE& old = fonts.reused_fonts.ptr[i];
    if (fonts.reused_font_sizes.ptr[i] == size && resolved_type(old) == PDF_DICT &&
        decodes_to(old, data->data(), data->size()))
      return Value(old);
  }
  flate_compress_stream(dict, owned.release(), 0);
  Value ref = add_new_object(doc, dict);
  // Both arrays are filled at the same index before the count moves on, which keeps them in step
  // for the search above.
  copy_value(dynarray_at(fonts.reused_fonts, fonts.reused_font_count), ref);
  dynarray_at(fonts.reused_font_sizes, fonts.reused_font_count) = size;
  ++fonts.reused_font_count;
  return ref;
}

void embed_font_file(PDFDOC& doc, const PDFVALUE& font, const char* path, int32_t face_index,
                     const PDFVALUE& top_font) {
  FilterPtr<> in(filter_open_read(path));
  if (!in) {
    report_check_msg(doc, kMsgFixable, kMsgFontFileNotOpened, path);
    return;
  }
  // The two bytes are consumed in telling the kind. A TrueType file or collection needs them back
  // at the front of its data, while in a PFB they are the marker of the first segment and do not
  // belong to the program.
  const int b0 = in->getc(), b1 = in->getc();
  auto data = std::make_unique<PDFOSTREAM>();
  if ((b0 == 0x00 && b1 == 0x01) || (b0 == 0x74 && b1 == 0x74)) {
    const uint8_t head[2] = {uint8_t(b0), uint8_t(b1)};
    data->write(head, 2);
    if (!read_rest(*in, *data)) {
      debug_print("Font file %s too large, not inserted\n", path);
      return;
    }
    in.reset();
    if (b0 == 0x74) select_collection_face(*data, face_index);
    // The directory is read from a copy of the bytes, so data stays whole and can be moved into
    // the embedding step. This comes after the face is selected, as a collection's own header is
    // not a table directory.
    TTSTREAM ts;
    ts.program.assign(data->data(), data->data() + data->size());
    read_tt_directory(ts);
    // Stays -1 when the font has no OS/2 table; no restriction is then known and the font is
    // embedded.
    int32_t fs_type = -1;
    if (ts.os2 > 0) {
      tt_seek(ts, ts.os2 + 8);
      fs_type = tt_u16(ts);
    }
    if (debug_bit(0x80)) log_info(doc.log, "fsType: %d", fs_type);
    // Only the low four bits count, and they must be exactly 2, the restricted licence value of
    // fsType: 0x0002 and 0x0102 are refused, while 0x0008 is accepted. The font dictionary has not
    // been touched at this point.
    if (fs_type >= 0 && (fs_type & 0xF) == 2) {
      const std::string name = font_entry_text(font, N_BaseFont);
      report_object_msg(doc, font, kMsgError, kMsgRestrictedLicence, name.c_str());
      return;
    }
    embed_truetype_file(doc, font, std::move(data), top_font);
  } else if (b0 == 0x80 && b1 == 0x01) {
    // The marker's two bytes are already consumed, so the length of the first segment, the
    // clear-text part, comes next.
    const int64_t length1 = pfb_length(*in);
    if (!copy_segment(*in, *data, length1)) {
      debug_print("PFB: file %s ends in its first segment, not inserted\n", path);
      return;
    }
    const int m = in->getc();
    // An unexpected marker or segment type is only logged; what decides is whether the length that
    // follows can be read and that many bytes copied.
    if (m != 0x80) debug_print("PFB: expected 80, found: %02X\n", unsigned(m) & 0xFF);
    const int t = in->getc();
    if (t != 2) debug_print("PFB: expected 02, found: %02X\n", unsigned(t) & 0xFF);
    const int64_t length2 = pfb_length(*in);
    if (!copy_segment(*in, *data, length2)) {
      debug_print("PFB: file %s ends in its binary segment, not inserted\n", path);
      return;
    }
    in.reset();
    embed_type1_file(doc, font, std::move(data), length1, length2);
  } else if (b0 == 0x4F && b1 == 0x54) {
    debug_print("OpenType not inserted\n");
  } else {
    // Prints the bytes with the second one first: a file starting with 25 21 shows as 2125, and an
    // empty file as FFFF because both reads gave -1.
    debug_print("Unknown font type %04X not inserted\n", unsigned((b0 & 0xFF) + 256 * (b1 & 0xFF)));
  }
}

void find_substitute_font(PDFDOC& doc, const PDFVALUE& font, const PDFVALUE& top_font) {
  FONTREQUEST req;
  // Whatever is not filled in below reaches the host as zero or null, such as the CMap texts of a
  // font whose Encoding is no dictionary.
  std::memset(&req, 0, sizeof req);
  Value subtype = entry(font, N_Subtype);
  Value fd = entry(font, N_FontDescriptor);
  Value top_subtype = entry(top_font, N_Subtype);
  // The values whose texts the request points at, alive through the call.
  Value texts[7];
  if (is_name_of(top_subtype, N_Type0)) {
    // For a Type0 font the kind is taken from the descendant; one that is not CIDFontType0 counts
    // as 7.
    req.font_kind = is_name_of(subtype, N_CIDFontType0) ? 6 : 7;
    Value info = entry(font, N_CIDSystemInfo);
    texts[0] = entry(info, N_Registry);
    texts[1] = entry(info, N_Ordering);
    request_text(texts[0], req.cid_registry, req.cid_registry_len);
    request_text(texts[1], req.cid_ordering, req.cid_ordering_len);
    Value encoding = entry(top_font, N_Encoding);
    if (encoding.type() == PDF_DICT) {
      Value cmap_info = entry(encoding, N_CIDSystemInfo);
      texts[2] = entry(cmap_info, N_Registry);
      texts[3] = entry(cmap_info, N_Ordering);
      request_text(texts[2], req.cmap_registry, req.cmap_registry_len);
      request_text(texts[3], req.cmap_ordering, req.cmap_ordering_len);
    }
  } else {
    // Type 1, MMType1 and whatever else is neither TrueType nor Type3 share the kind 2.
    req.font_kind = is_name_of(subtype, N_TrueType) ? 5 : is_name_of(subtype, N_Type3) ? 4 : 2;
  }
  texts[4] = entry(font, N_BaseFont);
  texts[5] = entry(fd, N_FontName);
  texts[6] = entry(fd, N_FontFamily);
  request_text(texts[4], req.base_font, req.base_font_len);
  request_text(texts[5], req.font_name, req.font_name_len);
  request_text(texts[6], req.font_family, req.font_family_len);
  req.has_descriptor = fd.type() == PDF_DICT;
  req.font_weight = request_int(entry(fd, N_FontWeight));
  Value flags = entry(fd, N_Flags);
  req.flags = request_int(flags);
  // Lets the host tell a declared Flags of 0 from a missing one, as req.flags is 0 in both cases.
  req.has_flags = flags.type() == PDF_INTEGER;
  req.stem_v = request_int(entry(fd, N_StemV));
  Value panose = entry(entry(fd, N_Style), N_Panose);
  // The Panose string of a Style dictionary starts with two bytes of family class; the ten PANOSE
  // digits follow them, so a string shorter than 12 bytes is ignored.
  if (panose.type() == PDF_STRING && panose->u.string->length >= 12)
    std::memcpy(req.panose, panose->u.string->data + 2, sizeof req.panose);

  // The request points into this vector, so it must neither change nor go away before the host has
  // returned.
  std::vector<uint16_t> unicodes = collect_tounicode_values(doc, top_font);
  req.unicodes = unicodes.empty() ? nullptr : unicodes.data();
  req.unicode_count = int32_t(unicodes.size());

  int16_t widths[kRequestWidths];
  {
    Value copy(font);
    FontRecord record(doc, copy);
    int32_t i = 0;
    for (const auto& run : kWidthRuns)
      for (int32_t code = run[0]; code <= run[1]; ++code)
        widths[i++] = request_width(record.get(), code);
  }
  req.widths = widths;
  req.width_count = kRequestWidths;

  FONTSTATE& fonts = doc.fonts;
  // Both buffers belong to the document and are used again for each font. Emptying them keeps the
  // path found for the previous font from being taken for this one when the host writes nothing.
  fonts.substitute_name[0] = 0;
  fonts.substitute_path[0] = 0;
  req.spare_buffer = fonts.substitute_name;
  req.spare_buffer_size = kFontSubstitutionTextSize;
  req.path_buffer = fonts.substitute_path;
  req.path_buffer_size = kFontSubstitutionTextSize;
  req.face_index = -1;
  host_callbacks().locate_font_file(&req);
  unicodes.clear();
  // A host that filled the buffer to its end gave no usable path.
  fonts.substitute_path[kFontSubstitutionTextSize - 1] = 0;

  const std::string base = font_entry_text(font, N_BaseFont);
  if (!fonts.substitute_path[0]) {
    debug_print("!!! NO SUBSTITUTE FONT for %s !!!\n", base.c_str());
    return;
  }
  // Copied out of the shared buffer, so the path stays the same whatever happens to that buffer
  // while the file is embedded.
  const std::string path = fonts.substitute_path;
  debug_print("Found fontfile %s for %s\n", path.c_str(), base.c_str());
  embed_font_file(doc, font, path.c_str(), req.face_index, top_font);
  if (is_name_of(top_subtype, N_Type0)) {
    Value top(top_font);
    // Embedding may have renamed the descendant, and the Type0 font takes over its BaseFont. When
    // nothing was embedded, this carries over the name the descendant already had.
    dict_put(top, N_BaseFont, dict_get(font, N_BaseFont));
  }
}

void embed_missing_fonts(PDFDOC& doc) {
  FONTSTATE& fonts = doc.fonts;
  for (int32_t i = 0; i < fonts.embed_count && uint32_t(i) < fonts.fonts_to_embed.cap; ++i) {
    Value top(fonts.fonts_to_embed.ptr[i]);
    Value font(top);
    // The program and its descriptor belong to the descendant of a Type0 font, whereas Encoding
    // and ToUnicode are found on the Type0 font itself; that is why both are passed on.
    if (is_name_of(entry(top, N_Subtype), N_Type0)) font = first_descendant(top);
    if (resolved_type(font) != PDF_DICT) continue; // nothing to give a program to
    debug_print("Font to embed: %s (%s)\n", font_entry_text(font, N_BaseFont).c_str(),
                font_entry_text(font, N_Subtype).c_str());
    find_substitute_font(doc, font, top);
  }
  // The list owns its values, so each is released before the count drops to 0; a further call then
  // finds nothing to do.
  for (int32_t i = 0; i < fonts.embed_count && uint32_t(i) < fonts.fonts_to_embed.cap; ++i)
    release_value(fonts.fonts_to_embed.ptr[i]);
  fonts.embed_count = 0;
}

} // namespace varnel
