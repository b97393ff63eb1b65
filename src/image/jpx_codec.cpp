#include "image/jpx_codec.h"

#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/alloc.h"
#include "core/checked.h"
#include "core/debug.h"
#include "core/errors.h"
#include "core/limits.h"
#include "core/memstream.h"

namespace varnel {

namespace {

// ---- Messages -------------------------------------------------------------------------------

// One "%J2K ! " line of the debug output (a newline added when the text has none).
void jpx_message(const char* text) {
  const size_t n = std::strlen(text);
  try {
    debug_print("%%J2K ! %s%s", text, n > 0 && text[n - 1] == '\n' ? "" : "\n");
  } catch (...) {
  }
}

// OpenJPEG's error and warning handlers; its information messages are not shown.
void opj_message(const char* text, void*) { jpx_message(text ? text : ""); }
void opj_quiet(const char*, void*) {}

void install_handlers(opj_codec_t* codec) {
  opj_set_error_handler(codec, opj_message, nullptr);
  opj_set_warning_handler(codec, opj_message, nullptr);
  opj_set_info_handler(codec, opj_quiet, nullptr);
}

// ---- Compressed data in memory --------------------------------------------------------------

struct JPXINPUT {
  const uint8_t* data;
  uint64_t size;
  uint64_t pos;
};

OPJ_SIZE_T input_read(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* in = static_cast<JPXINPUT*>(user);
  const uint64_t left = in->size - in->pos;
  if (left == 0) return OPJ_SIZE_T(-1);
  const uint64_t m = n < left ? n : left;
  std::memcpy(buffer, in->data + in->pos, size_t(m));
  in->pos += m;
  return OPJ_SIZE_T(m);
}

OPJ_OFF_T input_skip(OPJ_OFF_T n, void* user) {
  auto* in = static_cast<JPXINPUT*>(user);
  if (n < 0) {
    const uint64_t back = uint64_t(-(n + 1)) + 1;
    if (back > in->pos) return -1;
    in->pos -= back;
    return n;
  }
  const uint64_t left = in->size - in->pos;
  const uint64_t m = uint64_t(n) < left ? uint64_t(n) : left;
  in->pos += m;
  return OPJ_OFF_T(m);
}

OPJ_BOOL input_seek(OPJ_OFF_T to, void* user) {
  auto* in = static_cast<JPXINPUT*>(user);
  if (to < 0 || uint64_t(to) > in->size) return OPJ_FALSE;
  in->pos = uint64_t(to);
  return OPJ_TRUE;
}

// A stream of OpenJPEG over the bytes (which must outlive it); null when it cannot be made.
opj_stream_t* input_stream(JPXINPUT* in) {
  opj_stream_t* s = opj_stream_create(1 << 16, OPJ_TRUE);
  if (!s) return nullptr;
  opj_stream_set_user_data(s, in, nullptr);
  opj_stream_set_user_data_length(s, in->size);
  opj_stream_set_read_function(s, input_read);
  opj_stream_set_skip_function(s, input_skip);
  opj_stream_set_seek_function(s, input_seek);
  return s;
}

// ---- JP2 boxes ------------------------------------------------------------------------------

constexpr uint32_t box_type(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 |
         uint32_t(uint8_t(t[2])) << 8 | uint32_t(uint8_t(t[3]));
}

uint32_t be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i)
    v = v << 8 | p[i];
  return v;
}

// What the JP2 header boxes say about the channels.
struct JP2INFO {
  // Palette (pclr): entries x columns values, each column's depth and signedness.
  int32_t palette_entries = 0, palette_columns = 0;
  int32_t column_depth[256] = {};
  bool column_signed[256] = {};
  int32_t* palette = nullptr; // entries x columns, owned
  // Component mapping (cmap): per channel the component and the palette column (-1: direct).
  int32_t mapped = 0;
  int32_t map_component[256] = {};
  int32_t map_column[256] = {};
  // Channel definitions (cdef): per channel its type (0 colour, 1 and 2 opacity) and
  // association (the colour it stands for, from 1).
  int32_t defined = 0;
  uint16_t channel[1024] = {}, type[1024] = {}, assoc[1024] = {};
};

