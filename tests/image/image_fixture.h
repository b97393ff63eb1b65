// Image fixtures for the optimiser's tests: sample patterns packed at any depth, one-page (or
// two-page) files that draw one image XObject under a given matrix, and a look at the image as
// written (what pdfimages lists of it, its dictionary and raw data as qpdf shows them).
#pragma once

#include <string>
#include <vector>

#include "support/image_support.h"

namespace imagetest {

// Samples of a width x height image of the components at the depth, packed as PDF rows are
// (most significant bits first, rows padded to whole bytes); each sample comes from
// value(x, y, c), taken modulo 2^bits (16-bit samples big-endian).
template <typename F>
std::string packed_samples(int width, int height, int components, int bits, F value) {
  std::string out;
  const unsigned max = bits == 16 ? 0xFFFF : (1u << bits) - 1;
  for (int y = 0; y < height; ++y) {
    unsigned acc = 0;
    int held = 0;
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < components; ++c) {
        const unsigned v = unsigned(value(x, y, c)) & max;
        if (bits == 16) {
          out.push_back(char(v >> 8));
          out.push_back(char(v));
          continue;
        }
        acc = (acc << bits) | v;
        held += bits;
        while (held >= 8) {
          out.push_back(char(acc >> (held - 8)));
          held -= 8;
        }
      }
    if (held > 0) out.push_back(char(acc << (8 - held)));
  }
  return out;
}

// A smooth pattern with an edge: gradients across and down, a bright disc.
int smooth_sample(int x, int y, int c, int width, int height);

struct ImageFile {
  std::string entries; // the image dictionary's entries besides /Type, /Subtype and /Length
  std::string data;    // the stream's data as stored
  std::string matrix = "72 0 0 72 100 100"; // cm before Do
  std::string second_matrix;                // a second page drawing it under this, when set
  std::vector<std::string> extra;           // objects 6, 7, ... (the image is object 5)
};

// The file's text: catalog, pages, the page(s), the content stream(s) and the image.
std::string image_pdf(const ImageFile& f);

// The image as written to a file.
struct WrittenImage {
  vtest::ListedImage listed; // its first draw as pdfimages lists it
  std::string dictionary;    // qpdf --show-object
  std::string raw;           // qpdf --raw-stream-data
  int draws = 0;             // lines pdfimages lists
};
WrittenImage written_image(const std::string& pdf);

} // namespace imagetest
