// Image-file readers: portable anymap headers and samples, and the library's own raw formats.
#include "jbig2/image/vek_imgread.h"

#include <cstring>

#include "core/limits.h"
#include "jbig2/err/vek_state.h"

// Turns an open file into a new image. VekImage_readFile consumes two magic characters and hands
// over to the matching reader, which parses the header, creates the image, fills area[0] and ends
// in finish or fail. Comment text met while numbers or plain bits are read gathers in a buffer
// local to the reader and is attached to the image only at the end. The readers depend on the file
// position left by the step before, so the order of reads is fixed. A failed read gives NULL, and
// an image already created is freed.
#define VEK_FILE "jbig2/image/vek_imgread"

namespace {

// A fixed set, unlike isspace, which varies with the locale; EOF is not in it.
bool isSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Skips white space and comments; returns the first other character (or EOF), *failed set
// when the file ends inside a comment.
int skipSpace(FILE* file, int* failed, char* comment, size_t* commentLength) {
  // Loops because white space and comments may alternate. Several comments run together in the
  // buffer, each ending with its newline if there was room.
  for (;;) {
    int c = std::fgetc(file);
    if (isSpace(c)) continue;
    // EOF outside a comment is returned here without setting *failed; the callers refuse it
    // because it is not a digit.
    if (c != '#') return c;
    // A comment: its characters up to and including the newline, while the buffer has room.
    do {
      c = std::fgetc(file);
      if (c == EOF) {
        *failed = 1;
        return EOF;
      }
      // Stops one short of the size to leave room for the terminator that storeComment adds.
      // Further characters are still consumed, only not kept.
      if (*commentLength < VEK_COMMENT_SIZE - 1) comment[(*commentLength)++] = static_cast<char>(c);
    } while (c != '\n');
  }
}

// The header numbers of a format: width, height and, with a maximum, the maximum sample value.
bool readHeader(FILE* file, bool withMaximum, int32_t* width, int32_t* height, uint32_t* maximum,
                char* comment, size_t* commentLength) {
  int failed = 0;
  const uint32_t w = readHeaderNumber(file, &failed, comment, commentLength);
  // After a failure nothing more is read, so the flag cannot be followed by a number taken from
  // the wrong place.
  const uint32_t h = failed ? 0 : readHeaderNumber(file, &failed, comment, commentLength);
  // The default of 1 lets formats without a maximum pass the zero test below. That test matters
  // because scaleSample divides by the maximum. A width or height of 0 is accepted.
  uint32_t m = 1;
  if (withMaximum && !failed) m = readHeaderNumber(file, &failed, comment, commentLength);
  if (failed || m == 0) return false;
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  if (maximum != nullptr) *maximum = m;
  return true;
}

// Stores the collected comment with the image. A comment cut short by the buffer is kept as
// far as it goes (the file is still valid); a failure to store it does not fail the read.
void storeComment(VekImage* image, char* comment, size_t commentLength) {
  // Without text the image keeps the NULL comment it was created with.
  if (commentLength == 0) return;
  comment[commentLength] = '\0';
  VekImage_unp_SetComment_(image, comment);
}

// The returned header points into the image itself, so it is valid only as long as the image. It
// is not written when a read fails.
VekImage* finish(VekImage* image, char* comment, size_t commentLength, VekImage_Header** header) {
  storeComment(image, comment, commentLength);
  if (header != nullptr) *header = &image->header;
  return image;
}

// Returns NULL so that a reader can release its image and leave in one statement.
VekImage* fail(VekImage* image) {
  VekImage_free(image);
  return nullptr;
}

// The factors are widened before multiplying, so the product is not formed in 32 bits.
size_t pixelCount(const VekImage* image) {
  return static_cast<size_t>(image->header.width) * static_cast<size_t>(image->header.height);
}

// Treating the image as one array works because rows of element-type images follow each other
// without padding.
uint8_t* pixels(VekImage* image) { return static_cast<uint8_t*>(image->area[0]); }

// A sample read against its maximum: its low 8 bits at maximum 255, else sample x 255 /
// maximum in integer arithmetic (low 8 bits).
uint8_t scaleSample(uint32_t sample, uint32_t maximum) {
  // With maximum 15, sample 7 becomes 7 * 255 / 15 = 119. A sample above the maximum is not
  // clamped: 20 gives 340, whose low 8 bits are 84. The 64-bit product cannot overflow.
  if (maximum == 255) return static_cast<uint8_t>(sample);
  return static_cast<uint8_t>(uint64_t{sample} * 255 / maximum);
}

// Plain PGM (channels 1) and PPM (channels 3).
VekImage* readCooked(Vek_State* state, FILE* file, VekImage_Header** header, uint16_t tag,
                     int channels) {
  char comment[VEK_COMMENT_SIZE];
  size_t commentLength = 0;
  int32_t width = 0, height = 0;
  uint32_t maximum = 0;
  if (!readHeader(file, true, &width, &height, &maximum, comment, &commentLength)) return nullptr;
  VekImage* image = nullptr;
  // Pixels can start unfilled because the loop below writes each sample, and a read that stops
  // early frees the image.
  if (VekImage_new(state, static_cast<uint16_t>(tag | VEK_TAG_UNFILLED), width, height, &image) !=
      0)
    return nullptr;
  uint8_t* out = pixels(image);
  // Counts samples, not pixels: a 4 by 2 image with 3 channels has 24.
  const size_t n = pixelCount(image) * static_cast<size_t>(channels);
  int failed = 0;
  for (size_t i = 0; i < n; ++i) {
    // Comments between samples are accepted too and join those from the header.
    const uint32_t sample = readHeaderNumber(file, &failed, comment, &commentLength);
    if (failed) return fail(image);
    out[i] = scaleSample(sample, maximum);
  }
  return finish(image, comment, commentLength, header);
}

// Raw PGM (channels 1) and PPM (channels 3): one byte a sample up to maximum 255, two bytes
// (most significant first) above it.
VekImage* readRawSamples(Vek_State* state, FILE* file, VekImage_Header** header, uint16_t tag,
                         int channels) {
  char comment[VEK_COMMENT_SIZE];
  size_t commentLength = 0;
  int32_t width = 0, height = 0;
  uint32_t maximum = 0;
  // The header read ends by consuming the single white-space character after the maximum, so the
  // next byte is the first sample, even if it looks like white space.
  if (!readHeader(file, true, &width, &height, &maximum, comment, &commentLength)) return nullptr;
  // Two bytes can hold no larger sample.
  if (maximum > 65535) return nullptr;
  VekImage* image = nullptr;
  if (VekImage_new(state, static_cast<uint16_t>(tag | VEK_TAG_UNFILLED), width, height, &image) !=
      0)
    return nullptr;
  uint8_t* out = pixels(image);
  const size_t rowSamples = static_cast<size_t>(width) * static_cast<size_t>(channels);
  const size_t n = rowSamples * static_cast<size_t>(height);
  if (maximum <= 255) {
    if (n > 0 && std::fread(out, 1, n, file) != n) return fail(image);
    // One byte in and one byte out, so scaling can be done in place: with maximum 100, sample 50
    // becomes 12750 / 100 = 127.
    if (maximum != 255)
      for (size_t i = 0; i < n; ++i)
        out[i] = scaleSample(out[i], maximum);
    return finish(image, comment, commentLength, header);
  }
  // Two bytes a sample: read row by row through a buffer of the state.
  if (rowSamples > 0) {
    // Holds one row at file size, twice what the image row takes, because the image keeps only 8
    // bits a sample.
    auto* row = static_cast<uint8_t*>(state->malloc_fn(2 * rowSamples));
    if (row == nullptr) {
      VEK_REPORT(state, "readRawSamples", VEK_ERR_NOMEM);
      return fail(image);
    }
    for (int32_t y = 0; y < height; ++y) {
      // A short row must release both the row buffer and the image.
      if (std::fread(row, 1, 2 * rowSamples, file) != 2 * rowSamples) {
        state->free_fn(row);
        return fail(image);
      }
      // The bytes 1 and 255 form 256 + 255 = 511; with maximum 1023 that scales to 130305 / 1023 =
      // 127.
      for (size_t i = 0; i < rowSamples; ++i)
        out[y * rowSamples + i] =
            scaleSample((uint32_t{row[2 * i]} << 8) | row[2 * i + 1], maximum);
    }
    state->free_fn(row);
  }
  return finish(image, comment, commentLength, header);
}

// The library's own formats: width, height, then elements most significant byte first.
VekImage* readElements(Vek_State* state, FILE* file, VekImage_Header** header, uint16_t tag) {
  char comment[VEK_COMMENT_SIZE];
  size_t commentLength = 0;
  int32_t width = 0, height = 0;
  if (!readHeader(file, false, &width, &height, nullptr, comment, &commentLength)) return nullptr;
  VekImage* image = nullptr;
  if (VekImage_new(state, static_cast<uint16_t>(tag | VEK_TAG_UNFILLED), width, height, &image) !=
      0)
    return nullptr;
  // The order 256 asks for the bytes of each value to be reversed after reading, which turns the
  // file's order into that of a little-endian machine.
  if (!readRawElements(image, width, height, file, 256)) return fail(image);
  return finish(image, comment, commentLength, header);
}

} // namespace

