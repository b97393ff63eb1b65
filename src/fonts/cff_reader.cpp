/*
 * Reads a CFF font program, bare or inside an OpenType file, and records the width of its glyphs
 * under the codes or CIDs of a PDF font. Loading attaches the bytes, parses the header, INDEXes
 * and Top DICT, and builds the charset and encoding maps; each glyph is then measured by running
 * its charstring until the width is known. Nearly everything works through one CFFFONT, whose
 * cursor, operand stack and current DICT values are shared, so a helper that follows an offset
 * moves the cursor for its caller too. Glyph names or CIDs can finally be written to the font's
 * CharSet or CIDSet, or compared with what is stored there.
 */
#include "fonts/cff_reader.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "core/c_locale.h"
#include "core/checked.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/limits.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "core/value_text.h"
#include "fonts/cidset.h"
#include "fonts/encodings.h"
#include "fonts/font_tables_data.h"
#include "fonts/font_usage.h"
#include "fonts/program_bytes.h"
#include "pdfa/fix_gate.h"

namespace varnel {

// Both maps answer -1 for a key that was never set, and callers test for a negative result to find
// SIDs without a glyph.
CFFFONT::CFFFONT() {
  codemap_reset(gid_to_sid, -1);
  codemap_reset(sid_to_gid, -1);
}

CFFFONT::~CFFFONT() {
  codemap_free(gid_to_sid);
  codemap_free(sid_to_gid);
}

namespace {

// ---- Cursor ---------------------------------------------------------------------------------

void seek(CFFFONT& f, int64_t pos) {
  // Offsets come from the font, so they are clamped to 0..length. A position equal to length is
  // the end, where byte() returns -1.
  f.pos = pos < 0 ? 0 : pos > f.length ? f.length : int32_t(pos);
}

int byte(CFFFONT& f) {
  if (f.pos >= f.length) {
    f.pos = f.length;
    return -1;
  }
  return f.bytes[f.pos++];
}

// Big-endian values of n bytes; a missing byte reads as 0xFF.
uint32_t uint_n(CFFFONT& f, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i)
    v = v << 8 | uint32_t(byte(f) & 0xFF);
  return v;
}
int32_t u16(CFFFONT& f) { return int32_t(uint_n(f, 2)); }

void charge(CFFFONT& f, int64_t cost) {
  // The total is kept in f and grows with DICT bytes, FDSelect ranges and charstring steps over
  // all glyphs, so subroutines that call each other many times run into a limit tied to the
  // program's size.
  f.work += cost;
  if (f.work > limits::kCffWorkBase + limits::kCffWorkPerByte * int64_t(f.program.size()))
    throw_invalidfont();
}

// ---- Operand stack --------------------------------------------------------------------------

double& slot(CFFFONT& f, int64_t i) { return f.stack[((i % 128) + 128) % 128]; }
void push(CFFFONT& f, double v) {
  // top itself may pass 128; the newest operand then overwrites the one pushed 128 earlier.
  slot(f, f.top) = v;
  if (f.top < INT32_MAX) ++f.top;
}
double top_operand(CFFFONT& f, int32_t below = 0) { return slot(f, int64_t(f.top) - 1 - below); }
int32_t top_int(CFFFONT& f, int32_t below = 0) {
  return truncate_real_to_i32(top_operand(f, below));
}

// ---- Numbers --------------------------------------------------------------------------------

// Operands shared by DICTs and charstrings; b0 is 32..254.
double small_number(CFFFONT& f, int b0) {
  // One byte covers -107..107 (139 is 0). Two bytes cover 108..1131 and -1131..-108: 247 0 gives
  // 108, and 254 255 gives -3 * 256 - 255 - 108 = -1131.
  if (b0 <= 246) return b0 - 139;
  const int b1 = byte(f);
  if (b0 <= 250) return (b0 - 247) * 256 + b1 + 108;
  return -(b0 - 251) * 256 - b1 - 108;
}

// A DICT real: nibbles 0-9 digits, A the decimal point, B "E", C "e-", D "?", E "-", F end.
double dict_real(CFFFONT& f) {
  static const char* const kNibble[16] = {"0", "1", "2", "3", "4",  "5", "6", "7",
                                          "8", "9", ".", "E", "e-", "?", "-", ""};
  char text[40];
  int n = 0;
  bool ended = false;
  for (;;) {
    const int b = byte(f);
    // The bytes E2 A2 5F spell "-2.25". At the end of the program b is -1, so both nibbles are F
    // and the number ends there.
    const int nib[2] = {(b >> 4) & 0xF, b & 0xF};
    for (int k = 0; k < 2 && !ended; ++k) {
      if (nib[k] == 0xF) {
        ended = true;
        break;
      }
      for (const char* p = kNibble[nib[k]]; *p && n < 30; ++p)
        text[n++] = *p;
      if (n >= 30) ended = true;
    }
    if ((b & 0xF) == 0xF || n >= 30) break;
  }
  text[n] = 0;
  char* end = nullptr;
  const double v = c_strtod(text, &end);
  // The "?" of nibble D stops the conversion early and is caught by the first test. The second is
  // written as a negated comparison so that NaN is refused as well as infinity and values beyond
  // 1e38.
  if (*end != 0 || !(std::fabs(v) <= 1e38)) throw_invalidfont();
  return v;
}

int32_t read_i32(CFFFONT& f) { return int32_t(uint_n(f, 4)); }

void set_matrix(CFFFONT& f, double a, double d) {
  f.font_matrix[0] = a;
  f.font_matrix[1] = f.font_matrix[2] = 0;
  f.font_matrix[3] = d;
  f.font_matrix[4] = f.font_matrix[5] = 0;
}

// ---- Charset and Encoding -------------------------------------------------------------------

void map_glyph(CFFFONT& f, int32_t gid, int32_t sid) {
  // When two glyphs claim the same SID, the later one wins in sid_to_gid while both keep it in
  // gid_to_sid. highest_sid is the bound for later walks over all SIDs or CIDs.
  codemap_set(f.gid_to_sid, gid, sid);
  codemap_set(f.sid_to_gid, sid, gid);
  if (sid > f.highest_sid) f.highest_sid = sid;
}

void read_charset(CFFFONT& f) {
  const int32_t count = f.charstrings.count;
  const int32_t off = f.charset_offset;
  if (off >= 0 && off <= 2) {
    for (int32_t g = 0; g < count; ++g) {
      int32_t sid = g;
      if (off == 1) sid = g < 166 ? kCffExpertCharset[g] : 0;
      if (off == 2) sid = g < 87 ? kCffExpertSubsetCharset[g] : 0;
      // SID 0 means the predefined table has run out, except for glyph 0, whose SID really is 0.
      // Glyphs after that point stay unmapped.
      if (off != 0 && g != 0 && sid == 0) break;
      map_glyph(f, g, sid);
    }
    return;
  }
  // A stored charset leaves out glyph 0, so it is mapped here and the loops below start at glyph
  // 1.
  map_glyph(f, 0, 0);
  seek(f, off);
  const int format = byte(f);
  if (format == 0) {
    for (int32_t g = 1; g < count && f.pos < f.length; ++g)
      map_glyph(f, g, u16(f));
  } else if (format == 1 || format == 2) {
    int32_t g = 1;
    while (g < count && f.pos < f.length) {
      int32_t sid = u16(f);
      // left counts the glyphs after the first one: SID 34 with left 2 gives three glyphs the SIDs
      // 34, 35 and 36. The inner loop also stops at the glyph count, since a range may claim more
      // glyphs than exist.
      const int32_t left = format == 1 ? byte(f) & 0xFF : u16(f);
      for (int32_t k = 0; k <= left && g < count; ++k)
        map_glyph(f, g++, sid++);
    }
  } else {
    debug_print("Bad charset type: %02X\n", format);
  }
}

int32_t glyph_of_sid(CFFFONT& f, int32_t sid) { return codemap_get(&f.sid_to_gid, sid); }

// Fills the code-to-glyph table. read_charset must have run, because the predefined encodings and
// the supplements name glyphs by SID.
void read_encoding(CFFFONT& f) {
  const int32_t saved = f.pos;
  for (int32_t& e : f.encoding)
    e = 0;
  const int32_t off = f.encoding_offset;
  if (off == 0 || off == 1) {
    const uint16_t* sids = off == 0 ? kCffStandardEncoding : kCffExpertEncoding;
    // A code whose SID the charset lacks becomes -1 here, whereas a code that a stored encoding
    // does not mention stays 0, the .notdef glyph.
    for (int c = 0; c < 256; ++c)
      f.encoding[c] = glyph_of_sid(f, sids[c]);
    return;
  }
  int format = -1;
  if (off >= 0 && off < f.length) {
    seek(f, off);
    format = byte(f);
  }
  const int32_t count = f.charstrings.count;
  if (format == 0 || format == 128) {
    const int n = byte(f) & 0xFF;
    // The table lists codes in glyph order from glyph 1, so the loop index is the glyph and the
    // byte read is its code.
    for (int i = 1; i <= n && i < count; ++i)
      f.encoding[byte(f) & 0xFF] = i;
  } else if (format == 1 || format == 129) {
    const int ranges = byte(f) & 0xFF;
    int32_t g = 1;
    for (int r = 0; r < ranges && g < count; ++r) {
      int code = byte(f) & 0xFF;
      const int left = byte(f) & 0xFF;
      // The code wraps from 255 to 0, which keeps the index inside the 256 entries when a range
      // runs over the end.
      for (int k = 0; k <= left && g < count; ++k, code = (code + 1) & 0xFF)
        f.encoding[code] = g++;
    }
  } else {
    debug_print("Bad encoding type: %02X\n", format);
  }
  if (format & 0x80) {
    const int sups = byte(f) & 0xFF;
    for (int i = 0; i < sups && f.pos < f.length; ++i) {
      // Each supplement gives a code to a glyph named by SID, replacing whatever the main table
      // put at that code.
      const int code = byte(f) & 0xFF;
      f.encoding[code] = glyph_of_sid(f, u16(f));
    }
  }
  seek(f, saved);
}

// ---- Width of a glyph -----------------------------------------------------------------------

int32_t glyph_fd(CFFFONT& f, int32_t g) {
  // Returns the index of the Font DICT for glyph g, 0 when the table is absent or of another
  // format. A format 0 table that ends too early gives -1, which select_fd treats separately.
  if (f.fdselect_offset >= f.length || f.fdselect_offset < 0) return 0;
  seek(f, f.fdselect_offset);
  const int format = byte(f);
  if (format == 0) {
    if (g >= f.charstrings.count) return 0;
    seek(f, int64_t(f.fdselect_offset) + 1 + g);
    return byte(f);
  }
  if (format != 3) return 0;
  const int32_t ranges = u16(f);
  int32_t first = u16(f);
  for (int32_t r = 0; r < ranges && f.pos < f.length; ++r) {
    const int fd = byte(f) & 0xFF;
    // A range has no end of its own: the next range's first glyph, or the closing sentinel, ends
    // it. With firsts 0 and 10 and sentinel 20, glyph 12 fails 0..9 and matches 10..19.
    const int32_t next = u16(f);
    charge(f, 1);
    if (g >= first && g < next) return fd;
    first = next;
  }
  return 0;
}

// Loads the Font DICT of glyph g, and through it the Private DICT with its widths and local
// subroutines, into the shared fields. It leaves the glyph's full matrix in font_matrix.
void select_fd(CFFFONT& f, int32_t g) {
  set_matrix(f, 1, 1);
  double before[6];
  std::memcpy(before, f.top_matrix, sizeof before);
  f.fd = glyph_fd(f, g);
  seek(f, f.fdarray_offset);
  CFFINDEX fdarray{};
  read_cff_index(f, fdarray);
  // With an unknown FD (negative) all Font DICTs are read in turn, so a value set by several of
  // them ends as the last one left it.
  const int32_t first = f.fd < 0 ? 0 : f.fd;
  const int32_t last = f.fd < 0 ? fdarray.count - 1 : f.fd;
  // Cleared so that after the loop the flag speaks only of Font DICTs; the Top DICT's flag was
  // saved in top_matrix_set.
  f.matrix_set = 0;
  for (int32_t i = first; i <= last; ++i) {
    set_matrix(f, 0.001, 0.001);
    const int32_t len = i < fdarray.count ? cff_index_element(f, fdarray, i) : 0;
    read_cff_dict(f, f.pos, len);
  }
  // An FD's own matrix times the Top DICT's (a font may scale by 1/1000 in its Top DICT and
  // leave the identity in its FDs); an FD without one takes the Top DICT's.
  if (!f.matrix_set && f.top_matrix_set) {
    std::memcpy(f.font_matrix, before, sizeof before);
    return;
  }
  // Also reached when neither level has a matrix: the 0.001 default is then multiplied by the
  // saved Top DICT matrix, which is the identity after a ROS operator.
  double m[6];
  const double* a = f.font_matrix;
  const double* b = before;
  m[0] = a[0] * b[0] + a[1] * b[2];
  m[1] = a[0] * b[1] + a[1] * b[3];
  m[2] = a[2] * b[0] + a[3] * b[2];
  m[3] = a[2] * b[1] + a[3] * b[3];
  m[4] = a[4] * b[0] + a[5] * b[2] + b[4];
  m[5] = a[4] * b[1] + a[5] * b[3] + b[5];
  std::memcpy(f.font_matrix, m, sizeof m);
}

int32_t stored_width(double width, double factor) {
  // Adding 0.5 before truncation rounds a positive width to the nearest integer. In a font of 2048
  // units per em the factor is about 0.488, so a width of 1024 is stored as 500.
  return truncate_real_to_i32(width * factor + 0.5);
}

bool key_is(const PDFVALUE& key, BUILTIN_NAME id) { return name_id(key) == id; }

} // namespace