// One box at data[pos..end): its type and where its contents lie; false with a message when
// it does not lie within the data (lengths 2 to 7, or past the end). Length 0 runs to end.
bool next_box(const uint8_t* d, uint64_t pos, uint64_t end, uint32_t& type, uint64_t& body,
              uint64_t& next) {
  if (end - pos < 8) {
    jpx_message("JP2 box header past the end of the data");
    return false;
  }
  uint64_t length = be(d + pos, 4);
  type = be(d + pos + 4, 4);
  body = pos + 8;
  if (length == 1) {
    if (end - pos < 16) {
      jpx_message("JP2 box header past the end of the data");
      return false;
    }
    length = uint64_t(be(d + pos + 8, 4)) << 32 | be(d + pos + 12, 4);
    body = pos + 16;
    if (length < 16) {
      jpx_message("JP2 box of a length below its header");
      return false;
    }
  } else if (length == 0) {
    length = end - pos;
  } else if (length < 8) {
    jpx_message("JP2 box of a length below its header");
    return false;
  }
  if (length > end - pos) {
    jpx_message("JP2 box past the end of the data");
    return false;
  }
  next = pos + length;
  return true;
}

bool read_palette(const uint8_t* d, uint64_t n, JP2INFO& info) {
  if (n < 3) return false;
  const int32_t entries = int32_t(be(d, 2)), columns = d[2];
  if (entries < 1 || entries > 1024 || columns < 1 || uint64_t(columns) + 3 > n) return false;
  uint64_t at = 3;
  int32_t bytes[256];
  uint64_t row = 0;
  for (int32_t c = 0; c < columns; ++c) {
    info.column_depth[c] = (d[at] & 0x7F) + 1;
    info.column_signed[c] = (d[at] & 0x80) != 0;
    if (info.column_depth[c] > 31) return false;
    bytes[c] = (info.column_depth[c] + 7) / 8;
    row += uint64_t(bytes[c]);
    ++at;
  }
  if (row * uint64_t(entries) > n - at) return false;
  auto* p = static_cast<int32_t*>(checked_malloc(uint64_t(entries) * uint64_t(columns) * 4));
  for (int32_t e = 0; e < entries; ++e)
    for (int32_t c = 0; c < columns; ++c) {
      p[e * columns + c] = int32_t(be(d + at, bytes[c]));
      at += uint64_t(bytes[c]);
    }
  std::free(info.palette);
  info.palette = p;
  info.palette_entries = entries;
  info.palette_columns = columns;
  return true;
}

bool read_mapping(const uint8_t* d, uint64_t n, JP2INFO& info) {
  if (n % 4 != 0 || n / 4 > 256) return false;
  info.mapped = int32_t(n / 4);
  for (int32_t i = 0; i < info.mapped; ++i) {
    info.map_component[i] = int32_t(be(d + 4 * i, 2));
    info.map_column[i] = d[4 * i + 2] == 1 ? d[4 * i + 3] : -1;
  }
  return true;
}

bool read_definitions(const uint8_t* d, uint64_t n, JP2INFO& info) {
  if (n < 2) return false;
  const uint32_t count = be(d, 2);
  if (count > 1024 || uint64_t(count) * 6 + 2 > n) return false;
  info.defined = int32_t(count);
  for (uint32_t i = 0; i < count; ++i) {
    info.channel[i] = uint16_t(be(d + 2 + 6 * i, 2));
    info.type[i] = uint16_t(be(d + 4 + 6 * i, 2));
    info.assoc[i] = uint16_t(be(d + 6 + 6 * i, 2));
  }
  return true;
}

