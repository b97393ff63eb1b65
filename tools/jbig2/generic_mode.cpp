// jbig2: a developer tool over the JBIG2 codec library.
//   jbig2 encode [options] in.pbm out.jb2   code a PBM page as one generic region
//       --template N   generic template 0 to 3 (default 0)
//       --tpgdon       typical prediction on
//       --at x,y[,x,y,x,y,x,y]   AT pixels (default: the nominal ones of the template)
//       --type N       region segment type 36, 38 or 39 (default 39)
//       --embedded     write the embedded organisation (no file header, no end of file)
//       --size         print the size of the output in bytes
//   jbig2 decode in.jb2 out.pbm             decode the first page of a stream or file
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jbig2/err/vek_state.h"
#include "modes.h"
#include "jbig2/image/vek_image.h"
#include "jbig2/jbig2/jb2_page.h"

namespace {

// The library calls this for its errors. It stays silent unless JBIG2_VERBOSE is set, whatever its
// value; the return codes reported by encode and decode don't depend on it. A message longer than
// the buffer is cut off.
void printError(void*, const char* file, const char* func, int line, int code, const char* format,
                ...) {
  if (std::getenv("JBIG2_VERBOSE") == nullptr) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format ? format : "", args);
  va_end(args);
  std::fprintf(stderr, "jbig2: %s:%d %s: %d %s\n", file, line, func, code, text);
}

bool readFile(const char* path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    out->insert(out->end(), buffer, buffer + n);
  std::fclose(f);
  return true;
}

bool writeFile(const char* path, const uint8_t* data, size_t n) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(data, 1, n, f) == n;
  // The file is closed first, so that happens even after a short write, and its result counts
  // because buffered data may fail to reach the disk only then.
  return std::fclose(f) == 0 && ok;
}

// PBM reading: P4 (raw) and P1 (plain).
struct PbmReader {
  // A reference, so the bytes must outlive the reader.
  const std::vector<uint8_t>& d;
  size_t p = 0;
  void skipSpace() {
    while (p < d.size()) {
      if (d[p] == '#') {
        // Stops on the line break, which the next round then skips as white space.
        while (p < d.size() && d[p] != '\n')
          ++p;
      } else if (d[p] == ' ' || d[p] == '\t' || d[p] == '\r' || d[p] == '\n') {
        ++p;
      } else {
        break;
      }
    }
  }
  bool number(long* v) {
    skipSpace();
    if (p >= d.size() || d[p] < '0' || d[p] > '9') return false;
    long x = 0;
    while (p < d.size() && d[p] >= '0' && d[p] <= '9') {
      x = x * 10 + (d[p++] - '0');
      // The bound is the largest int32_t, the type to which readPbm converts both sizes.
      if (x > 0x7FFFFFFF) return false;
    }
    *v = x;
    return true;
  }
};