// ---- INDEX and DICT -------------------------------------------------------------------------

void read_cff_index(CFFFONT& f, CFFINDEX& index) {
  index = CFFINDEX{};
  index.count = u16(f);
  // An empty INDEX is only its two count bytes, with no offset size or offsets after them.
  if (index.count == 0) {
    index.offsets = index.data_start = f.pos;
    return;
  }
  const int off_size = byte(f);
  if (off_size < 1 || off_size > 4) throw_invalidfont();
  index.off_size = off_size;
  index.offsets = f.pos;
  index.data_start = int32_t(
      std::min<int64_t>(int64_t(f.pos) + int64_t(index.count + 1) * off_size, int64_t(INT32_MAX)));
  seek(f, int64_t(index.offsets) + int64_t(index.count) * off_size);
  const int64_t last = uint_n(f, off_size);
  // Offsets count from the byte before the data, hence the -1. With count 2, one-byte offsets at
  // 100 and a last offset of 8, data_start is 103 and the cursor ends at 110, after 7 bytes of
  // data.
  seek(f, int64_t(index.data_start) - 1 + last);
}

// Moves the cursor to element i and returns its length. The length is not cut to the end of the
// program, so callers that read the bytes directly must check it.
int32_t cff_index_element(CFFFONT& f, const CFFINDEX& index, int32_t i) {
  if (index.count == 0) {
    seek(f, index.data_start);
    return 0;
  }
  // An index out of range becomes the end offset: the cursor lands after the data and the length
  // is 0. Offsets that run backwards also give length 0.
  if (i > index.count || i < 0) i = index.count;
  seek(f, int64_t(index.offsets) + int64_t(i) * index.off_size);
  const int64_t start = uint_n(f, index.off_size);
  int64_t length = 0;
  if (i < index.count) length = int64_t(uint_n(f, index.off_size)) - start;
  seek(f, int64_t(index.data_start) - 1 + start);
  return int32_t(std::max<int64_t>(0, std::min<int64_t>(length, INT32_MAX)));
}

