#include "core/flate.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/memstream.h"

namespace varnel {

namespace {

// zlib's allocation callbacks: plain malloc and free (zlib frames never see an exception).
voidpf zlib_alloc(voidpf, uInt items, uInt size) {
  if (size != 0 && items > SIZE_MAX / size) return Z_NULL;
  return std::malloc(size_t(items) * size);
}
void zlib_free(voidpf, voidpf p) { std::free(p); }

z_stream* new_zstream() {
  z_stream* z = static_cast<z_stream*>(std::calloc(1, sizeof(z_stream)));
  if (!z) return nullptr;
  z->zalloc = zlib_alloc;
  z->zfree = zlib_free;
  z->opaque = Z_NULL;
  return z;
}

// Free space of an output memory stream, from its write pointer.
size_t target_space(const PDFOSTREAM* t) {
  return t->rptr > t->dend ? size_t(t->rptr - t->dend) : 0;
}

} // namespace

// ---- FlateDecode ---------------------------------------------------------------------------

FlateDecode::FlateDecode(FILTER* src) : DECODINGFILTER(src) {
  zs = new_zstream();
  if (!zs || inflateInit_(zs, ZLIB_VERSION, int(sizeof(z_stream))) != Z_OK) {
    std::free(zs);
    zs = nullptr;
    disown_source();
    throw_ioerror();
  }
  // A larger output buffer than the decoders' usual one: zlib inflates fast only into room of
  // more than 258 bytes, and a small stream can inflate to gigabytes.
  auto* b = static_cast<uint8_t*>(std::malloc(kOutputBuffer));
  if (b) {
    std::free(buf_start);
    buf_start = rptr = dend = b;
    buf_end = b + kOutputBuffer;
  }
}

FlateDecode::~FlateDecode() {
  try {
    FlateDecode::close();
  } catch (...) {
  }
}

void FlateDecode::close() {
  if (zs) {
    inflateEnd(zs);
    std::free(zs);
    zs = nullptr;
  }
  DECODINGFILTER::close();
}

void FlateDecode::note_data_error(int ret) {
  // Data cut short is read as far as it goes; a wrong checksum comes after the last byte.
  if (ret == Z_NEED_DICT ||
      (ret == Z_DATA_ERROR && !(zs->msg && std::strcmp(zs->msg, "incorrect data check") == 0)))
    data_broken = true;
}

void FlateDecode::fill() {
  uint8_t* out = begin_fill();
  if (!zs || !source) {
    end_fill(out, true);
    return;
  }
  zs->next_out = out;
  zs->avail_out = uInt(buf_end - buf_start);
  bool at_end = false;
  for (int calls = 0; zs->avail_out > 0; ++calls) {
    if (calls >= kMaxInflateCallsPerFill) {
      at_end = true;
      break;
    }
    int ret;
    if (source->dend > source->rptr) {
      // Hand inflate the source's whole buffer and let it drive the refill.
      zs->next_in = source->rptr;
      zs->avail_in = uInt(source->dend - source->rptr);
      ret = inflate(zs, Z_NO_FLUSH);
      source->rptr = zs->next_in;
      zs->next_in = Z_NULL;
      zs->avail_in = 0;
      if (source->rptr == source->dend && !source->eod) source->fill();
    } else {
      int c = source->getc();
      uint8_t byte = uint8_t(c);
      if (c < 0) {
        ret = inflate(zs, Z_FINISH);
      } else {
        zs->next_in = &byte;
        zs->avail_in = 1;
        ret = inflate(zs, Z_NO_FLUSH);
        if (zs->avail_in == 1) source->unget(c);
        zs->next_in = Z_NULL;
        zs->avail_in = 0;
      }
      // With finish, a full output buffer reads as a buffer error: the rest comes next fill.
      if (c < 0 && ret == Z_BUF_ERROR && zs->avail_out == 0) break;
      if (c < 0 && ret == Z_OK) continue;
      if (c < 0 && ret != Z_STREAM_END) {
        note_data_error(ret);
        at_end = true;
        break;
      }
    }
    if (ret == Z_STREAM_END) {
      if (zs->avail_out > 0) at_end = true;
      break;
    }
    if (ret != Z_OK) {
      // A buffer error with output room left means no progress can be made.
      note_data_error(ret);
      at_end = true;
      break;
    }
  }
  end_fill(zs->next_out, at_end);
}

// ---- FlateEncode ---------------------------------------------------------------------------

FlateEncode::FlateEncode(PDFOSTREAM* t, int buffer_size) : ENCODINGFILTER(t, buffer_size) {
  zs = new_zstream();
  if (!zs || deflateInit2_(zs, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY, ZLIB_VERSION,
                           int(sizeof(z_stream))) != Z_OK) {
    std::free(zs);
    zs = nullptr;
    target = nullptr;
    throw_undefinedresult();
  }
}

FlateEncode::~FlateEncode() {
  try {
    FlateEncode::close();
  } catch (...) {
  }
}

void FlateEncode::flush() {
  if (!zs || !target) {
    FILTER::flush();
    return;
  }
  if (write_mode && dend > buf_start) {
    if (target->eod) throw_ioerror();
    zs->next_in = buf_start;
    zs->avail_in = uInt(dend - buf_start);
    while (zs->avail_in > 0) {
      size_t space = target_space(target);
      if (space > 0) {
        uInt give = space > 0x40000000 ? 0x40000000 : uInt(space);
        zs->next_out = target->dend;
        zs->avail_out = give;
        deflate(zs, Z_NO_FLUSH);
        target->dend += give - zs->avail_out;
      } else {
        uint8_t byte;
        zs->next_out = &byte;
        zs->avail_out = 1;
        deflate(zs, Z_NO_FLUSH);
        if (zs->avail_out == 0) target->write(&byte, 1); // grows the target
      }
    }
    zs->next_in = Z_NULL;
  }
  write_mode = true;
  dend = buf_start;
  rptr = buf_end;
  saved_end = nullptr;
}

void FlateEncode::close() {
  if (zs) {
    bool failed = false;
    try {
      flush();
      int ret = Z_OK;
      while (ret == Z_OK || ret == Z_BUF_ERROR) {
        size_t space = target_space(target);
        if (space > 0) {
          uInt give = space > 0x40000000 ? 0x40000000 : uInt(space);
          zs->next_out = target->dend;
          zs->avail_out = give;
          ret = deflate(zs, Z_FINISH);
          target->dend += give - zs->avail_out;
        } else {
          uint8_t byte;
          zs->next_out = &byte;
          zs->avail_out = 1;
          ret = deflate(zs, Z_FINISH);
          if (zs->avail_out == 0) target->write(&byte, 1);
        }
      }
      if (ret != Z_STREAM_END) failed = true;
    } catch (...) {
      deflateEnd(zs);
      std::free(zs);
      zs = nullptr;
      target = nullptr;
      write_mode = false;
      FILTER::close();
      throw;
    }
    deflateEnd(zs);
    std::free(zs);
    zs = nullptr;
    target = nullptr;
    write_mode = false;
    FILTER::close();
    if (failed) throw_ioerror();
    return;
  }
  target = nullptr;
  write_mode = false;
  FILTER::close();
}

void flate_compress_bytes(const uint8_t* data, size_t n, PDFOSTREAM& out) {
  FlateEncode enc(&out);
  while (n > 0) {
    unsigned part = n > 0x10000000 ? 0x10000000u : unsigned(n);
    enc.write(data, part);
    data += part;
    n -= part;
  }
  enc.close();
}

} // namespace varnel
