// Helpers for image tests: pixel maps from PNM files and their PSNR, Flate data, what
// pdfimages lists of a file, SaveVarnel with its log and debug text, and the heap an operation
// takes at its peak.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vtest {

struct Pixmap {
  int width = 0, height = 0, channels = 0;
  std::string samples; // two big-endian bytes a sample when maxval is above 255
  int maxval = 255;
};

// A binary PGM or PPM; an empty map for anything else.
Pixmap parse_pnm(const std::string& file);
// A binary PGM (1 channel) or PPM (3 channels) of the map.
std::string pnm_text(const Pixmap& map);
// Mean absolute difference of two maps of one size (grey compared with the mean of RGB); 1e9
// when the sizes differ.
double mean_difference(const Pixmap& a, const Pixmap& b);
// Peak signal-to-noise ratio in dB over every sample (1000 for identical maps); -1 when the
// sizes or channels differ.
double psnr(const Pixmap& a, const Pixmap& b);

// A JPEG file of the PNM made by cjpeg with the options (a test failure when that fails).
std::string cjpeg(const std::string& pnm, const std::string& options);

// The zlib-format compression of the bytes.
std::string flate_bytes(const std::string& data);

// One line of pdfimages -list.
struct ListedImage {
  int page = 0, num = 0;
  std::string type;
  int width = 0, height = 0;
  std::string color;
  int components = 0, bpc = 0;
  std::string encoding;
  int object = 0, generation = 0;
  int x_ppi = 0, y_ppi = 0;
};
// Every image pdfimages lists of the file (a test failure and none when it fails).
std::vector<ListedImage> pdfimages_list(const std::string& pdf);

// SaveVarnel on the files with the items, and what its log and debug callbacks received.
struct SaveResult {
  int code = -1;
  std::string log, debug;
};
SaveResult save_varnel(const std::string& input, const std::string& output,
                       const std::vector<std::string>& items);

// The most heap that is in use at once above its level at the start while fn runs, and the
// largest single block it allocates; -1 for both when the build has no AddressSanitizer,
// whose allocator hooks count the blocks.
struct HeapUse {
  int64_t peak = -1;
  int64_t largest = -1;
};
HeapUse measure_heap(const std::function<void()>& fn);

} // namespace vtest