// Reads a DICT into the fields of f; only operators present change anything, so defaults must be
// set beforehand. Operators take operands from the top of the stack and, apart from Private, leave
// them there.
void read_cff_dict(CFFFONT& f, int32_t start, int32_t length) {
  seek(f, start);
  const int64_t end = std::min<int64_t>(int64_t(f.pos) + std::max(length, 0), f.length);
  charge(f, end - f.pos);
  while (f.pos < end) {
    int b0 = byte(f);
    if (b0 == 28) {
      push(f, int16_t(uint_n(f, 2)));
    } else if (b0 == 29 || b0 == 255) {
      push(f, read_i32(f));
    } else if (b0 == 30) {
      push(f, dict_real(f));
    } else if (b0 >= 32) {
      push(f, small_number(f, b0));
    } else {
      int op = b0;
      if (b0 == 12) {
        const int b1 = byte(f);
        // Two-byte operators are numbered 1200 plus the second byte, so 12 7 is 1207. A missing
        // second byte gives 1199, which matches no case.
        op = b1 < 0 ? 1199 : 1200 + b1;
      }
      // Some operators follow an offset elsewhere in the program; the cursor must come back here
      // or the rest of the DICT would be lost.
      const int32_t here = f.pos;
      switch (op) {
      case 15:
        f.charset_offset = top_int(f);
        break;
      case 16:
        f.encoding_offset = top_int(f);
        break;
      case 17:
        // glyph is -1 only until the first glyph is measured, so DICTs read by select_fd cannot
        // replace the font's charstrings.
        if (f.glyph == -1) {
          seek(f, top_int(f));
          read_cff_index(f, f.charstrings);
          seek(f, here);
        }
        break;
      case 18: {
        const int32_t off = top_int(f);
        const int32_t size = top_int(f, 1);
        f.top -= 2;
        // A Private operator inside a Private DICT is ignored, which keeps a DICT that points at
        // itself from recursing.
        if (f.in_private) break;
        const int32_t saved_private = f.private_offset;
        f.in_private = 1;
        f.private_offset = off;
        try {
          read_cff_dict(f, off, size);
        } catch (...) {
          f.in_private = 0;
          throw;
        }
        f.in_private = 0;
        f.private_offset = saved_private;
        seek(f, here);
        break;
      }
      case 19:
        // The Subrs offset is relative to the start of the Private DICT, which is why
        // private_offset is set before that DICT is read.
        seek(f, int64_t(f.private_offset) + top_int(f));
        read_cff_index(f, f.local_subrs);
        seek(f, here);
        break;
      case 20:
        f.default_width = std::trunc(top_operand(f));
        break;
      case 21:
        f.nominal_width = std::trunc(top_operand(f));
        break;
      case 1207:
        // The first matrix operand lies deepest, five below the top.
        for (int k = 0; k < 6; ++k)
          f.font_matrix[k] = top_operand(f, 5 - k);
        f.matrix_set = 1;
        break;
      case 1230:
        f.is_cid = 1;
        // In a CID font the Top DICT's default matrix is the identity, since the Font DICTs bring
        // the scale; keeping 0.001 at both levels would scale twice.
        set_matrix(f, 1, 1);
        break;
      case 1236:
        f.fdarray_offset = top_int(f);
        break;
      case 1237:
        f.fdselect_offset = top_int(f);
        break;
      default:
        break;
      }
    }
  }
}

