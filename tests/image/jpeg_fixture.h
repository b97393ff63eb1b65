// Shared by the JPEG and JPEG 2000 filter tests: sample patterns, runs of the filters over
// memory, the samples of the independent decoders (djpeg, opj_decompress) and PSNR.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/codec_base.h"
#include "core/filter.h"

namespace jpegtest {

// Samples of a width x height image of the components (interleaved, 8 bits): smooth gradients,
// a disc and some texture, so that lossy coding has edges and flat areas to code.
std::string pattern_samples(int width, int height, int components);
// A binary PGM (1 component) or PPM (3) of the samples.
std::string pnm(const std::string& samples, int width, int height, int components);

// The sample bytes of a binary PGM or PPM of maximum 255 or 65535 (16-bit samples reduced to
// their high byte); empty for anything else.
std::string pnm_samples(const std::string& file);
// Peak signal-to-noise ratio in dB of two sample strings of one size (1000 when equal, -1
// when the sizes differ or they are empty).
double psnr(const std::string& a, const std::string& b);

// djpeg's samples of a JPEG (grey or RGB), empty with a test failure when djpeg fails (or,
// unless warnings are allowed, warns: damaged data that libjpeg mends).
std::string djpeg_samples(const std::string& jpeg, bool warnings_allowed = false);

// opj_compress of raw samples (components one after another, one byte a sample up to 8 bits,
// two big-endian bytes above) of the given depth and signedness, with more options; the
// raw code stream (empty with a test failure when it fails).
std::string opj_compress_raw(const std::string& planar, int width, int height, int components,
                             int bits, bool sgnd, const std::string& options);
// JP2 files made here: a box, big-endian fields, a file around a code stream with the boxes
// given inside its header box (ihdr and colr first), a channel definition box of (channel,
// type, association) triples.
std::string box(const char* type, const std::string& body);
std::string u16(int v);
std::string u32(uint32_t v);
std::string jp2(const std::string& codestream, int width, int height, int components,
                const std::string& header_boxes);
std::string cdef(std::initializer_list<std::array<int, 3>> channels);
// Planar samples of a pattern for opj_compress_raw (two bytes a sample above 8 bits).
std::string planar_pattern(int width, int height, int components, int bits);

// opj_decompress's colour samples of a JPEG 2000 stream (raw or JP2), as its PNM output has
// them: depths up to 8 bits as they are, deeper ones reduced to their top 8 bits (empty with
// a test failure when it fails).
std::string opj_decompress_samples(const std::string& jpx);
// Each component opj_decompress gives (its PGX output), at 8 bits as above.
std::vector<std::string> opj_decompress_components(const std::string& jpx);
// What opj_dump prints about a raw code stream.
std::string opj_dump(const std::string& j2k);

// The corpus's JPEG 2000 images (of the pdfjs files named in the issue of these filters and the
// JPEG 2000 folder of PDF/A-2b): each object holding one once, and whether its dictionary names
// a colour space. Empty without a corpus.
struct CorpusImage {
  std::string file;
  int object;
  bool colorspace;
};
std::vector<CorpusImage> corpus_jpx_images();
// The image's stream data as stored (none of them has a general filter before /JPXDecode).
std::string jpx_data(const CorpusImage& image);

// A decoder's whole output and image information, or the code it raised.
struct Decoded {
  varnel::IMAGEINFO info{};
  std::string samples;
  int code = 0;
};
// Reads the decoder (which owns its chain) to its end; the decoder is released.
Decoded read_all(varnel::FILTER* decoder);

// The data an encoder (made over the output by make) writes for the first bytes of samples,
// written in pieces of odd sizes, or the code it raised in code (empty data then).
std::string encode_rows(const std::function<varnel::ENCODINGFILTER*(varnel::PDFOSTREAM*)>& make,
                        const std::string& samples, size_t bytes, int* code = nullptr);
// DCTEncode's data for the rows (the first rows_given of them, all when -1), written in pieces
// of odd sizes, or the code it raised in code.
std::string dct_encode(const std::string& samples, int width, int height, int components,
                       int quality, double resolution, int rows_given = -1, int* code = nullptr);

// A one-page file for each image (a dictionary's entries besides /Type, /Subtype, /Length and
// its stored data), drawn over the whole page at 72 dpi, one page per image.
struct PageImage {
  std::string entries;
  std::string data;
  int width = 0, height = 0;
};
std::string image_pages_pdf(const std::vector<PageImage>& images);

// Page n (from 1) of the file rendered at 72 dpi by a reader ("pdftoppm", "mutool", "gs") as
// RGB samples; empty with a test failure when the reader fails.
std::string render_samples(const std::string& reader, const std::string& pdf, int page);

} // namespace jpegtest