// The boxes inside the JP2 header box.
bool read_header_boxes(const uint8_t* d, uint64_t pos, uint64_t end, JP2INFO& info) {
  while (pos < end) {
    uint32_t type;
    uint64_t body, next;
    if (!next_box(d, pos, end, type, body, next)) return false;
    const uint64_t n = next - body;
    bool ok = true;
    if (type == box_type("pclr"))
      ok = read_palette(d + body, n, info);
    else if (type == box_type("cmap"))
      ok = read_mapping(d + body, n, info);
    else if (type == box_type("cdef"))
      ok = read_definitions(d + body, n, info);
    if (!ok) {
      jpx_message("JP2 palette, component mapping or channel definition box damaged");
      return false;
    }
    pos = next;
  }
  return true;
}

// Where the code stream lies: the whole data when it starts with FF 4F FF 51 (a raw code
// stream), else the contents of the first "jp2c" box of a JP2 file, whose header boxes fill
// info. False with a message when the boxes do not lie within the data or there is no code
// stream.
bool find_code_stream(const uint8_t* d, uint64_t n, JP2INFO& info, uint64_t& start,
                      uint64_t& length) {
  if (n >= 4 && be(d, 4) == 0xFF4FFF51u) {
    start = 0;
    length = n;
    return true;
  }
  for (uint64_t pos = 0; pos < n;) {
    uint32_t type;
    uint64_t body, next;
    if (!next_box(d, pos, n, type, body, next)) return false;
    if (type == box_type("jp2h") && !read_header_boxes(d, body, next, info)) return false;
    if (type == box_type("jp2c")) {
      start = body;
      length = next - body;
      return true;
    }
    pos = next;
  }
  jpx_message("no JPEG 2000 code stream in the data");
  return false;
}

// ---- Channels -------------------------------------------------------------------------------

// One channel delivered: a code-stream component, through a palette column or not.
struct JPXCHANNEL {
  int32_t component;
  int32_t column; // -1: the component's own samples
  int32_t precision;
  bool sgnd;
};

// A sample of a channel at index i of its component, offset to unsigned and clamped to its
// precision.
inline int64_t channel_sample(const opj_image_t* im, const JP2INFO& info, const JPXCHANNEL& ch,
                              uint64_t i) {
  int64_t v = im->comps[ch.component].data[i];
  if (ch.column >= 0) {
    int64_t index = v;
    if (im->comps[ch.component].sgnd) index += int64_t(1) << (im->comps[ch.component].prec - 1);
    index = std::clamp<int64_t>(index, 0, info.palette_entries - 1);
    v = info.palette[index * info.palette_columns + ch.column];
    if (ch.sgnd && v >= (int64_t(1) << (ch.precision - 1))) v -= int64_t(1) << ch.precision;
  }
  if (ch.sgnd) v += int64_t(1) << (ch.precision - 1);
  return std::clamp<int64_t>(v, 0, (int64_t(1) << ch.precision) - 1);
}

// The sample at the precision 'to' (below: scaled up to the full range; above: shifted down).
inline uint32_t to_depth(int64_t v, int32_t precision, int32_t to) {
  if (precision > to) return uint32_t(v >> (precision - to));
  if (precision < to)
    return uint32_t(v * ((int64_t(1) << to) - 1) / ((int64_t(1) << precision) - 1));
  return uint32_t(v);
}

} // namespace

struct JPXDECODER {
  uint8_t* data = nullptr; // the compressed data, owned
  uint64_t size = 0;
  uint64_t start = 0, length = 0; // the code stream within it
  JP2INFO info;
  JPXINPUT input{};
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  opj_image_t* image = nullptr;
  int32_t width = 0, height = 0;
  int32_t channels = 0; // colour channels delivered
  JPXCHANNEL channel[256];
  JPXCHANNEL alpha{};
  bool has_alpha = false;
  int32_t bits = 8; // depth of the delivered samples
  int32_t row_bytes = 0;
  int32_t next_row = 0;
  bool decoded = false, failed = false;

  ~JPXDECODER() {
    if (image) opj_image_destroy(image);
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
    std::free(info.palette);
    std::free(data);
  }
};

