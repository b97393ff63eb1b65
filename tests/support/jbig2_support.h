// Helpers for tests of the JBIG2 codec library: an error recorder to install as a state's
// callback, and a state made with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jbig2/err/vek_state.h"

struct VekImage;

namespace vtest {

struct VekReport {
  std::string file;
  std::string func;
  int line = 0;
  int code = 0;
  std::string message; // the format with its arguments filled in
};

// Collects every report passed to vek_record_callback with this recorder as user data.
struct VekRecorder {
  std::vector<VekReport> reports;
  bool has_code(int code) const;
  bool has_message(const std::string& message) const;
};

// A Vek_ErrorCallback; user data is a VekRecorder.
void vek_record_callback(void* user, const char* file, const char* func, int line, int code,
                         const char* format, ...);

// A library state with C run-time allocators, built-in pools and the recorder as callback
// (no callback when recorder is NULL). Freed with Vek_FreeVekState.
Vek_State* make_vek_state(VekRecorder* recorder);

// A bilevel page as PBM holds it: rows of (width + 7) / 8 bytes, most significant bit first,
// 1 black.
struct PackedBitmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bits;
  bool operator==(const PackedBitmap& other) const = default;
  int get(int x, int y) const { return (bits[y * row_bytes() + x / 8] >> (7 - x % 8)) & 1; }
  void set(int x, int y) { bits[y * row_bytes() + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); }
  size_t row_bytes() const { return (static_cast<size_t>(width) + 7) / 8; }
};
PackedBitmap make_bitmap(int width, int height);

// A raw PBM (P4) file's bitmap; false when the bytes are not one.
bool parse_pbm(const std::string& bytes, PackedBitmap* out);
std::string pbm_bytes(const PackedBitmap& bitmap);
// A library image's pixels, and a new packed library image (NULL on failure) of a bitmap.
PackedBitmap bitmap_of(const VekImage* image);
VekImage* image_of(Vek_State* state, const PackedBitmap& bitmap);

// The path of the jbig2 developer tool in the build tree.
std::string jbig2_tool();

// A page image read from a BMP or PBM file through ImageMagick's converter; fails the test
// when the converter is missing or the file cannot be read.
bool load_with_imagemagick(const std::string& path, PackedBitmap* out);

// Decodes a JBIG2 stream with jbig2dec (embedded: no file header); the test fails when it does
// not decode. name: a file stem unique within the test.
PackedBitmap jbig2dec_page(const std::string& stream, const std::string& name, bool embedded);

} // namespace vtest
