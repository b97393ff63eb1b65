/*
 * Brings the library and two outside programs to one plain bitmap type so that tests can compare
 * their pages. Pixels move between PackedBitmap bytes, PBM files and the library's rows of 32-bit
 * words, while jbig2dec and ImageMagick run as commands whose PBM output goes through parse_pbm.
 * Comparison covers whole bytes, so padding bits after the last pixel of a row count too. Reports
 * from the library are formatted and stored in the VekRecorder that was installed with the state.
 */
#include "support/jbig2_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>

#include "jbig2/image/vek_image.h"
#include "support/support.h"

namespace vtest {

bool VekRecorder::has_code(int code) const {
  for (const VekReport& r : reports)
    if (r.code == code) return true;
  return false;
}

bool VekRecorder::has_message(const std::string& message) const {
  for (const VekReport& r : reports)
    if (r.message == message) return true;
  return false;
}

void vek_record_callback(void* user, const char* file, const char* func, int line, int code,
                         const char* format, ...) {
  auto* recorder = static_cast<VekRecorder*>(user);
  VekReport r;
  r.file = file ? file : "";
  r.func = func ? func : "";
  r.line = line;
  r.code = code;
  // Longer messages are cut to 1023 characters, which matters when has_message compares the full
  // text.
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format ? format : "", args);
  va_end(args);
  r.message = buffer;
  recorder->reports.push_back(r);
}

Vek_State* make_vek_state(VekRecorder* recorder) {
  Vek_State* state = nullptr;
  int rc = Vek_InitVekState(&state, nullptr, nullptr, recorder,
                            recorder ? vek_record_callback : nullptr, 0, 0);
  return rc == 0 ? state : nullptr;
}

PackedBitmap make_bitmap(int width, int height) {
  PackedBitmap b;
  b.width = width;
  b.height = height;
  // All pixels start white. A row of 10 pixels takes 2 bytes, so a height of 3 gives 6 bytes.
  b.bits.assign(b.row_bytes() * static_cast<size_t>(height), 0);
  return b;
}

bool parse_pbm(const std::string& bytes, PackedBitmap* out) {
  size_t p = 0;
  // Skips white space and # comments; a comment stops at its newline, which the next pass takes as
  // white space.
  auto space = [&] {
    while (p < bytes.size()) {
      if (bytes[p] == '#') {
        while (p < bytes.size() && bytes[p] != '\n')
          ++p;
      } else if (std::isspace(static_cast<unsigned char>(bytes[p]))) {
        ++p;
      } else {
        break;
      }
    }
  };
  auto number = [&](int* v) {
    space();
    if (p >= bytes.size() || !std::isdigit(static_cast<unsigned char>(bytes[p]))) return false;
    long x = 0;
    while (p < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[p])) && x < 1 << 28)
      x = x * 10 + (bytes[p++] - '0');
    *v = static_cast<int>(x);
    return true;
  };
  if (bytes.compare(0, 2, "P4") != 0) return false;
  p = 2;
  int w = 0, h = 0;
  if (!number(&w) || !number(&h)) return false;
  // Exactly one byte separates the height from the pixels. Calling space() here would swallow
  // pixel bytes such as 0x20 or 0x0A.
  ++p;
  PackedBitmap b = make_bitmap(w, h);
  // Missing pixel data fails and leaves *out untouched; extra bytes at the end are ignored.
  if (bytes.size() < p + b.bits.size()) return false;
  std::copy(bytes.begin() + static_cast<long>(p),
            bytes.begin() + static_cast<long>(p + b.bits.size()), b.bits.begin());
  *out = std::move(b);
  return true;
}

std::string pbm_bytes(const PackedBitmap& bitmap) {
  std::string out =
      "P4\n" + std::to_string(bitmap.width) + " " + std::to_string(bitmap.height) + "\n";
  out.append(bitmap.bits.begin(), bitmap.bits.end());
  return out;
}

PackedBitmap bitmap_of(const VekImage* image) {
  PackedBitmap b = make_bitmap(image->header.width, image->header.height);
  for (int y = 0; y < b.height; ++y) {
    const uint32_t* row = VekImage_packedRow(image, y);
    // The first byte of a row is the top byte of its first word: byte 5 comes from word 1, shifted
    // right by 16.
    for (size_t i = 0; i < b.row_bytes(); ++i)
      b.bits[y * b.row_bytes() + i] = static_cast<uint8_t>(row[i / 4] >> (24 - 8 * (i % 4)));
  }
  return b;
}

// The caller owns the image and releases it with VekImage_free.
VekImage* image_of(Vek_State* state, const PackedBitmap& bitmap) {
  VekImage* image = nullptr;
  if (VekImage_new(state, VEK_TAG_PACKED, bitmap.width, bitmap.height, &image) != 0) return nullptr;
  for (int y = 0; y < bitmap.height; ++y) {
    uint32_t* row = VekImage_packedRow(image, y);
    // The bytes are ORed in, which counts on the new image's rows being zero. For a width of 10
    // the mask after the loop keeps the top 10 bits of word 0.
    for (size_t i = 0; i < bitmap.row_bytes(); ++i)
      row[i / 4] |= static_cast<uint32_t>(bitmap.bits[y * bitmap.row_bytes() + i])
                    << (24 - 8 * (i % 4));
    // Keep the bits after the last pixel clear.
    if (bitmap.width % 32 != 0) row[bitmap.width / 32] &= ~(0xFFFFFFFFu >> (bitmap.width % 32));
  }
  return image;
}

std::string jbig2_tool() { return binary_dir() + "/tools/jbig2"; }

// ADD_FAILURE does not end the test, so callers have to check the result before they use *out.
bool load_with_imagemagick(const std::string& path, PackedBitmap* out) {
  const std::string convert = "/usr/bin/convert";
  if (run_command("test -x " + convert).exit_code != 0) {
    ADD_FAILURE() << "ImageMagick's " << convert << " is missing (imagemagick package)";
    return false;
  }
  const std::string pbm = temp_dir() + "/converted.pbm";
  // The pbm: prefix sets the output format explicitly.
  CommandResult r =
      run_command(convert + " " + shell_quote(path) + " " + shell_quote("pbm:" + pbm), true);
  if (r.exit_code != 0) {
    ADD_FAILURE() << "convert failed: " << r.out;
    return false;
  }
  if (!parse_pbm(read_file(pbm), out)) {
    ADD_FAILURE() << "convert gave no raw PBM for " << path;
    return false;
  }
  return true;
}

PackedBitmap jbig2dec_page(const std::string& stream, const std::string& name, bool embedded) {
  const std::string dir = temp_dir();
  const std::string in = dir + "/" + name + ".jb2", out = dir + "/" + name + ".pbm";
  write_file(in, stream);
  // The -e option tells jbig2dec that the stream has no file header, as SegmentStream::embedded()
  // produces it.
  const CommandResult r = run_command(std::string("jbig2dec -q ") + (embedded ? "-e " : "") +
                                          "-t pbm -o " + shell_quote(out) + " " + shell_quote(in),
                                      true);
  // The expectations do not stop the test: after a failed decoding, the caller may get an empty 0
  // x 0 bitmap.
  EXPECT_EQ(0, r.exit_code) << name << ": " << r.out;
  PackedBitmap b;
  EXPECT_TRUE(parse_pbm(read_file(out), &b)) << name;
  return b;
}

} // namespace vtest