// Skips white space and comments, then gathers decimal digits. It also consumes the one character
// that ends the number, which the raw formats depend on to find their first data byte. On failure
// it sets *failed and returns 0, so callers must test the flag and not the value.
uint32_t readHeaderNumber(FILE* file, int* failed, char* comment, size_t* commentLength) {
  int c = skipSpace(file, failed, comment, commentLength);
  // Refuses a sign, a letter or the end of the file in place of the first digit.
  if (*failed || c < '0' || c > '9') {
    *failed = 1;
    return 0;
  }
  uint64_t value = 0;
  while (c >= '0' && c <= '9') {
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Testing after each digit stops a long run at the first value over the limit instead of
    // letting it grow on.
    if (value > varnel::limits::kMaxPnmHeaderNumber) {
      *failed = 1;
      return 0;
    }
    c = std::fgetc(file);
  }
  // A number may end at white space or at the end of the file, so the last sample needs no
  // newline. Anything else fails, including a comment directly after a digit, as in "12#".
  if (c != EOF && !isSpace(c)) {
    *failed = 1;
    return 0;
  }
  return static_cast<uint32_t>(value);
}

// Takes a single character, so bits need no separator: "101" yields 1, 0, 1 in three calls. EOF or
// another character sets *failed.
int readPlainBit(FILE* file, int* failed, char* comment, size_t* commentLength) {
  const int c = skipSpace(file, failed, comment, commentLength);
  if (c == '0') return 0;
  if (c == '1') return 1;
  *failed = 1;
  return 0;
}