// ---- Charstrings ----------------------------------------------------------------------------

namespace {

// A subroutine number is stored minus this bias, so small operands reach more of them: with 100
// subroutines, operand -107 calls number 0.
int32_t subr_bias(int32_t count) { return count < 1240 ? 107 : count < 33900 ? 1131 : 32768; }

// Decides the width: with a width operand (the bottom one) nominalWidthX + it, else
// defaultWidthX.
void decide_width(CFFFONT& f, bool has_width) {
  f.width = has_width ? f.nominal_width + f.stack[0] : f.default_width;
  f.width_decided = 1;
}

} // namespace

// Interprets only as much of a charstring as the width needs; no outline is built. The width, if
// given, is an extra operand at the bottom of the stack of the first operator that clears it, so
// operand counts decide.
void run_type2_charstring(CFFFONT& f, int32_t start, int32_t length) {
  seek(f, start);
  int64_t end = std::min<int64_t>(int64_t(f.pos) + std::max(length, 0), f.length);
  while (f.pos < end && !f.width_decided) {
    charge(f, 1);
    const int b0 = byte(f);
    if (b0 == 28) {
      push(f, int16_t(uint_n(f, 2)));
      continue;
    }
    if (b0 == 255) {
      // A 16.16 fixed-point number: 00 01 80 00 is 98304 / 65536 = 1.5.
      push(f, read_i32(f) / 65536.0);
      continue;
    }
    if (b0 >= 32) {
      push(f, small_number(f, b0));
      continue;
    }
    int op = b0;
    if (b0 == 12) {
      const int b1 = byte(f);
      op = b1 < 0 ? 1199 : 1200 + b1;
    }
    f.nargs = f.top;
    const int32_t n = f.nargs;
    switch (op) {
    case 1:
    case 3:
    case 18:
    case 23: // hstem vstem hstemhm vstemhm
      // Stem hints come in pairs, so an odd count means a width in front: 5 operands are a width
      // and 2 stems. An even count leaves the question open and the run goes on.
      f.stems += n / 2;
      if (n & 1) decide_width(f, true);
      break;
    case 19:
    case 20: // hintmask cntrmask
      if (n >= 2) f.stems += n / 2;
      if (n & 1) decide_width(f, true);
      // One mask bit per stem follows the operator, rounded up to whole bytes: 10 stems take 2.
      // Unless skipped, these bytes would be read as operators.
      seek(f, int64_t(f.pos) + (int64_t(f.stems) + 7) / 8);
      break;
    case 21: // rmoveto
      // rmoveto has two operands of its own, so three mean a width; the single-operand moves below
      // have the parity reversed.
      decide_width(f, n & 1);
      break;
    case 22:
    case 4: // hmoveto vmoveto
      decide_width(f, !(n & 1));
      break;
    case 14: // endchar
      decide_width(f, n & 1);
      break;
    case 11: // return
      return;
    case 10:
    case 29: { // callsubr callgsubr
      if (n < 1) {
        debug_print("!!! opstack underflow !!!\n");
        throw_invalidfont();
      }
      // The index is chosen before the bias, since local and global subroutines may differ in
      // number and so in bias.
      const CFFINDEX index = op == 10 ? f.local_subrs : f.global_subrs;
      const int64_t i = int64_t(top_int(f)) + subr_bias(index.count);
      --f.top;
      if (i < 0 || i >= index.count) throw_invalidfont();
      if (f.subr_depth >= limits::kMaxType2SubrNesting) throw_invalidfont();
      const int32_t back = f.pos;
      const int32_t len = cff_index_element(f, index, int32_t(i));
      ++f.subr_depth;
      run_type2_charstring(f, f.pos, len);
      --f.subr_depth;
      if (f.width_decided) return;
      seek(f, back);
      // Skipping the reset below lets a subroutine leave operands for its caller, as Type 2
      // charstrings allow.
      continue; // the stack is kept
    }
    case 1222: // ifelse
      if (n >= 4) {
        const double v2 = top_operand(f), v1 = top_operand(f, 1);
        const double s2 = top_operand(f, 2), s1 = top_operand(f, 3);
        f.top -= 4;
        // The operands are s1 s2 v1 v2, and the result replaces all four: 5 9 1 2 leaves 5,
        // because 1 <= 2.
        push(f, v1 <= v2 ? s1 : s2);
      }
      continue;
    default:
      break;
    }
    // Operators that leave the switch by break empty the stack, so the next one counts only its
    // own operands.
    f.top = 0;
  }
}