namespace {

// Reads the source to its end into memory (at most the decoders' output bound).
void read_source(FILTER* source, JPXDECODER& s) {
  uint64_t capacity = 1 << 16;
  s.data = static_cast<uint8_t*>(checked_malloc(capacity));
  for (;;) {
    if (s.size == capacity) {
      if (capacity >= uint64_t(limits::kMaxDecodedStreamBytes)) throw_limitcheck();
      capacity *= 2;
      void* grown = std::realloc(s.data, capacity);
      if (!grown) throw_limitcheck();
      s.data = static_cast<uint8_t*>(grown);
    }
    const uint64_t want = std::min<uint64_t>(capacity - s.size, 1 << 30);
    const int n = source->read(s.data + s.size, int(want));
    if (n <= 0) break;
    s.size += uint64_t(n);
  }
}

// The delivered channels: with a colour space given, the code-stream components as they are;
// without, through the palette and in the order of the channel definitions. Opacity channels
// (channel definition types 1 and 2) are set apart.
bool choose_channels(JPXDECODER& s, bool colorspace_given) {
  const opj_image_t* im = s.image;
  const JP2INFO& info = s.info;
  const bool palette = !colorspace_given && info.palette && info.mapped > 0;
  const int32_t count = palette ? info.mapped : int32_t(im->numcomps);
  if (count < 1 || count > 256) return false;
  JPXCHANNEL all[256];
  for (int32_t i = 0; i < count; ++i) {
    JPXCHANNEL& ch = all[i];
    if (palette) {
      ch.component = info.map_component[i];
      ch.column = info.map_column[i];
      if (ch.component >= int32_t(im->numcomps) || ch.column >= info.palette_columns) return false;
    } else {
      ch.component = i;
      ch.column = -1;
    }
    if (ch.column >= 0) {
      ch.precision = info.column_depth[ch.column];
      ch.sgnd = info.column_signed[ch.column];
    } else {
      ch.precision = int32_t(im->comps[ch.component].prec);
      ch.sgnd = im->comps[ch.component].sgnd != 0;
    }
  }
  // Channel definitions number the channels after the palette; with a palette left unapplied
  // they do not describe the components.
  int32_t type[256], assoc[256];
  for (int32_t i = 0; i < count; ++i) {
    type[i] = 0;
    assoc[i] = 0;
  }
  if (!(colorspace_given && info.palette && info.mapped > 0))
    for (int32_t k = 0; k < info.defined; ++k)
      if (info.channel[k] < count) {
        type[info.channel[k]] = info.type[k];
        assoc[info.channel[k]] = info.assoc[k];
      }
  s.channels = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (type[i] == 1 || type[i] == 2) {
      if (!s.has_alpha) s.alpha = all[i];
      s.has_alpha = true;
      continue;
    }
    s.channel[s.channels++] = all[i];
  }
  if (s.channels == 0) return false;
  // Colours in the order of their association (1 first), when the definitions give one.
  if (!colorspace_given) {
    int32_t key[256], order[256];
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i)
      if (type[i] != 1 && type[i] != 2) {
        key[n] = assoc[i] >= 1 && assoc[i] < 0xFFFF ? assoc[i] : 0x10000 + i;
        order[n] = n;
        ++n;
      }
    std::stable_sort(order, order + n, [&](int32_t a, int32_t b) { return key[a] < key[b]; });
    JPXCHANNEL sorted[256];
    for (int32_t i = 0; i < n; ++i)
      sorted[i] = s.channel[order[i]];
    std::copy(sorted, sorted + n, s.channel);
  }
  return true;
}

