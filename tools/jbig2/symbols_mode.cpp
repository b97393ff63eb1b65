// jbig2 symbols: the text compressor from the command line.
//
//   jbig2 symbols [-q 0..99] [--verify] [--jbig2 OUT.jb2] IN.pbm [OUT.stream]
//       Symbol coding of a bilevel page: lossless at 98 and 99, tolerant matching and class
//       merging below (default 98). Prints the symbols (and, when lossy, the classes before
//       merging), instances and symbol-stream size and the size of the symbol dictionary and
//       text region; --verify redraws the page from its symbols and instances and compares it
//       with the input (lossy qualities report the differing pixels); OUT receives the symbol
//       stream, --jbig2 the embedded JBIG2 segments.
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jbig2/err/vek_state.h"
#include "modes.h"
#include "textcomp/bit_words.h"
#include "textcomp/exact_page.h"
#include "textcomp/pixr.h"
#include "textcomp/tc_context.h"

namespace {

// Turns a PBM page into a PIXR image, has the text compressor split it into symbols and instances,
// and reports the sizes of the results. The packed rows of Pbm serve twice: they are reordered
// into the PIXR rows and later stand as the reference for the redraw. The TC_ExactPage result
// feeds the stream output, the redraw and the segment encoder in turn, so it is freed only after
// all three. One status value collects failures along the way, so a failed write or comparison
// does not keep the later steps from running.
struct Pbm {
  int width = 0, height = 0;
  std::vector<uint8_t> rows; // packed, MSB first, 1 black
  // Rounds up to whole bytes: a width of 10 gives 17 / 8 = 2.
  size_t stride() const { return (static_cast<size_t>(width) + 7) / 8; }
};

// Consumes exactly one character after the token. After the height of a P4 file that is the single
// whitespace before the raster, so the next read starts at the first pixel byte.
bool read_token(FILE* f, std::string& token) {
  token.clear();
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    if (c == '#') {
      while ((c = std::fgetc(f)) != EOF && c != '\n') {
      }
    } else if (!std::isspace(c)) {
      break;
    }
  }
  while (c != EOF && !std::isspace(c)) {
    token += static_cast<char>(c);
    c = std::fgetc(f);
  }
  return !token.empty();
}

// The size is checked before the rows are allocated, and text that is not a number becomes 0
// through atoi and is refused there too.
bool read_pbm(const char* path, Pbm& pbm) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::string magic, w, h;
  bool ok = read_token(f, magic) && read_token(f, w) && read_token(f, h);
  if (ok) {
    pbm.width = std::atoi(w.c_str());
    pbm.height = std::atoi(h.c_str());
    // Pages beyond what the symbol coder can describe are not read at all.
    ok = pbm.width > 0 && pbm.height > 0 && pbm.width <= kTcMaxWidth && pbm.height <= kTcMaxHeight;
  }
  if (ok) pbm.rows.assign(pbm.stride() * pbm.height, 0);
  if (ok && magic == "P4") {
    // A P4 raster already has the layout of rows, padded to whole bytes, so it is read in one
    // piece; a short file fails.
    ok = std::fread(pbm.rows.data(), 1, pbm.rows.size(), f) == pbm.rows.size();
  } else if (ok && magic == "P1") {
    for (int y = 0; ok && y < pbm.height; ++y)
      for (int x = 0; ok && x < pbm.width; ++x) {
        // P1 digits need no whitespace between them, so the raster is read by character and not by
        // token. Pixel x = 10 sets 0x80 >> 2 = 0x20 in byte 1 of its row.
        int c;
        while ((c = std::fgetc(f)) != EOF && c != '0' && c != '1') {
        }
        if (c == EOF)
          ok = false;
        else if (c == '1')
          pbm.rows[pbm.stride() * y + x / 8] |= 0x80 >> (x % 8);
      }
  } else {
    ok = false;
  }
  std::fclose(f);
  return ok;
}

// Does no range check: the caller keeps x and y inside the page.
bool pixel(const Pbm& pbm, int x, int y) {
  return pbm.rows[pbm.stride() * y + x / 8] & (0x80 >> (x % 8));
}