// Returns the width in glyph units and leaves in width_factor the scale to thousandths of an em.
// parse_cff must have run; the shared per-glyph state is reset here, including the nesting depth
// that a throw may have left raised.
double cff_glyph_width(CFFFONT& f, int32_t g) {
  f.glyph = g;
  f.top = 0;
  if (f.fdarray_offset != 0) select_fd(f, g);
  f.top = 0; // the Font and Private DICTs leave their operands behind
  f.width = f.nominal_width;
  f.x = f.y = 0;
  f.width_decided = 0;
  f.stems = 0;
  f.subr_depth = 0;
  const int32_t len = cff_index_element(f, f.charstrings, g);
  run_type2_charstring(f, f.pos, len);
  // The charstring ended without an operator that settles the width.
  if (!f.width_decided) f.width = f.default_width;
  f.width_factor = f.font_matrix[0] * 1000;
  return f.width;
}

// ---- Names ----------------------------------------------------------------------------------

int32_t cff_sid_of_name(CFFFONT& f, const char* name) {
  for (int32_t i = 0; i < kCffStandardStringCount; ++i)
    if (std::strcmp(kCffStandardStrings[i], name) == 0) return i;
  const size_t n = std::strlen(name);
  // SIDs beyond the standard strings number the font's own String INDEX from 0, so its element i
  // has SID kCffStandardStringCount + i. The first match wins.
  for (int32_t i = 0; i < f.string_index.count; ++i) {
    const int32_t len = cff_index_element(f, f.string_index, i);
    if (size_t(len) == n && int64_t(f.pos) + len <= f.length &&
        std::memcmp(f.bytes + f.pos, name, n) == 0)
      return kCffStandardStringCount + i;
  }
  return -1;
}

