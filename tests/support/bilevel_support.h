// Bilevel test pages: PBM files read and written, and the connected components that ImageMagick
// reports for a page.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace vtest {

// One byte per pixel, 1 for black.
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;

  Bitmap() = default;
  Bitmap(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h, 0) {}
  uint8_t get(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  void set(int x, int y, uint8_t v = 1) { pixels[static_cast<size_t>(y) * width + x] = v; }
  bool operator==(const Bitmap&) const = default;
};

// Reads a raw (P4) or plain (P1) PBM; an empty bitmap when the file is not one.
Bitmap read_pbm(const std::string& path);
void write_pbm(const std::string& path, const Bitmap& page);

// (left, top, width, height, pixel count) of a component.
using ComponentBox = std::tuple<int, int, int, int, int64_t>;

// The black 8-connected components of a PBM page as /usr/bin/convert reports them, sorted.
// Works for pages beyond ImageMagick's default size policy.
std::vector<ComponentBox> imagemagick_components(const std::string& pbm_path);

} // namespace vtest