// Checks the header and lays out the channels; false with a message when the image cannot be
// delivered.
bool check_header(JPXDECODER& s, bool colorspace_given, uint64_t memory_limit) {
  const opj_image_t* im = s.image;
  if (im->numcomps < 1 || im->x1 <= im->x0 || im->y1 <= im->y0) {
    jpx_message("JPEG 2000 image without components or pixels");
    return false;
  }
  const uint64_t w = im->x1 - im->x0, h = im->y1 - im->y0;
  for (uint32_t c = 0; c < im->numcomps; ++c) {
    const opj_image_comp_t& k = im->comps[c];
    if (k.dx != 1 || k.dy != 1 || k.w != w || k.h != h) {
      jpx_message("JPEG 2000 component subsampled or of another size than the image");
      return false;
    }
    if (k.prec < 1 || k.prec > 31) {
      jpx_message("JPEG 2000 component of an unsupported depth");
      return false;
    }
  }
  // OpenJPEG holds every sample as 32 bits while it decodes.
  if (w > uint64_t(INT32_MAX) || h > uint64_t(INT32_MAX) ||
      w * h > memory_limit / 4 / im->numcomps) {
    jpx_message("JPEG 2000 image beyond the decoder's memory bound");
    return false;
  }
  if (!choose_channels(s, colorspace_given)) {
    jpx_message("JPEG 2000 channels do not match the components");
    return false;
  }
  s.width = int32_t(w);
  s.height = int32_t(h);
  s.bits = s.channel[0].precision < 8 ? s.channel[0].precision : 8;
  const uint64_t row = (w * uint64_t(s.channels) * uint64_t(s.bits) + 7) / 8;
  if (row > uint64_t(INT32_MAX)) {
    jpx_message("JPEG 2000 image beyond the decoder's memory bound");
    return false;
  }
  s.row_bytes = int32_t(row);
  return true;
}

// Sets up OpenJPEG over the code stream and reads its header; false with a message.
bool open_code_stream(JPXDECODER& s) {
  s.input = JPXINPUT{s.data + s.start, s.length, 0};
  s.codec = opj_create_decompress(OPJ_CODEC_J2K);
  if (!s.codec) {
    jpx_message("JPEG 2000 decoder cannot be made");
    return false;
  }
  install_handlers(s.codec);
  opj_dparameters_t p;
  opj_set_default_decoder_parameters(&p);
  if (!opj_setup_decoder(s.codec, &p)) return false;
  // No worker threads, whatever the environment asks for.
  opj_codec_set_threads(s.codec, 0);
  s.stream = input_stream(&s.input);
  if (!s.stream) {
    jpx_message("JPEG 2000 stream cannot be made");
    return false;
  }
  return opj_read_header(s.stream, s.codec, &s.image) && s.image;
}

} // namespace

JPXDecode::JPXDecode(FILTER* src, bool colorspace_given, uint64_t memory_limit)
    : DECODINGFILTER(src) {
  auto* s = new JPXDECODER;
  bool ok = false;
  try {
    read_source(source, *s);
    ok = find_code_stream(s->data, s->size, s->info, s->start, s->length) && open_code_stream(*s) &&
         check_header(*s, colorspace_given, memory_limit);
  } catch (...) {
    delete s;
    disown_source();
    throw;
  }
  if (!ok) {
    delete s;
    disown_source();
    throw_ioerror();
  }
  try {
    uint8_t* b = static_cast<uint8_t*>(checked_malloc(uint64_t(s->row_bytes)));
    if (owns_buffer) std::free(buf_start);
    buf_start = rptr = dend = b;
    buf_end = b + s->row_bytes;
    owns_buffer = true;
  } catch (...) {
    delete s;
    disown_source();
    throw;
  }
  state = s;
}

JPXDecode::~JPXDecode() {
  try {
    JPXDecode::close();
  } catch (...) {
  }
}

bool JPXDecode::decode() {
  JPXDECODER& s = *state;
  if (s.decoded) return true;
  if (s.failed) return false;
  s.failed = true;
  if (!opj_decode(s.codec, s.stream, s.image)) return false;
  for (uint32_t c = 0; c < s.image->numcomps; ++c)
    if (!s.image->comps[c].data) return false;
  // The compressed data and the codec are no longer needed.
  opj_stream_destroy(s.stream);
  s.stream = nullptr;
  opj_destroy_codec(s.codec);
  s.codec = nullptr;
  std::free(s.data);
  s.data = nullptr;
  s.failed = false;
  s.decoded = true;
  return true;
}