std::string cff_sid_name(CFFFONT& f, int32_t sid) {
  if (sid < 0) {
    debug_print("SID: %d\n", sid);
    return std::string();
  }
  if (sid < kCffStandardStringCount) return kCffStandardStrings[sid];
  const int32_t i = sid - kCffStandardStringCount;
  if (i >= f.string_index.count) return std::string();
  const int32_t len = cff_index_element(f, f.string_index, i);
  // A name of 256 bytes or more, or one that runs past the program, is treated as having no name.
  if (len >= 256 || int64_t(f.pos) + len > f.length) return std::string();
  return std::string(reinterpret_cast<const char*>(f.bytes + f.pos), size_t(len));
}

void apply_pdf_encoding(CFFFONT& f, const PDFVALUE& encoding) {
  const char* const* names = standard_encoding(encoding_base(encoding));
  // Without a named base, or with StandardEncoding, the program's own encoding stays in place as
  // the base for the differences.
  if (names && names != kStandardEncoding) {
    for (int c = 0; c < 256; ++c) {
      const int32_t sid = cff_sid_of_name(f, names[c]);
      // -1 marks a code whose glyph name the program does not hold; such codes are not measured
      // later.
      f.encoding[c] = sid < 0 ? -1 : glyph_of_sid(f, sid);
    }
  }
  // Differences are applied last so that they override the base.
  walk_differences(encoding, [&](int32_t code, const PDFNAME* name) {
    const int32_t sid = cff_sid_of_name(f, name_record_text(name));
    f.encoding[code] = sid < 0 ? -1 : glyph_of_sid(f, sid);
  });
}

// ---- Header ---------------------------------------------------------------------------------

void cff_attach_program(CFFFONT& f) {
  // bytes points into f.program, so the vector must not change while the font is in use. parse_cff
  // may move this window to a table inside the program.
  f.bytes = f.program.data();
  f.length = int32_t(f.program.size());
  f.pos = 0;
}

