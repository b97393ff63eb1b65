#include "image/dct_codec.h"

// clang-format off
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
// clang-format on

#include "core/alloc.h"
#include "core/checked.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/errors.h"
#include "core/limits.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/value_access.h"

namespace varnel {

namespace {

constexpr size_t kSourceBufferSize = 16384;
constexpr size_t kDestinationBufferSize = 16384;

// libjpeg's error manager followed by the jump back into the filter.
struct DCTERRORMGR {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

// The destination manager, allocated in libjpeg's permanent pool.
struct DCTDESTMGR {
  jpeg_destination_mgr pub;
  JOCTET buffer[kDestinationBufferSize];
  FILTER* target;
  int64_t written;  // bytes handed to the target
  int pending_code; // return code the target threw during a libjpeg call, 0 for none
};

// The source manager, allocated in libjpeg's permanent pool.
struct DCTSOURCEMGR {
  jpeg_source_mgr pub;
  JOCTET buffer[kSourceBufferSize];
  FILTER* source;
  int pending_code; // return code the source threw during a libjpeg call, 0 for none
};

} // namespace

struct DCTDECOMPRESSOR {
  jpeg_decompress_struct cinfo;
  DCTERRORMGR err;
  DCTSOURCEMGR* src; // null until the header is first read
};

struct DCTCOMPRESSOR {
  jpeg_compress_struct cinfo;
  DCTERRORMGR err;
  DCTDESTMGR* dest; // null until the destination is installed
};

namespace {

void dct_output_message(j_common_ptr c) {
  char text[JMSG_LENGTH_MAX];
  (*c->err->format_message)(c, text);
  try {
    debug_print("%% DCTDecode error: %s\n", text);
  } catch (...) {
  }
}

// Never returns into libjpeg: jumps back to the guarded call in the filter.
[[noreturn]] void dct_error_exit(j_common_ptr c) {
  dct_output_message(c);
  std::longjmp(reinterpret_cast<DCTERRORMGR*>(c->err)->jump, 1);
}

// The error manager of both filters: libjpeg's standard one printing through the debug output
// and leaving by the jump.
jpeg_error_mgr* dct_error_manager(DCTERRORMGR& err) {
  jpeg_error_mgr* e = jpeg_std_error(&err.pub);
  e->error_exit = dct_error_exit;
  e->output_message = dct_output_message;
  return e;
}

void dct_init_source(j_decompress_ptr) {}
void dct_term_source(j_decompress_ptr) {}

// Reads bytes one at a time until an 0xD9 byte has been stored or the buffer is full; with no
// byte at all it supplies FF D9, a fake end of image, so libjpeg always finishes.
boolean dct_fill_input_buffer(j_decompress_ptr d) {
  auto* s = reinterpret_cast<DCTSOURCEMGR*>(d->src);
  size_t n = 0;
  if (s->pending_code == 0) {
    try {
      while (n < kSourceBufferSize) {
        int b = s->source->getc();
        if (b < 0) break;
        s->buffer[n++] = JOCTET(b);
        if (b == 0xD9) break;
      }
    } catch (const VarnelError& e) {
      s->pending_code = e.code;
    } catch (...) {
      s->pending_code = IOERROR;
    }
  }
  if (n == 0) {
    s->buffer[0] = 0xFF;
    s->buffer[1] = JPEG_EOI;
    n = 2;
  }
  s->pub.next_input_byte = s->buffer;
  s->pub.bytes_in_buffer = n;
  return TRUE;
}

void dct_skip_input_data(j_decompress_ptr d, long count) {
  auto* s = reinterpret_cast<DCTSOURCEMGR*>(d->src);
  if (count <= 0) return;
  size_t want = size_t(count);
  if (want <= s->pub.bytes_in_buffer) {
    s->pub.next_input_byte += want;
    s->pub.bytes_in_buffer -= want;
    return;
  }
  want -= s->pub.bytes_in_buffer;
  s->pub.next_input_byte += s->pub.bytes_in_buffer;
  s->pub.bytes_in_buffer = 0;
  if (s->pending_code != 0) return;
  try {
    while (want > 0 && s->source->getc() >= 0)
      --want;
  } catch (const VarnelError& e) {
    s->pending_code = e.code;
  } catch (...) {
    s->pending_code = IOERROR;
  }
}

// The guarded calls: each sets the jump target and makes libjpeg calls only, so a jump out
// of libjpeg skips no C++ frame with anything to clean up. Each returns false after a jump.

bool guarded_create(DCTDECOMPRESSOR* c) {
  c->cinfo.err = dct_error_manager(c->err);
  if (setjmp(c->err.jump)) return false;
  // The installed libjpeg's own version: the decompression record's layout is that one's.
  jpeg_CreateDecompress(&c->cinfo, JPEG_LIB_VERSION, sizeof(c->cinfo));
  c->cinfo.mem->max_memory_to_use = limits::kMaxJpegDecoderMemory;
  return true;
}

// The colour transform of the samples: /ColorTransform when it is given, else the markers'
// choice, an Adobe marker with transform 0 also over a JFIF marker (the samples are stored as
// they are meant). Only the record's fields change: nothing here can fail.
void choose_color_transform(jpeg_decompress_struct& ci, int32_t color_transform) {
  int32_t t = color_transform;
  if (t < 0 && ci.saw_Adobe_marker && ci.Adobe_transform == 0) t = 0;
  if (t < 0) return;
  J_COLOR_SPACE stored = ci.jpeg_color_space, out = ci.out_color_space;
  if (ci.num_components == 3 && (stored == JCS_YCbCr || stored == JCS_RGB)) {
    stored = t == 0 ? JCS_RGB : JCS_YCbCr;
    out = JCS_RGB;
  } else if (ci.num_components == 4 && (stored == JCS_YCCK || stored == JCS_CMYK)) {
    stored = t == 0 ? JCS_CMYK : JCS_YCCK;
    out = JCS_CMYK;
  }
  ci.jpeg_color_space = stored;
  ci.out_color_space = out;
}

bool guarded_read_header(DCTDECOMPRESSOR* c, FILTER* source) {
  if (setjmp(c->err.jump)) return false;
  if (!c->src) {
    auto* s = static_cast<DCTSOURCEMGR*>((*c->cinfo.mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(&c->cinfo), JPOOL_PERMANENT, sizeof(DCTSOURCEMGR)));
    s->pub.init_source = dct_init_source;
    s->pub.fill_input_buffer = dct_fill_input_buffer;
    s->pub.skip_input_data = dct_skip_input_data;
    s->pub.resync_to_restart = jpeg_resync_to_restart;
    s->pub.term_source = dct_term_source;
    s->pub.next_input_byte = nullptr;
    s->pub.bytes_in_buffer = 0;
    s->source = source;
    s->pending_code = 0;
    c->src = s;
    c->cinfo.src = &s->pub;
  }
  jpeg_read_header(&c->cinfo, TRUE);
  return true;
}

bool guarded_start(DCTDECOMPRESSOR* c) {
  if (setjmp(c->err.jump)) return false;
  jpeg_start_decompress(&c->cinfo);
  return true;
}

// Rows delivered (0 or 1), or -1 after a failure.
int guarded_read_row(DCTDECOMPRESSOR* c, JSAMPROW row) {
  if (setjmp(c->err.jump)) return -1;
  return int(jpeg_read_scanlines(&c->cinfo, &row, 1));
}

bool guarded_finish(DCTDECOMPRESSOR* c) {
  if (setjmp(c->err.jump)) return false;
  jpeg_finish_decompress(&c->cinfo);
  return true;
}

// ---- Compressor: destination manager and guarded calls -------------------------------------

// Hands n bytes of the buffer to the target. What the target throws is kept and the
// compression left by the jump (after the handler has ended, so nothing is skipped).
void dct_write_out(j_compress_ptr c, size_t n) {
  auto* d = reinterpret_cast<DCTDESTMGR*>(c->dest);
  if (d->pending_code == 0 && n > 0) {
    try {
      d->target->write(d->buffer, unsigned(n));
      d->written += int64_t(n);
    } catch (const VarnelError& e) {
      d->pending_code = e.code;
    } catch (...) {
      d->pending_code = IOERROR;
    }
  }
  if (d->pending_code != 0) std::longjmp(reinterpret_cast<DCTERRORMGR*>(c->err)->jump, 1);
}

void dct_init_destination(j_compress_ptr c) {
  auto* d = reinterpret_cast<DCTDESTMGR*>(c->dest);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kDestinationBufferSize;
  d->written = 0;
}

boolean dct_empty_output_buffer(j_compress_ptr c) {
  auto* d = reinterpret_cast<DCTDESTMGR*>(c->dest);
  dct_write_out(c, kDestinationBufferSize);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kDestinationBufferSize;
  return TRUE;
}

void dct_term_destination(j_compress_ptr c) {
  auto* d = reinterpret_cast<DCTDESTMGR*>(c->dest);
  dct_write_out(c, kDestinationBufferSize - d->pub.free_in_buffer);
}

struct DCTSETUP {
  int32_t width, height, components, quality;
  double resolution;
};

bool guarded_create_compress(DCTCOMPRESSOR* c) {
  c->cinfo.err = dct_error_manager(c->err);
  if (setjmp(c->err.jump)) return false;
  jpeg_CreateCompress(&c->cinfo, JPEG_LIB_VERSION, sizeof(c->cinfo));
  return true;
}

bool guarded_start_compress(DCTCOMPRESSOR* c, FILTER* target, const DCTSETUP& s) {
  if (setjmp(c->err.jump)) return false;
  auto* d = static_cast<DCTDESTMGR*>((*c->cinfo.mem->alloc_small)(
      reinterpret_cast<j_common_ptr>(&c->cinfo), JPOOL_PERMANENT, sizeof(DCTDESTMGR)));
  d->pub.init_destination = dct_init_destination;
  d->pub.empty_output_buffer = dct_empty_output_buffer;
  d->pub.term_destination = dct_term_destination;
  d->target = target;
  d->written = 0;
  d->pending_code = 0;
  c->dest = d;
  jpeg_compress_struct& ci = c->cinfo;
  ci.dest = &d->pub;
  // Sizes beyond libjpeg's own bound are refused by jpeg_start_compress.
  ci.image_width = JDIMENSION(s.width < 0 ? 0 : s.width);
  ci.image_height = JDIMENSION(s.height < 0 ? 0 : s.height);
  ci.input_components = s.components;
  ci.in_color_space = s.components == 4 ? JCS_CMYK : s.components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&ci);
  if (s.components == 4) jpeg_set_colorspace(&ci, JCS_YCCK);
  const int32_t dpi = truncate_real_to_i32(s.resolution + 0.5);
  if (dpi > 0) {
    ci.density_unit = 1;
    ci.X_density = ci.Y_density = UINT16(dpi < 0xFFFF ? dpi : 0xFFFF);
  }
  jpeg_set_quality(&ci, dct_quality(s.quality), TRUE);
  jpeg_start_compress(&ci, TRUE);
  return true;
}

bool guarded_write_row(DCTCOMPRESSOR* c, JSAMPROW row) {
  if (setjmp(c->err.jump)) return false;
  jpeg_write_scanlines(&c->cinfo, &row, 1);
  return true;
}

bool guarded_finish_compress(DCTCOMPRESSOR* c) {
  if (setjmp(c->err.jump)) return false;
  jpeg_finish_compress(&c->cinfo);
  return true;
}

void release_compressor(DCTCOMPRESSOR* c) {
  // Neither call reports errors (they only free memory).
  jpeg_abort_compress(&c->cinfo);
  jpeg_destroy_compress(&c->cinfo);
  delete c;
}

void release_codec(DCTDECOMPRESSOR* c) {
  // Neither call reports errors (they only free memory).
  jpeg_abort_decompress(&c->cinfo);
  jpeg_destroy_decompress(&c->cinfo);
  delete c;
}

} // namespace

void dct_create_decompressor(DCTDecode& filter) {
  filter.destroy_decompressor();
  auto* c = new DCTDECOMPRESSOR{}; // zeroed, so that a failed creation can be destroyed
  if (!guarded_create(c)) {
    jpeg_destroy_decompress(&c->cinfo);
    delete c;
    return;
  }
  filter.codec = c;
  filter.state = DCTDecode::kNoHeader;
}

DCTDecode::DCTDecode(FILTER* src) : DECODINGFILTER(src) {}

DCTDecode::DCTDecode(FILTER* src, const PDFVALUE& params) : DECODINGFILTER(src) {
  // Not a built-in name: when no file has interned it, no dictionary holds it.
  const PDFNAME* key = find_name("ColorTransform");
  int32_t t;
  try {
    if (key && value_as_int(dict_get(params, key), t) && (t == 0 || t == 1)) color_transform = t;
  } catch (...) {
    disown_source(); // a set-up that fails leaves the source to the caller
    throw;
  }
}

DCTDecode::~DCTDecode() {
  try {
    DCTDecode::close();
  } catch (...) {
  }
}

void DCTDecode::destroy_decompressor() {
  if (!codec) return;
  DCTDECOMPRESSOR* c = codec;
  codec = nullptr;
  release_codec(c);
}

void DCTDecode::fail() {
  int pending = codec && codec->src ? codec->src->pending_code : 0;
  destroy_decompressor();
  state = kFailed;
  if (pending != 0) throw_code(pending);
}

bool DCTDecode::read_header() {
  if (state == kFailed || !codec) return false;
  if (state != kNoHeader) return true;
  if (source) {
    // Anything before the start-of-image marker is skipped; the marker is given back.
    try {
      int prev = -1;
      for (;;) {
        int b = source->getc();
        if (b < 0) break;
        if (prev == 0xFF && b == 0xD8) {
          source->unget(0xD8); // most recent first, so FF comes back before D8
          source->unget(0xFF);
          break;
        }
        prev = b;
      }
    } catch (...) {
      destroy_decompressor();
      state = kFailed;
      throw;
    }
  }
  if (!source || !guarded_read_header(codec, source) || codec->src->pending_code != 0) {
    fail();
    return false;
  }
  choose_color_transform(codec->cinfo, color_transform);
  state = kHeader;
  return true;
}

bool DCTDecode::image_info(IMAGEINFO& info) {
  info.bits_per_component = 8;
  if (!read_header()) {
    info.width = info.height = 0;
    info.components = 0;
    info.x_resolution = info.y_resolution = 96;
    return true;
  }
  const jpeg_decompress_struct& ci = codec->cinfo;
  info.width = int32_t(ci.image_width); // libjpeg caps dimensions at 65,500
  info.height = int32_t(ci.image_height);
  info.components = ci.num_components;
  double factor = 0;
  if (ci.density_unit == 1)
    factor = 1;
  else if (ci.density_unit == 2)
    factor = 2.54;
  info.x_resolution = factor != 0 && ci.X_density != 0 ? ci.X_density * factor : 96;
  info.y_resolution = factor != 0 && ci.Y_density != 0 ? ci.Y_density * factor : 96;
  return true;
}

void DCTDecode::fill() {
  uint8_t* out = begin_fill();
  if (state == kNoHeader && !read_header()) {
    end_fill(out, true);
    return;
  }
  if (state == kHeader) {
    if (!guarded_start(codec) || codec->src->pending_code != 0) {
      end_fill(out, true);
      fail();
      return;
    }
    // The buffer holds one scanline.
    uint64_t row = checked_mul(codec->cinfo.output_width, uint64_t(codec->cinfo.output_components));
    uint8_t* b = static_cast<uint8_t*>(checked_malloc(row));
    if (owns_buffer) std::free(buf_start);
    buf_start = rptr = dend = b;
    buf_end = b + row;
    owns_buffer = true;
    out = b;
    state = kStarted;
  }
  if (state != kStarted || codec->cinfo.output_scanline >= codec->cinfo.output_height) {
    end_fill(out, true);
    return;
  }
  int got = guarded_read_row(codec, buf_start);
  if (got < 0 || codec->src->pending_code != 0) {
    end_fill(out, true);
    fail();
    return;
  }
  if (got == 0) {
    end_fill(out, true);
    return;
  }
  end_fill(buf_end, false);
}

void DCTDecode::close() {
  if (codec) {
    // A decompression read to its last row is finished; any other state is abandoned, which
    // libjpeg takes without complaint.
    if (state == kStarted && codec->cinfo.output_scanline >= codec->cinfo.output_height)
      guarded_finish(codec);
    destroy_decompressor();
  }
  DECODINGFILTER::close();
}

// ---- DCTEncode ------------------------------------------------------------------------------

int32_t dct_quality(int32_t quality) {
  if (quality > 100) return 100;
  if (quality < 0) return 50;
  return quality;
}

DCTEncode::DCTEncode(PDFOSTREAM* t, int32_t width, int32_t height, int32_t components,
                     int32_t quality, double resolution)
    : ENCODINGFILTER(t) {
  auto* c = new DCTCOMPRESSOR{}; // zeroed, so that a failed creation can be destroyed
  const DCTSETUP setup{width, height, components, quality, resolution};
  if (!guarded_create_compress(c)) {
    jpeg_destroy_compress(&c->cinfo);
    delete c;
    target = nullptr;
    throw_ioerror();
  }
  codec = c;
  if (!guarded_start_compress(c, t, setup)) {
    target = nullptr;
    fail();
  }
  try {
    // The buffer holds one scanline (libjpeg has checked the sizes against its own bound).
    const uint64_t row = checked_mul(uint64_t(width), uint64_t(components));
    uint8_t* b = static_cast<uint8_t*>(checked_calloc(row, 1));
    if (owns_buffer) std::free(buf_start);
    buf_start = rptr = dend = b;
    buf_end = b + row;
    owns_buffer = true;
    row_bytes = int32_t(row);
  } catch (...) {
    release_compressor(codec);
    codec = nullptr;
    target = nullptr;
    throw;
  }
}

DCTEncode::~DCTEncode() {
  try {
    DCTEncode::close();
  } catch (...) {
  }
}

void DCTEncode::fail() {
  DCTCOMPRESSOR* c = codec;
  codec = nullptr;
  const int pending = c && c->dest ? c->dest->pending_code : 0;
  if (c) release_compressor(c);
  throw_code(pending != 0 ? pending : IOERROR);
}

void DCTEncode::flush() {
  if (!codec) {
    FILTER::flush();
    return;
  }
  if (write_mode && dend - buf_start == row_bytes &&
      codec->cinfo.next_scanline < codec->cinfo.image_height) {
    if (!guarded_write_row(codec, buf_start)) fail();
  }
  start_next_row(row_bytes);
}

void DCTEncode::close() {
  if (!codec) { // closed already, or failed
    close_without_target();
    return;
  }
  try {
    flush();
    // The last row (what the buffer holds) stands in for the rows never written.
    while (codec->cinfo.next_scanline < codec->cinfo.image_height)
      if (!guarded_write_row(codec, buf_start)) fail();
    if (!guarded_finish_compress(codec)) fail();
    release_compressor(codec);
    codec = nullptr;
  } catch (...) {
    close_without_target();
    throw;
  }
  close_without_target();
}

} // namespace varnel