// Returns a new image that the caller must release with VekImage_free, or null when the header is
// malformed or the pixels run out; in the latter case the partly filled image is freed here.
VekImage* readPbm(Vek_State* state, const std::vector<uint8_t>& d) {
  if (d.size() < 2 || d[0] != 'P' || (d[1] != '4' && d[1] != '1')) return nullptr;
  PbmReader r{d, 2};
  long w = 0, h = 0;
  if (!r.number(&w) || !r.number(&h)) return nullptr;
  VekImage* image = nullptr;
  if (VekImage_new(state, VEK_TAG_PACKED, static_cast<int32_t>(w), static_cast<int32_t>(h),
                   &image) != 0)
    return nullptr;
  const bool raw = d[1] == '4';
  // Exactly one byte is skipped, as the next one is already pixel data and may itself have the
  // value of a space or a "#".
  if (raw) ++r.p; // the single white-space character after the height
  const size_t row_bytes = (static_cast<size_t>(w) + 7) / 8;
  for (long y = 0; y < h; ++y) {
    uint32_t* row = VekImage_packedRow(image, static_cast<int32_t>(y));
    for (long x = 0; x < w; ++x) {
      int bit = 0;
      if (raw) {
        // Raw rows start on whole bytes. With a width of 10 a row takes 2 bytes, so pixel 9 of row
        // 1 is in byte 2 + 1 = 3 of the data, at bit 7 - 1 = 6.
        const size_t at = r.p + static_cast<size_t>(y) * row_bytes + static_cast<size_t>(x) / 8;
        if (at >= d.size()) {
          VekImage_free(image);
          return nullptr;
        }
        bit = (d[at] >> (7 - x % 8)) & 1;
      } else {
        // Plain pixels are single characters and may stand with or without space between them, so
        // number() can't be used: it would take "101" as one value.
        r.skipSpace();
        if (r.p >= d.size()) {
          VekImage_free(image);
          return nullptr;
        }
        bit = d[r.p++] == '1';
      }
      // The leftmost pixel is the top bit of a word: x = 33 sets 0x40000000 in row[1].
      if (bit) row[x >> 5] |= 0x80000000u >> (x & 31);
    }
  }
  return image;
}

std::vector<uint8_t> pbmBytes(const VekImage* image) {
  const int32_t w = image->header.width, h = image->header.height;
  std::string head = "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  const size_t row_bytes = (static_cast<size_t>(w) + 7) / 8;
  for (int32_t y = 0; y < h; ++y) {
    const uint32_t* row = VekImage_packedRow(image, y);
    // Takes the bytes from the top of each word downwards, which gives the PBM order on any
    // machine: byte 5 is row[1] >> 16.
    for (size_t i = 0; i < row_bytes; ++i)
      out.push_back(static_cast<uint8_t>(row[i / 4] >> (24 - 8 * (i % 4))));
  }
  return out;
}

int usage() {
  std::fprintf(stderr, "usage: jbig2 encode [--template N] [--tpgdon] [--at x,y[,...]] [--type N] "
                       "[--embedded] [--size] in.pbm out.jb2\n"
                       "       jbig2 decode in.jb2 out.pbm\n");
  return 2;
}

// Pairs of x and y, one row per template. Template 0 uses all four pairs, the others only the
// first.
const int8_t kNominalAT[4][8] = {{3, -1, -3, -1, 2, -2, -2, -2},
                                 {3, -1, 0, 0, 0, 0, 0, 0},
                                 {2, -1, 0, 0, 0, 0, 0, 0},
                                 {2, -1, 0, 0, 0, 0, 0, 0}};