void parse_cff(CFFFONT& f) {
  f.charset_offset = f.encoding_offset = f.fdarray_offset = f.fdselect_offset = 0;
  f.is_cid = 0;
  f.matrix_set = f.top_matrix_set = 0;
  f.nominal_width = f.default_width = 0;
  f.stems = 0;
  f.top = 0;
  for (int32_t& e : f.encoding)
    e = 0;
  f.width_factor = 1;
  // Marks font-level reading, during which read_cff_dict accepts a CharStrings operator.
  f.glyph = -1;
  f.highest_sid = 0;

  seek(f, 0);
  f.major = byte(f);
  f.minor = byte(f);
  f.hdr_size = byte(f);
  f.off_size = byte(f);
  if (f.major == 'O') {
    if (f.minor != 'T' || f.hdr_size != 'T' || f.off_size != 'O') throw_invalidfont();
    seek(f, 4);
    const int32_t tables = u16(f);
    bool found = false;
    for (int32_t t = 0; t < tables; ++t) {
      // The table directory starts at byte 12 with 16 bytes per table: tag, checksum, offset and
      // length.
      seek(f, 12 + int64_t(t) * 16);
      if (f.pos >= f.length) break;
      const uint32_t tag = uint_n(f, 4);
      uint_n(f, 4);
      const int64_t offset = uint_n(f, 4), length = uint_n(f, 4);
      if (tag != 0x43464620u) continue; // "CFF "
      if (debug_bit(0x400))
        debug_print("Located CFF table at %lX, length %lX\n", long(offset), long(length));
      const int64_t start = std::min<int64_t>(offset, f.length);
      // CFF offsets count from the start of the CFF data, so the window is moved there and cut to
      // the table, and the header is read again below.
      f.bytes += start;
      f.length = int32_t(std::min<int64_t>(length, f.length - start));
      f.pos = 0;
      found = true;
      break;
    }
    // At the end of the data the header bytes read as -1, so a wrapper without a CFF table fails
    // the version test below.
    if (!found) seek(f, f.length);
    f.major = byte(f);
    f.minor = byte(f);
    f.hdr_size = byte(f);
    f.off_size = byte(f);
  }
  if (f.major != 1 || f.hdr_size > 4 || f.off_size > 4) throw_invalidfont();
  read_cff_index(f, f.name_index);
  read_cff_index(f, f.top_dict_index);
  read_cff_index(f, f.string_index);
  read_cff_index(f, f.global_subrs);
  f.local_subrs = CFFINDEX{};
  f.charstrings = CFFINDEX{};
  set_matrix(f, 0.001, 0.001);
  const int32_t len = cff_index_element(f, f.top_dict_index, 0);
  read_cff_dict(f, f.pos, len);
  if (f.is_cid) {
    // select_fd overwrites font_matrix for each glyph, so the Top DICT's matrix is kept apart.
    std::memcpy(f.top_matrix, f.font_matrix, sizeof f.top_matrix);
    f.top_matrix_set = f.matrix_set;
  }
  // The charset needs the glyph count from the Top DICT's CharStrings, and the encoding needs the
  // charset's SID map, which fixes this order.
  read_charset(f);
  read_encoding(f);
}

// ---- CharSet and CIDSet ---------------------------------------------------------------------

Value build_charset_string(CFFFONT& f, FONTUSAGE& usage) {
  std::unordered_set<std::string> seen{".notdef"};
  std::string out;
  for (int c = 0; c < 256; ++c) {
    if (codemap_get(&usage.widths, c) < 0 || f.encoding[c] < 0) continue;
    std::string name = cff_sid_name(f, codemap_get(&f.gid_to_sid, f.encoding[c]));
    if (seen.insert(name).second) out += "/" + name;
  }
  Value s;
  new_string_value(s, out.data(), int32_t(out.size()));
  return s;
}

void write_cff_cidset(CFFFONT& f, const PDFVALUE& font, PDFDOC& doc) {
  std::vector<uint8_t> bits;
  auto set = [&](int32_t cid) {
    if (cid < 0 || cid > 0xFFFF) return;
    if (bits.size() <= size_t(cid >> 3)) bits.resize(size_t(cid >> 3) + 1, 0);
    // Bits run from the high end of each byte: CID 10 sets 0x20 in byte 1.
    bits[size_t(cid >> 3)] |= uint8_t(0x80 >> (cid & 7));
  };
  if (f.is_cid) {
    for (int32_t c = 0; c <= f.highest_sid && c <= 0xFFFF; ++c)
      if (glyph_of_sid(f, c) >= 0) set(c);
  } else {
    // Without CIDs of its own the program is addressed by glyph index, as in read_cff_font, so
    // each glyph number is a CID.
    for (int32_t g = 0; g < f.charstrings.count; ++g)
      set(g);
  }
  put_cidset_stream(doc, font, bits.data(), int32_t(bits.size()));
}

