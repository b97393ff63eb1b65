#include "image/dct_decode.h"

// clang-format off
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
// clang-format on

#include "core/alloc.h"
#include "core/checked.h"
#include "core/debug.h"
#include "core/errors.h"
#include "core/limits.h"

namespace varnel {

namespace {

constexpr size_t kSourceBufferSize = 16384;

// libjpeg's error manager followed by the jump back into the filter.
struct DCTERRORMGR {
  jpeg_error_mgr pub;
  jmp_buf jump;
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
  c->cinfo.err = jpeg_std_error(&c->err.pub);
  c->err.pub.error_exit = dct_error_exit;
  c->err.pub.output_message = dct_output_message;
  if (setjmp(c->err.jump)) return false;
  // The installed libjpeg's own version: the decompression record's layout is that one's.
  jpeg_CreateDecompress(&c->cinfo, JPEG_LIB_VERSION, sizeof(c->cinfo));
  c->cinfo.mem->max_memory_to_use = limits::kMaxJpegDecoderMemory;
  return true;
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
  // An Adobe marker with transform 0 says the samples are not YCbCr: no colour conversion.
  if (c->cinfo.saw_Adobe_marker && c->cinfo.Adobe_transform == 0 &&
      c->cinfo.jpeg_color_space == JCS_YCbCr)
    c->cinfo.jpeg_color_space = c->cinfo.out_color_space;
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

} // namespace varnel