// Returns the exit status: 2 for a wrong command line, 1 for a failure, 0 once the output is
// written.
int encode(Vek_State* state, int argc, char** argv) {
  Jb2PageEncodeOptions options{};
  options.standalone = 1;
  options.type = 39;
  bool print_size = false;
  std::vector<int> at;
  int i = 2;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    const std::string a = argv[i];
    // An option that lacks its value fails this test and ends in the usage message.
    if (a == "--template" && i + 1 < argc) {
      options.coding.gb_template = static_cast<uint8_t>(std::atoi(argv[++i]));
    } else if (a == "--tpgdon") {
      options.coding.tpgdon = 1;
    } else if (a == "--embedded") {
      options.standalone = 0;
    } else if (a == "--size") {
      print_size = true;
    } else if (a == "--type" && i + 1 < argc) {
      options.type = static_cast<uint8_t>(std::atoi(argv[++i]));
    } else if (a == "--at" && i + 1 < argc) {
      std::string list = argv[++i];
      // For "3,-1" the rounds start at 0 and 2, and the next start, 5, is past the length 4. A
      // trailing comma adds one more item, which reads as 0.
      for (size_t p = 0; p <= list.size();) {
        size_t q = list.find(',', p);
        if (q == std::string::npos) q = list.size();
        at.push_back(std::atoi(list.substr(p, q - p).c_str()));
        p = q + 1;
      }
    } else {
      return usage();
    }
  }
  // This check has to come before the template number is used as an index into kNominalAT.
  if (argc - i != 2 || options.coding.gb_template > 3) return usage();
  if (options.type != 36 && options.type != 38 && options.type != 39) return usage();
  // The nominal pixels are filled in only after all options are read, since --at may stand before
  // --template. The pairs given then replace them from the first on; "--at 4,-1" with template 0
  // leaves the other three nominal.
  for (int k = 0; k < 4; ++k) {
    options.coding.at_x[k] = kNominalAT[options.coding.gb_template][2 * k];
    options.coding.at_y[k] = kNominalAT[options.coding.gb_template][2 * k + 1];
  }
  if (at.size() % 2 != 0 || at.size() > 8) return usage();
  for (size_t k = 0; k < at.size() / 2; ++k) {
    options.coding.at_x[k] = static_cast<int8_t>(at[2 * k]);
    options.coding.at_y[k] = static_cast<int8_t>(at[2 * k + 1]);
  }
  std::vector<uint8_t> input;
  if (!readFile(argv[i], &input)) {
    std::fprintf(stderr, "jbig2: cannot read %s\n", argv[i]);
    return 1;
  }
  VekImage* image = readPbm(state, input);
  if (image == nullptr) {
    std::fprintf(stderr, "jbig2: %s is not a PBM image\n", argv[i]);
    return 1;
  }
  uint8_t* bytes = nullptr;
  uint64_t length = 0;
  int rc = jb2EncodeGenericPage(state, image, &options, &bytes, &length);
  // Freed before the result is checked, so this one call serves both success and failure.
  VekImage_free(image);
  if (rc != 0) {
    std::fprintf(stderr, "jbig2: encoding failed: %d %s\n", rc, Vek_GetErrorString(rc));
    return 1;
  }
  const bool ok = writeFile(argv[i + 1], bytes, length);
  // The library allocated the output, so it goes back through the state's own free function,
  // whether or not the write succeeded.
  state->free_fn(bytes);
  if (!ok) {
    std::fprintf(stderr, "jbig2: cannot write %s\n", argv[i + 1]);
    return 1;
  }
  if (print_size) std::printf("%llu\n", static_cast<unsigned long long>(length));
  return 0;
}

int decode(Vek_State* state, int argc, char** argv) {
  if (argc != 4) return usage();
  std::vector<uint8_t> input;
  if (!readFile(argv[2], &input)) {
    std::fprintf(stderr, "jbig2: cannot read %s\n", argv[2]);
    return 1;
  }
  VekImage* page = nullptr;
  int rc = jb2DecodePage(state, input.data(), input.size(), &page);
  if (rc != 0) {
    std::fprintf(stderr, "jbig2: decoding failed: %d %s\n", rc, Vek_GetErrorString(rc));
    return 1;
  }
  // Decoding can succeed without yielding a page, which is reported apart from a decoding error.
  if (page == nullptr) {
    std::fprintf(stderr, "jbig2: no page in %s\n", argv[2]);
    return 1;
  }
  std::vector<uint8_t> out = pbmBytes(page);
  VekImage_free(page);
  if (!writeFile(argv[3], out.data(), out.size())) {
    std::fprintf(stderr, "jbig2: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}

} // namespace

// Sets up the one library state that either command works with and frees it after all outcomes,
// including an unknown command.
int run_generic_mode(int argc, char** argv) {
  if (argc < 2) return usage();
  Vek_State* state = nullptr;
  if (Vek_InitVekState(&state, nullptr, nullptr, nullptr, printError, 0, 0) != 0) return 1;
  int rc;
  if (std::strcmp(argv[1], "encode") == 0)
    rc = encode(state, argc, argv);
  else if (std::strcmp(argv[1], "decode") == 0)
    rc = decode(state, argc, argv);
  else
    rc = usage();
  Vek_FreeVekState(&state);
  return rc;
}
