#include "pdfa/jpx_inspect.h"

#include <cstdio>

#include "content/colorspace_check.h"
#include "content/default_colorspace.h"
#include "core/check_msg.h"
#include "core/debug.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "pdfa/check_services.h"
#include "pdfa/fix_gate.h"

namespace varnel {

namespace {

// Codes of the JPEG 2000 rules.
constexpr int32_t kMsgNotJp2 = 269;             // no JP2 signature box
constexpr int32_t kMsgNoColourSpec = 270;       // no usable colour specification
constexpr int32_t kMsgBitDepth = 271;           // bit depth not allowed
constexpr int32_t kMsgVaryingDepth = 272;       // a bits-per-component box: depths vary
constexpr int32_t kMsgColourSpecs = 273;        // several colour specifications
constexpr int32_t kMsgNoApproxColourSpec = 274; // several, none with APPROX 1

constexpr uint32_t kDebugJpx = 0x40;
constexpr int32_t kVaryingDepth = 128; // bit depth after a bits-per-component box

constexpr uint32_t box_type(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 |
         uint32_t(uint8_t(t[2])) << 8 | uint32_t(uint8_t(t[3]));
}
constexpr uint32_t kBoxSignature = box_type("jP  ");
constexpr uint32_t kBoxHeader = box_type("jp2h");
constexpr uint32_t kBoxImageHeader = box_type("ihdr");
constexpr uint32_t kBoxColour = box_type("colr");
constexpr uint32_t kBoxBitsPerComponent = box_type("bpcc");
constexpr uint32_t kBoxCodeStream = box_type("jp2c");
constexpr uint32_t kSignature = 0x0D0A870A;
constexpr uint32_t kRawCodeStream = 0xFF4FFF51; // SOC then SIZ

// The enumerated colour spaces a reader can use: CMYK (12), CIELab (14), sRGB (16), greyscale
// (17), sYCC (18), e-sRGB (20), ROMM-RGB (21) and e-sYCC (24).
bool usable_enumerated_space(uint32_t cs) {
  switch (cs) {
  case 12:
  case 14:
  case 16:
  case 17:
  case 18:
  case 20:
  case 21:
  case 24:
    return true;
  default:
    return false;
  }
}

// Big-endian reads that count every byte; past the end of the data (or after a read error)
// each byte reads as -1 and the position still advances, so a box read there ends the walk.
class BoxReader {
public:
  explicit BoxReader(FILTER* f) : f_(f) {}
  int32_t position() const { return position_; }
  bool at_end() const { return end_; }
  int byte() {
    position_ = int32_t(uint32_t(position_) + 1u);
    if (end_) return -1;
    int b = -1;
    try {
      b = f_->getc();
    } catch (const VarnelError&) {
      b = -1;
    }
    if (b < 0) end_ = true;
    return b;
  }
  uint32_t number(int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
      v = v << 8 | uint32_t(byte() & 0xFF);
    return v;
  }
  // A box header: its length (the low 32 bits of an extended length) and its type.
  void box_header(uint32_t& length, uint32_t& type) {
    length = number(4);
    type = number(4);
    if (length == 1) {
      number(4);
      length = number(4);
    }
  }
  void skip_to(int32_t end) {
    while (!end_ && position_ < end)
      byte();
  }

private:
  FILTER* f_;
  int32_t position_ = 0;
  bool end_ = false;
};

struct JPXSTATE {
  int32_t usable = 0;     // usable colour specifications
  int32_t approx_one = 0; // colour specifications with APPROX 1
  int32_t colr_boxes = 0; // colour specification boxes
  int32_t best_approx = 256;
  bool cmyk = false; // the choice with the lowest approximation is CMYK
  int32_t bit_depth = 0;
  int32_t components = -1; // from the image header box, -1 without one
};

void read_colour_spec(PDFDOC& doc, BoxReader& in, JPXSTATE& s) {
  const int32_t meth = in.byte();
  const int32_t prec = in.byte();
  const int32_t approx = in.byte();
  if (debug_bit(kDebugJpx)) log_info(doc.log, "JPX color def: %d,%d,%d", meth, prec, approx);
  if (meth == 1) {
    const uint32_t cs = in.number(4);
    if (debug_bit(kDebugJpx)) log_info(doc.log, "  enumerated color: %d", int32_t(cs));
    if (usable_enumerated_space(cs)) {
      ++s.usable;
      if (approx < s.best_approx) {
        s.cmyk = cs == 12;
        s.best_approx = approx;
      }
    } else if (approx < s.best_approx) {
      s.best_approx = approx;
    }
  } else if (meth == 2 || meth == 3) {
    ++s.usable;
    if (s.best_approx >= approx) s.cmyk = false;
    if (approx < s.best_approx) s.best_approx = approx;
  } else if (approx < s.best_approx) {
    s.best_approx = approx;
  }
  if (approx == 1) ++s.approx_one;
  ++s.colr_boxes;
}

// The boxes after the signature box, up to the code stream.
void walk_boxes(PDFDOC& doc, BoxReader& in, int32_t box_end, JPXSTATE& s) {
  for (;;) {
    in.skip_to(box_end);
    if (in.at_end()) return;
    const int32_t start = in.position();
    uint32_t length = 0, type = 0;
    in.box_header(length, type);
    box_end = int32_t(uint32_t(start) + length);
    switch (type) {
    case kBoxHeader:
      box_end = in.position(); // the boxes inside follow its header
      break;
    case kBoxImageHeader: {
      const int32_t height = int32_t(in.number(4));
      const int32_t width = int32_t(in.number(4));
      s.components = int32_t(in.number(2));
      s.bit_depth = (in.byte() & 0x7F) + 1;
      if (debug_bit(kDebugJpx))
        log_info(doc.log, "JPX Image: %d*%d*%d*%d", width, height, s.components, s.bit_depth);
      break;
    }
    case kBoxColour:
      read_colour_spec(doc, in, s);
      break;
    case kBoxBitsPerComponent:
      s.bit_depth = kVaryingDepth;
      break;
    case kBoxCodeStream:
      return;
    default:
      break;
    }
    if (in.position() > box_end) return; // too short for its content
  }
}

void judge(PDFDOC& doc, const JPXSTATE& s, int32_t strict) {
  if (s.usable == 0) report_check_msg(doc, kMsgError, kMsgNoColourSpec);
  if (s.bit_depth == kVaryingDepth) {
    report_check_msg(doc, kMsgError, kMsgVaryingDepth);
  } else if (strict ? (s.bit_depth != 1 && s.bit_depth != 8 && s.bit_depth != 16)
                    : (s.bit_depth < 1 || s.bit_depth > 38)) {
    if (debug_bit(kDebugJpx)) log_info(doc.log, "BAD PREC: %d", s.bit_depth);
    report_check_msg(doc, kMsgError, kMsgBitDepth);
  }
  if (s.components >= 0 && s.components != 1 && s.components != 3 && s.components != 4) {
    char count[16];
    std::snprintf(count, sizeof count, "%d", s.components);
    report_check_msg(doc, kMsgError, kMsgJpxComponentCount, count);
  }
  if (s.colr_boxes > 1) {
    if (s.approx_one > 1 || strict)
      report_check_msg(doc, kMsgError, kMsgColourSpecs);
    else if (s.approx_one == 0)
      report_check_msg(doc, kMsgError, kMsgNoApproxColourSpec);
  }
  if (s.cmyk) {
    if (debug_bit(kDebugJpx)) log_info(doc.log, "JPX uses DeviceCMYK");
    record_cmyk_use(doc, CSROLE_IMAGE);
  }
}

} // namespace

void check_jpx_stream(PDFDOC& doc, const PDFVALUE& image, int32_t strict) {
  Value stream(image);
  if (resolve_ref_or_null(stream) != PDF_DICT || !value_is_stream(stream)) return;
  FilterPtr<> data(open_stream(stream.get(), 0));
  BoxReader in(data.get());
  uint32_t length = 0, type = 0;
  in.box_header(length, type);
  if (length == kRawCodeStream) {
    if (debug_bit(kDebugJpx)) log_info(doc.log, "RAW JPEG2000 stream");
    return;
  }
  if (type != kBoxSignature || in.number(4) != kSignature) {
    report_check_msg(doc, kMsgError, kMsgNotJp2);
    return;
  }
  JPXSTATE s;
  walk_boxes(doc, in, int32_t(length), s);
  judge(doc, s, strict);
}

} // namespace varnel