void JPXDecode::fill() {
  uint8_t* out = begin_fill();
  if (!state || state->next_row >= state->height || !decode()) {
    end_fill(out, true);
    return;
  }
  JPXDECODER& s = *state;
  const uint64_t base = uint64_t(s.next_row) * uint64_t(s.width);
  if (s.bits == 8) {
    for (int32_t x = 0; x < s.width; ++x)
      for (int32_t c = 0; c < s.channels; ++c)
        *out++ = uint8_t(to_depth(channel_sample(s.image, s.info, s.channel[c], base + uint64_t(x)),
                                  s.channel[c].precision, 8));
  } else {
    uint32_t acc = 0;
    int held = 0;
    for (int32_t x = 0; x < s.width; ++x)
      for (int32_t c = 0; c < s.channels; ++c) {
        const int64_t v = channel_sample(s.image, s.info, s.channel[c], base + uint64_t(x));
        acc = acc << s.bits | to_depth(v, s.channel[c].precision, s.bits);
        held += s.bits;
        if (held >= 8) {
          held -= 8;
          *out++ = uint8_t(acc >> held);
        }
      }
    if (held > 0) *out++ = uint8_t(acc << (8 - held));
  }
  ++s.next_row;
  end_fill(out, false);
}

void JPXDecode::close() {
  delete state;
  state = nullptr;
  DECODINGFILTER::close();
}

bool JPXDecode::image_info(IMAGEINFO& info) {
  if (!state) return false;
  info.width = state->width;
  info.height = state->height;
  info.bits_per_component = state->bits;
  info.components = state->channels;
  info.x_resolution = info.y_resolution = 96;
  return true;
}

bool JPXDecode::has_alpha() const { return state && state->has_alpha; }

bool JPXDecode::alpha_row(int32_t y, uint8_t* out) {
  if (!has_alpha() || y < 0 || y >= state->height || !decode()) return false;
  JPXDECODER& s = *state;
  const uint64_t base = uint64_t(y) * uint64_t(s.width);
  for (int32_t x = 0; x < s.width; ++x)
    out[x] = uint8_t(to_depth(channel_sample(s.image, s.info, s.alpha, base + uint64_t(x)),
                              s.alpha.precision, 8));
  return true;
}

// ---- Encoder --------------------------------------------------------------------------------

namespace {

constexpr int32_t kTileSize = 256;

// Quality to the PSNR (dB) the single lossy layer aims at, between the entries linearly: the
// PSNR that libjpeg reaches on a typical photograph at the same quality, so that a JPEG 2000
// setting keeps the fidelity of the JPEG setting of that number (in fewer bytes). OpenJPEG
// meets such targets within about half a decibel.
struct TARGETPOINT {
  int32_t quality;
  double psnr;
};
constexpr TARGETPOINT kTargets[] = {{0, 24},  {10, 27.5}, {20, 30},   {30, 31.3},
                                    {50, 33}, {60, 33.8}, {75, 35.7}, {80, 37.1},
                                    {90, 40}, {95, 42.9}, {99, 48}};

struct JPXOUTPUT {
  FILTER* target;
  int pending_code; // what the target threw, 0 for nothing
};

OPJ_SIZE_T output_write(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* out = static_cast<JPXOUTPUT*>(user);
  if (out->pending_code != 0) return OPJ_SIZE_T(-1);
  try {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    for (OPJ_SIZE_T left = n; left > 0;) {
      const unsigned m = left < (1u << 30) ? unsigned(left) : 1u << 30;
      out->target->write(p, m);
      p += m;
      left -= m;
    }
  } catch (const VarnelError& e) {
    out->pending_code = e.code;
    return OPJ_SIZE_T(-1);
  } catch (...) {
    out->pending_code = IOERROR;
    return OPJ_SIZE_T(-1);
  }
  return n;
}

// The code stream is written front to back: OpenJPEG never needs to go back in it.
OPJ_OFF_T output_skip(OPJ_OFF_T, void*) { return -1; }
OPJ_BOOL output_seek(OPJ_OFF_T, void*) { return OPJ_FALSE; }

} // namespace