void swapElementBytes(void* array, size_t elementSize, size_t count, int order) {
  if (order != 256) return;
  // 12-byte elements are three 4-byte values.
  const size_t part = elementSize == 12 ? 4 : elementSize;
  auto* p = static_cast<uint8_t*>(array);
  // Two 12-byte elements become 2 * (12 / 4) = 6 parts of 4 bytes, each reversed on its own so
  // that the three values keep their order. The element size must not be 0, as it is divided by
  // here.
  const size_t parts = count * (elementSize / part);
  for (size_t i = 0; i < parts; ++i, p += part)
    for (size_t a = 0, b = part - 1; a < b; ++a, --b) {
      // Swaps from both ends towards the middle: 3F 80 00 00 becomes 00 00 80 3F. A one-byte part
      // never gets here, as both indexes start at 0.
      const uint8_t t = p[a];
      p[a] = p[b];
      p[b] = t;
    }
}

// Reads the elements in one block straight into the image and then puts their bytes in order.
// Width and height must be those the image was created with, since nothing here compares them.
bool readRawElements(VekImage* image, int32_t width, int32_t height, FILE* file, int order) {
  const size_t elementSize = VekImage_elementSize(image->header.tag);
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  // fread counts whole elements, so a file that ends inside one is refused.
  if (n > 0 && std::fread(image->area[0], elementSize, n, file) != n) return false;
  swapElementBytes(image->area[0], elementSize, n, order);
  return true;
}

VekImage* readBinaryCooked(Vek_State* state, FILE* file, VekImage_Header** header) {
  char comment[VEK_COMMENT_SIZE];
  size_t commentLength = 0;
  int32_t width = 0, height = 0;
  if (!readHeader(file, false, &width, &height, nullptr, comment, &commentLength)) return nullptr;
  VekImage* image = nullptr;
  if (VekImage_new(state, VEK_TAG_BILEVEL8 | VEK_TAG_UNFILLED, width, height, &image) != 0)
    return nullptr;
  uint8_t* out = pixels(image);
  int failed = 0;
  for (size_t i = 0, n = pixelCount(image); i < n; ++i) {
    out[i] = static_cast<uint8_t>(readPlainBit(file, &failed, comment, &commentLength));
    // The flag is tested after the store; the 0 written for a bad character does no harm, as the
    // image is freed.
    if (failed) return fail(image);
  }
  return finish(image, comment, commentLength, header);
}

// Grey and colour differ only in the tag and the samples per pixel, which must agree: 1 byte for
// tag 1, 3 for tag 3.
VekImage* readGrayCooked(Vek_State* state, FILE* file, VekImage_Header** header) {
  return readCooked(state, file, header, VEK_TAG_GRAY8, 1);
}