// The test goes one way: only computed names absent from the stored CharSet count, and extra
// stored names are accepted. The first absent one is reported and the whole string replaced.
void check_charset(PDFDOC& doc, const PDFVALUE& font, const PDFVALUE& computed) {
  Value fd = dict_get(font, N_FontDescriptor);
  Value stored = dict_get(fd, N_CharSet);
  if (resolve_ref(stored) != PDF_STRING || resolved_type(computed) != PDF_STRING) return;
  auto split = [](const PDFSTRING* s, std::unordered_set<std::string>* into,
                  std::vector<std::string>* list) {
    std::string cur;
    bool any = false;
    for (int32_t i = 0; i <= s->length; ++i) {
      // Running one step past the last byte closes the final name. Text before the first slash
      // belongs to no name and is dropped.
      if (i == s->length || s->data[i] == '/') {
        if (any) {
          if (into) into->insert(cur.substr(0, 255));
          if (list) list->push_back(cur);
        }
        cur.clear();
        any = i < s->length;
        continue;
      }
      cur += char(s->data[i]);
    }
  };
  std::unordered_set<std::string> have;
  split(stored->u.string, &have, nullptr);
  Value c(computed);
  resolve_ref(c);
  std::vector<std::string> names;
  split(c->u.string, nullptr, &names);
  for (const std::string& n : names) {
    if (have.count(n.substr(0, 255))) continue;
    report_object_msg(doc, doc.gstate.font, 1, 485);
    dict_put(fd, N_CharSet, c);
    return;
  }
}

// ---- The reader -----------------------------------------------------------------------------

void read_cff_font(CFFFONT& f, FILTER& program, const PDFVALUE& font, FONTUSAGE& usage, PDFDOC& doc,
                   const PDFVALUE& write_key, const PDFVALUE& check_key) {
  f.program.clear();
  read_program_bytes(program, f.program);
  if (debug_bit(0x400)) debug_print("CFF length: %d\n", int(f.program.size()));
  cff_attach_program(f);
  parse_cff(f);
  codemap_reset(usage.widths, kNoWidth);
  const bool trace = debug_bit(0x400);
  if (trace) debug_print("CFF nGlyphs: %d, is_CIDFont: %d\n", f.charstrings.count, f.is_cid);

  auto measure = [&](int32_t key, int32_t g) {
    const double w = cff_glyph_width(f, g);
    const int32_t stored = stored_width(w, f.width_factor);
    codemap_set(usage.widths, key, stored);
    if (trace) debug_print("%04X %d => %d => %d (%g)\n", key, key, g, stored, w);
  };

  if (f.is_cid) {
    CIDSETCHECK* check = nullptr;
    if (key_is(check_key, N_CIDSet)) {
      check = load_cidset_check(usage, font, f.highest_sid + 1);
      // The charset's CIDs with their glyphs (CID 0 is the program's own .notdef), so that a
      // rewritten CIDSet lists exactly the CIDs the program holds.
      codemap_reset(check->cid_map, 0);
      check->program_has_cid0 = 1;
    }
    for (int32_t c = 0; c <= f.highest_sid && c <= 0xFFFF; ++c) {
      const int32_t g = glyph_of_sid(f, c);
      // CIDs need not be contiguous; those without a glyph keep kNoWidth.
      if (g < 0) continue;
      if (check) codemap_set(check->cid_map, c, g);
      measure(c, g);
    }
    if (key_is(write_key, N_CIDSet)) write_cff_cidset(f, font, doc);
    return;
  }
  // A program without CIDs inside a CID font: the CID is used directly as the glyph index, and the
  // PDF encoding plays no part.
  if (resolved_type(dict_get(font, N_CIDSystemInfo)) == PDF_DICT) {
    if (trace) debug_print("Normal CFF used as CIDFont\n");
    for (int32_t g = 0; g < f.charstrings.count; ++g)
      measure(g, g);
    if (key_is(write_key, N_CIDSet)) write_cff_cidset(f, font, doc);
    return;
  }
  Value encoding = dict_get(font, N_Encoding);
  if (debug_bit(0x400)) debug_print("CFFPARSE:Encoding: %s\n", value_to_text(encoding));
  // This must precede the measuring loop, which takes the glyph of each code from f.encoding.
  apply_pdf_encoding(f, encoding);
  for (int c = 0; c < 256; ++c)
    if (f.encoding[c] >= 0) measure(c, f.encoding[c]);
  if (key_is(write_key, N_CharSet)) {
    Value charset = build_charset_string(f, usage);
    Value fd = dict_get(font, N_FontDescriptor);
    if (resolved_type(fd) == PDF_DICT) dict_put(fd, N_CharSet, charset);
  } else if (key_is(check_key, N_CharSet)) {
    Value charset = build_charset_string(f, usage);
    check_charset(doc, font, charset);
  }
}

} // namespace varnel