struct JPXENCODER {
  JPXOUTPUT output{};
  opj_codec_t* codec = nullptr;
  opj_stream_t* stream = nullptr;
  opj_image_t* image = nullptr;
  int32_t width = 0, height = 0, components = 0;
  int32_t tile_width = 0, tile_height = 0;
  int32_t row_bytes = 0;
  uint8_t* stripe = nullptr; // tile height rows, components interleaved
  uint8_t* planar = nullptr; // one tile, component after component
  int32_t stripe_rows = 0;   // rows gathered in the stripe
  int32_t rows_written = 0;  // rows given so far
  int32_t tiles_written = 0;

  ~JPXENCODER() {
    if (image) opj_image_destroy(image);
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
    std::free(stripe);
    std::free(planar);
  }
};

int32_t jpx_resolutions(int32_t width, int32_t height) {
  int32_t side = std::min(width, height);
  int32_t levels = 1;
  while (side >= 2 && levels < 6) {
    side /= 2;
    ++levels;
  }
  return levels;
}

double jpx_distortion_target(int32_t quality) {
  const int32_t q = std::clamp(quality, 0, 99);
  for (size_t i = 1; i < sizeof kTargets / sizeof kTargets[0]; ++i)
    if (q <= kTargets[i].quality) {
      const TARGETPOINT& a = kTargets[i - 1];
      const TARGETPOINT& b = kTargets[i];
      return a.psnr + (b.psnr - a.psnr) * double(q - a.quality) / double(b.quality - a.quality);
    }
  return kTargets[sizeof kTargets / sizeof kTargets[0] - 1].psnr;
}