void print_error(void*, const char* file, const char* func, int line, int code, const char* format,
                 ...) {
  // Text-compressor failures arrive as 10002 and are reported again by their caller.
  if (code == VEK_ERR_DEDAVI) return;
  // Longer messages are cut to 1023 characters by vsnprintf.
  char message[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  std::fprintf(stderr, "JB2Error at %s.%d(%s) %d (%s)\n", file, line, func, code, message);
}

int usage() {
  std::fprintf(
      stderr, "usage: jbig2 symbols [-q 0..99] [--verify] [--jbig2 OUT.jb2] IN.pbm [OUT.stream]\n");
  return 2;
}

// Takes the arguments after the mode word. Returns 2 for bad usage, 1 when a step failed and 0
// otherwise.
int symbols(int argc, char** argv) {
  int quality = 98;
  bool verify = false;
  const char* jbig2_out = nullptr;
  std::vector<const char*> files;
  // Options may stand before, between or after the file names.
  for (int i = 0; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-q") && i + 1 < argc)
      quality = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--verify"))
      verify = true;
    else if (!std::strcmp(argv[i], "--jbig2") && i + 1 < argc)
      jbig2_out = argv[++i];
    else
      files.push_back(argv[i]);
  }
  if (quality < 0 || quality > 99 || files.empty() || files.size() > 2) return usage();
  Pbm pbm;
  if (!read_pbm(files[0], pbm)) {
    std::fprintf(stderr, "jbig2: %s is not a readable PBM of at most %dx%d pixels\n", files[0],
                 kTcMaxWidth, kTcMaxHeight);
    return 1;
  }
  Vek_State* vek = nullptr;
  if (Vek_InitVekState(&vek, nullptr, nullptr, nullptr, print_error, 1, 0) != 0) return 1;
  IPWState* ipw = vek->ipw;
  PIXR* page = nullptr;
  // From here on each step runs only while rc is 0, so success and failure both reach the frees at
  // the end.
  int rc = PIXR_Create(ipw, pbm.width, pbm.height, 300, 300, &page);
  uint8_t* data = nullptr;
  int32_t stride = 0;
  if (rc == 0) rc = PIXR_GetImageData(ipw, page, &data);
  if (rc == 0) rc = PIXR_GetBytesPerLine(ipw, page, &stride);
  if (rc == 0) {
    // Rows of 32-bit little-endian words: byte i of a packed row goes to byte i ^ 3.
    for (int y = 0; y < pbm.height; ++y) {
      uint8_t* row = data + static_cast<size_t>(y) * stride;
      // A PIXR row must span whole 32-bit words: at width 9 the two packed bytes land at offsets 3
      // and 2.
      for (size_t i = 0; i < pbm.stride(); ++i)
        row[i ^ 3] = pbm.rows[pbm.stride() * y + i];
      // The padding bits of a P4 row may hold anything, so they are cleared. At width 10 the mask
      // is 0xC0, which keeps the two real pixels of the last byte.
      if (pbm.width % 8)
        row[(pbm.stride() - 1) ^ 3] &= static_cast<uint8_t>(0xFF << (8 - pbm.width % 8));
    }
  }
  TC_ExactPage out{};
  if (rc == 0) rc = TC_BuildSymbolPage(ipw, page, quality, &out);
  int status = rc == 0 ? 0 : 1;
  if (rc == 0) {
    std::printf("%dx%d quality %d: %d symbols, %u instances, symbol stream %u bytes\n", pbm.width,
                pbm.height, quality, out.symbol_count, out.instance_count, out.stream_length);
    if (quality < 98)
      std::printf("classes: %d before merging, %d after\n", out.classes_before_merge,
                  out.symbol_count);
    if (files.size() == 2) {
      FILE* f = std::fopen(files[1], "wb");
      if (!f || std::fwrite(out.stream, 1, out.stream_length, f) != out.stream_length) status = 1;
      if (f) std::fclose(f);
    }
    if (verify) {
      // Copied for its size and stride; the pixels are cleared before drawing.
      Pbm drawn = pbm;
      std::fill(drawn.rows.begin(), drawn.rows.end(), 0);
      bool inside = true;
      for (uint32_t i = 0; i < out.instance_count; ++i) {
        const TC_Instance& in = out.instances[i];
        const auto* sym = static_cast<const TC_SymbolBitmap*>(in.symbol);
        for (int y = 0; y < sym->height; ++y)
          for (int x = 0; x < sym->width; ++x) {
            const uint8_t* row = sym->bits + static_cast<size_t>(y) * sym->words_per_row * 4;
            // For x = 37 this loads the word at byte 4 of the row and tests 0x80000000 >> 5 =
            // 0x04000000.
            if (!(tc_load_word(row + 4 * (x / 32)) & (0x80000000u >> (x % 32)))) continue;
            const int px = in.left + x, py = in.top + y;
            // A black pixel off the page has no place in rows, so it is noted and skipped.
            if (px < 0 || py < 0 || px >= pbm.width || py >= pbm.height) {
              inside = false;
              continue;
            }
            // Pixels are combined with OR, so where symbols overlap, white in a later one does not
            // erase black from an earlier one.
            drawn.rows[drawn.stride() * py + px / 8] |= static_cast<uint8_t>(0x80 >> (px % 8));
          }
      }
      long long differ = 0;
      for (int y = 0; y < pbm.height; ++y)
        for (int x = 0; x < pbm.width; ++x)
          differ += pixel(pbm, x, y) != pixel(drawn, x, y);
      // The pixel count alone cannot show black that fell off the page, hence the second
      // condition.
      const bool same = inside && differ == 0;
      if (quality >= 98) {
        std::printf("redraw: %s\n", same ? "identical" : "DIFFERENT");
        if (!same) status = 1;
      } else {
        std::printf("redraw: %lld pixels differ%s\n", differ,
                    inside ? "" : ", symbols off the page");
      }
    }
    uint8_t* jbig2 = nullptr;
    uint64_t jbig2_length = 0;
    // Encoded even without --jbig2, because the size is printed either way.
    const int enc = TC_EncodeSymbolSegments(ipw, &out, vek, &jbig2, &jbig2_length);
    if (enc != 0) {
      std::printf("symbol dictionary and text region: not written (%d: %s)\n", enc,
                  Vek_GetErrorString(enc));
      status = 1;
    } else {
      std::printf("symbol dictionary and text region: %llu bytes\n",
                  static_cast<unsigned long long>(jbig2_length));
      if (jbig2_out != nullptr) {
        FILE* f = std::fopen(jbig2_out, "wb");
        if (!f || std::fwrite(jbig2, 1, jbig2_length, f) != jbig2_length) status = 1;
        if (f) std::fclose(f);
      }
    }
    // Both free_fn and ipw are taken from vek, so the buffer, the result and the page are released
    // before the state.
    vek->free_fn(jbig2);
    TC_FreeExactPage(ipw, &out);
  } else {
    std::fprintf(stderr, "jbig2: symbol coding failed with %d (%s)\n", rc, Vek_GetErrorString(rc));
  }
  PIXR_Free(ipw, &page);
  Vek_FreeVekState(&vek);
  return status;
}

} // namespace

int run_symbols_mode(int argc, char** argv) {
  if (argc >= 2 && !std::strcmp(argv[1], "symbols")) return symbols(argc - 2, argv + 2);
  return usage();
}