VekImage* readRGBCooked(Vek_State* state, FILE* file, VekImage_Header** header) {
  return readCooked(state, file, header, VEK_TAG_RGB8, 3);
}

VekImage* readBinary(Vek_State* state, FILE* file, VekImage_Header** header) {
  char comment[VEK_COMMENT_SIZE];
  size_t commentLength = 0;
  int32_t width = 0, height = 0;
  if (!readHeader(file, false, &width, &height, nullptr, comment, &commentLength)) return nullptr;
  VekImage* image = nullptr;
  // Created filled with zeros, since the loop below leaves out runs of clear bits and depends on
  // those pixels being 0 already.
  if (VekImage_new(state, VEK_TAG_BILEVEL8, width, height, &image) != 0) return nullptr;
  uint8_t* out = pixels(image);
  // Each row starts at a new byte; bits from the most significant down, a set bit black.
  for (int32_t y = 0; y < height; ++y) {
    // The file packs 8 pixels in a byte, while the image spends a byte on each, so its rows are
    // width bytes apart.
    uint8_t* row = out + static_cast<size_t>(y) * static_cast<size_t>(width);
    // Width 10 takes two bytes a row; the second supplies two pixels and its other six bits are
    // ignored.
    for (int32_t x = 0; x < width; x += 8) {
      const int c = std::fgetc(file);
      if (c == EOF) return fail(image);
      // Stops as soon as no set bit remains from position k on. For 0xA0 it writes 1, 0, 1 and
      // ends at k = 3, because 0xA0 shifted left by 3 has its low 8 bits clear.
      for (int k = 0; k < 8 && x + k < width && (c << k & 0xFF) != 0; ++k)
        row[x + k] = static_cast<uint8_t>((c >> (7 - k)) & 1);
    }
  }
  return finish(image, comment, commentLength, header);
}

VekImage* readGray(Vek_State* state, FILE* file, VekImage_Header** header) {
  return readRawSamples(state, file, header, VEK_TAG_GRAY8, 1);
}

VekImage* readRGB(Vek_State* state, FILE* file, VekImage_Header** header) {
  return readRawSamples(state, file, header, VEK_TAG_RGB8, 3);
}

// This reader and the four after it differ only in the tag, from which the image takes its element
// size.
VekImage* readFloat(Vek_State* state, FILE* file, VekImage_Header** header) {
  return readElements(state, file, header, VEK_TAG_FLOAT32);
}
VekImage* readDouble(Vek_State* state, FILE* file, VekImage_Header** header) {
  return readElements(state, file, header, VEK_TAG_FLOAT64);
}
VekImage* readInt(Vek_State* state, FILE* file, VekImage_Header** header) {
  return readElements(state, file, header, VEK_TAG_INT32);
}
VekImage* readShort(Vek_State* state, FILE* file, VekImage_Header** header) {
  return readElements(state, file, header, VEK_TAG_INT16);
}
VekImage* readRGBFloat(Vek_State* state, FILE* file, VekImage_Header** header) {
  return readElements(state, file, header, VEK_TAG_RGBFLOAT32);
}

// VekImage_readFile compares only the magic and does not look at the tag; each reader passes its
// own, so the two have to be kept in step.
const VekImage_Reader VekImage_readers[VEK_NUM_READERS] = {
    {"P1", VEK_TAG_BILEVEL8, readBinaryCooked},
    {"P2", VEK_TAG_GRAY8, readGrayCooked},
    {"P3", VEK_TAG_RGB8, readRGBCooked},
    {"P4", VEK_TAG_BILEVEL8, readBinary},
    {"P5", VEK_TAG_GRAY8, readGray},
    {"P6", VEK_TAG_RGB8, readRGB},
    {"Q1", VEK_TAG_FLOAT32, readFloat},
    {"Q2", VEK_TAG_FLOAT64, readDouble},
    {"Q3", VEK_TAG_INT32, readInt},
    {"Q4", VEK_TAG_INT16, readShort},
    {"Q5", VEK_TAG_RGBFLOAT32, readRGBFloat},
};

// The file must stand at the magic. It is not closed here, and after a failure it is not moved
// back.
VekImage* VekImage_readFile(Vek_State* state, FILE* file, VekImage_Header** header) {
  if (state == nullptr || file == nullptr) return nullptr;
  const int a = std::fgetc(file);
  const int b = std::fgetc(file);
  // In a file shorter than two characters EOF matches no entry, so the result is NULL.
  for (const VekImage_Reader& r : VekImage_readers)
    if (r.magic[0] == a && r.magic[1] == b) return r.read(state, file, header);
  return nullptr;
}