namespace {

// OpenJPEG's parameters and the empty image that tiles are written into; false with a message.
bool set_up_encoder(JPXENCODER& s, int32_t quality) {
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.tcp_numlayers = 1;
  p.cp_disto_alloc = 1;
  if (quality >= 100) {
    p.irreversible = 0;
    p.tcp_rates[0] = 0; // lossless
  } else {
    p.irreversible = 1;
    p.cp_disto_alloc = 0;
    p.cp_fixed_quality = 1;
    p.tcp_distoratio[0] = float(jpx_distortion_target(quality));
  }
  p.numresolution = jpx_resolutions(s.width, s.height);
  p.tcp_mct = s.components == 3 ? 1 : 0;
  if (s.width > 255 || s.height > 255) {
    p.tile_size_on = OPJ_TRUE;
    p.cp_tdx = p.cp_tdy = kTileSize;
    s.tile_width = std::min(kTileSize, s.width);
    s.tile_height = std::min(kTileSize, s.height);
  } else {
    s.tile_width = s.width;
    s.tile_height = s.height;
  }
  opj_image_cmptparm_t parms[4];
  std::memset(parms, 0, sizeof parms);
  for (int32_t c = 0; c < s.components; ++c) {
    parms[c].dx = parms[c].dy = 1;
    parms[c].w = OPJ_UINT32(s.width);
    parms[c].h = OPJ_UINT32(s.height);
    parms[c].prec = 8;
    parms[c].sgnd = 0;
  }
  s.image = opj_image_tile_create(OPJ_UINT32(s.components), parms,
                                  s.components >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
  s.codec = opj_create_compress(OPJ_CODEC_J2K);
  if (!s.image || !s.codec) {
    jpx_message("JPEG 2000 encoder cannot be made");
    return false;
  }
  s.image->x0 = s.image->y0 = 0;
  s.image->x1 = OPJ_UINT32(s.width);
  s.image->y1 = OPJ_UINT32(s.height);
  install_handlers(s.codec);
  if (!opj_setup_encoder(s.codec, &p, s.image)) return false;
  opj_codec_set_threads(s.codec, 0);
  s.stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
  if (!s.stream) {
    jpx_message("JPEG 2000 stream cannot be made");
    return false;
  }
  opj_stream_set_user_data(s.stream, &s.output, nullptr);
  opj_stream_set_write_function(s.stream, output_write);
  opj_stream_set_skip_function(s.stream, output_skip);
  opj_stream_set_seek_function(s.stream, output_seek);
  return opj_start_compress(s.codec, s.image, s.stream) != 0;
}

} // namespace

JPXEncode::JPXEncode(PDFOSTREAM* t, int32_t width, int32_t height, int32_t components,
                     int32_t quality)
    : ENCODINGFILTER(t) {
  if (width < 1 || height < 1 || components < 1 || components > 4) {
    target = nullptr;
    throw_rangecheck();
  }
  auto* s = new JPXENCODER;
  s->output = JPXOUTPUT{t, 0};
  s->width = width;
  s->height = height;
  s->components = components;
  try {
    const uint64_t row = checked_mul(uint64_t(width), uint64_t(components));
    if (row > uint64_t(INT32_MAX)) throw_limitcheck();
    s->row_bytes = int32_t(row);
    if (!set_up_encoder(*s, quality)) {
      const int code = s->output.pending_code;
      throw_code(code != 0 ? code : IOERROR);
    }
    s->stripe = static_cast<uint8_t*>(checked_malloc(checked_mul(row, uint64_t(s->tile_height))));
    s->planar = static_cast<uint8_t*>(checked_malloc(checked_mul(
        checked_mul(uint64_t(s->tile_width), uint64_t(s->tile_height)), uint64_t(components))));
    uint8_t* b = static_cast<uint8_t*>(checked_calloc(row, 1));
    if (owns_buffer) std::free(buf_start);
    buf_start = rptr = dend = b;
    buf_end = b + row;
    owns_buffer = true;
  } catch (...) {
    delete s;
    target = nullptr;
    throw;
  }
  state = s;
}

JPXEncode::~JPXEncode() {
  try {
    JPXEncode::close();
  } catch (...) {
  }
}

void JPXEncode::fail() {
  const int code = state ? state->output.pending_code : 0;
  delete state;
  state = nullptr;
  throw_code(code != 0 ? code : IOERROR);
}

void JPXEncode::code_stripe() {
  JPXENCODER& s = *state;
  const int32_t rows = s.stripe_rows;
  const int32_t n = s.components;
  for (int32_t x0 = 0; x0 < s.width; x0 += s.tile_width) {
    const int32_t w = std::min(s.tile_width, s.width - x0);
    uint8_t* p = s.planar;
    for (int32_t c = 0; c < n; ++c)
      for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* in =
            s.stripe + size_t(y) * size_t(s.row_bytes) + size_t(x0) * size_t(n) + size_t(c);
        for (int32_t x = 0; x < w; ++x, in += n)
          *p++ = *in;
      }
    const uint64_t bytes = uint64_t(w) * uint64_t(rows) * uint64_t(n);
    if (!opj_write_tile(s.codec, OPJ_UINT32(s.tiles_written), s.planar, OPJ_UINT32(bytes),
                        s.stream))
      fail();
    ++s.tiles_written;
  }
  s.stripe_rows = 0;
}

void JPXEncode::flush() {
  if (!state) {
    FILTER::flush();
    return;
  }
  JPXENCODER& s = *state;
  if (write_mode && dend - buf_start == s.row_bytes && s.rows_written < s.height) {
    std::memcpy(s.stripe + size_t(s.stripe_rows) * size_t(s.row_bytes), buf_start,
                size_t(s.row_bytes));
    ++s.stripe_rows;
    ++s.rows_written;
    const int32_t full = std::min(s.tile_height, s.height - (s.rows_written - s.stripe_rows));
    if (s.stripe_rows == full) code_stripe();
  }
  start_next_row(s.row_bytes);
}

void JPXEncode::close() {
  if (!state) {
    close_without_target();
    return;
  }
  try {
    flush();
    // The last row (what the buffer holds) stands in for the rows never written.
    while (state->rows_written < state->height) {
      write_mode = true;
      dend = buf_end;
      flush();
    }
    if (!opj_end_compress(state->codec, state->stream)) fail();
    if (state->output.pending_code != 0) fail();
    delete state;
    state = nullptr;
  } catch (...) {
    close_without_target();
    throw;
  }
  close_without_target();
}

} // namespace varnel
