/*
 * Makes synthetic pictures, runs them through outside codecs and PDF readers by way of temporary
 * files, and reduces the results to strings of samples that tests can compare. Output in PNM or
 * PAM form goes through pnm_samples, which cuts deep samples to 8 bits, so results of different
 * tools line up byte for byte. The program's own filters are driven in memory by read_all and
 * encode_rows, which turn a thrown VarnelError into a code. The codec and render helpers report a
 * failed tool as a test expectation and still return whatever was read, so a caller may receive an
 * empty string.
 */
#include "image/jpeg_fixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>

#include "core/errors.h"
#include "core/memstream.h"
#include "image/dct_codec.h"
#include "support/image_support.h"
#include "support/support.h"

using namespace varnel;

namespace jpegtest {

// Samples are interleaved by pixel, one byte each. Even components ramp along x and odd ones along
// y, so swapped channels or axes show up as large differences. The disc has a radius of a quarter
// of the width: at width 64 the limit is 256, hence 16 pixels.
std::string pattern_samples(int width, int height, int components) {
  std::string s;
  s.reserve(size_t(width) * size_t(height) * size_t(components));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int dx = x - width / 2, dy = y - height / 3;
      const bool disc = dx * dx + dy * dy < (width * width) / 16;
      for (int c = 0; c < components; ++c) {
        // The divisor falls back to 1 for a side of one pixel, which would otherwise divide by
        // zero.
        int v = (x * 255 / (width > 1 ? width - 1 : 1)) * (c % 2 == 0) +
                (y * 255 / (height > 1 ? height - 1 : 1)) * (c % 2 == 1);
        // Component 2 would equal component 0, so it is reversed and halved: it runs from 255 down
        // to 128.
        if (c == 2) v = 255 - v / 2;
        if (c == 3) v = (x + y) * 255 / (width + height);
        if (disc) v = v / 2 + 100;       // an edge in every component
        // The texture adds -2 to 2, which can push a ramp end outside a byte, so the next line
        // clamps instead of letting the value wrap.
        v += ((x * 13 + y * 7) % 5) - 2; // texture
        s.push_back(char(v < 0 ? 0 : v > 255 ? 255 : v));
      }
    }
  return s;
}

// The header declares either one or three samples per pixel, so components must be 1 or 3 for the
// samples to fit it.
std::string pnm(const std::string& samples, int width, int height, int components) {
  return (components == 1 ? "P5\n" : "P6\n") + std::to_string(width) + " " +
         std::to_string(height) + "\n255\n" + samples;
}

// The top 8 bits of samples of the depth (two big-endian bytes each when above 8).
std::string top_bits(const std::string& data, size_t pos, size_t n, long maxval) {
  // Samples of one byte are returned unscaled, even when maxval is below 255. Data too short for n
  // samples gives an empty string here and in the two-byte case.
  if (maxval < 256) return data.size() >= pos + n ? data.substr(pos, n) : std::string();
  int bits = 0;
  // Counts the bits maxval needs, which sets the shift below. For maxval 4095 this is 12, so the
  // sample 0x0ABC is shifted right by 4 and becomes 0xAB.
  while ((1L << bits) <= maxval)
    ++bits;
  if (data.size() < pos + 2 * n) return std::string();
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i)
    out[i] = char((uint8_t(data[pos + 2 * i]) << 8 | uint8_t(data[pos + 2 * i + 1])) >> (bits - 8));
  return out;
}

// A PAM file's colour samples: the opacity channel of a *_ALPHA tuple type dropped.
std::string pam_samples(const std::string& f) {
  const size_t end = f.find("ENDHDR\n");
  if (end == std::string::npos) return std::string();
  long width = 0, height = 0, depth = 0, maxval = 0;
  bool alpha = false;
  std::istringstream header(f.substr(0, end));
  // Tokens are read in pairs whatever their order. The leading P7 matches no key and is passed
  // over.
  for (std::string key; header >> key;) {
    if (key == "WIDTH")
      header >> width;
    else if (key == "HEIGHT")
      header >> height;
    else if (key == "DEPTH")
      header >> depth;
    else if (key == "MAXVAL")
      header >> maxval;
    else if (key == "TUPLTYPE") {
      std::string type;
      header >> type;
      alpha = type.size() > 6 && type.compare(type.size() - 6, 6, "_ALPHA") == 0;
    }
  }
  const size_t n = size_t(width) * size_t(height) * size_t(depth);
  // The 7 skips the ENDHDR line itself, newline included, to reach the first sample.
  const std::string all = top_bits(f, end + 7, n, maxval);
  // Short data came back empty from top_bits, and leaving here keeps the loop below from indexing
  // past its end.
  if (!alpha || all.size() != n) return all;
  std::string out;
  // Opacity is the last channel of each pixel: with depth 4, the samples at 3, 7, 11 and so on are
  // left out.
  for (size_t i = 0; i < n; ++i)
    if (i % size_t(depth) != size_t(depth) - 1) out.push_back(all[i]);
  return out;
}

std::string pnm_samples(const std::string& f) {
  if (f.compare(0, 3, "P7\n") == 0) return pam_samples(f);
  const vtest::Pixmap p = vtest::parse_pnm(f);
  const size_t n = size_t(p.width) * size_t(p.height) * size_t(p.channels);
  return p.channels == 0 ? std::string() : top_bits(p.samples, 0, n, p.maxval);
}

// Both strings are passed as flat runs of samples with the other two dimensions 1, so width,
// height and channel count play no part in the result.
double psnr(const std::string& a, const std::string& b) {
  return vtest::psnr({int(a.size()), 1, 1, a}, {int(b.size()), 1, 1, b});
}

// With warnings_allowed, exit code 2 passes as well as 0, for streams that are damaged but still
// decodable. Any other code fails the test.
std::string djpeg_samples(const std::string& jpeg, bool warnings_allowed) {
  const std::string dir = vtest::temp_dir();
  vtest::write_file(dir + "/in.jpg", jpeg);
  auto r = vtest::run_command("djpeg -pnm " + vtest::shell_quote(dir + "/in.jpg"));
  // djpeg's exit code 2: the image was decoded with warnings.
  if (!(warnings_allowed && r.exit_code == 2)) {
    EXPECT_EQ(r.exit_code, 0);
  }
  return pnm_samples(r.out);
}

// The input holds whole component planes one after another, as planar_pattern writes them, not
// interleaved pixels. The tool learns the layout only from the -F text, for example 64,48,3,8,u.
// The options are appended unquoted, so one string can carry several arguments.
std::string opj_compress_raw(const std::string& planar, int width, int height, int components,
                             int bits, bool sgnd, const std::string& options) {
  const std::string dir = vtest::temp_dir();
  vtest::write_file(dir + "/in.raw", planar);
  const std::string format = std::to_string(width) + "," + std::to_string(height) + "," +
                             std::to_string(components) + "," + std::to_string(bits) +
                             (sgnd ? ",s" : ",u");
  auto r =
      vtest::run_command("opj_compress -i " + vtest::shell_quote(dir + "/in.raw") + " -o " +
                             vtest::shell_quote(dir + "/out.j2k") + " -F " + format + " " + options,
                         true);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return vtest::read_file(dir + "/out.j2k");
}

// The length counts its own four bytes and the four of the type: a body of 7 bytes gives 15. The
// type must be exactly four characters, or readers will misplace the body.
std::string box(const char* type, const std::string& body) {
  const uint32_t n = uint32_t(body.size() + 8);
  std::string b = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  return b + type + body;
}

std::string u16(int v) { return {char(v >> 8), char(v)}; }
std::string u32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::string jp2(const std::string& codestream, int width, int height, int components,
                const std::string& header_boxes) {
  // Height comes before width in this box. The explicit length 4 is needed because the literal
  // contains zero bytes, at which a plain C string would end.
  const std::string ihdr = u32(uint32_t(height)) + u32(uint32_t(width)) + u16(components) +
                           std::string("\x07\x07\x00\x00", 4);
  // Three or more components are declared as sRGB (16), fewer as greyscale (17). A fourth channel
  // gets its meaning only from header_boxes, such as the result of cdef, which are placed inside
  // jp2h after colr.
  const std::string colr = std::string("\x01\x00\x00", 3) + u32(components >= 3 ? 16 : 17);
  return box("jP  ", "\r\n\x87\n") + box("ftyp", std::string("jp2 \0\0\0\0jp2 ", 12)) +
         box("jp2h", box("ihdr", ihdr) + box("colr", colr) + header_boxes) +
         box("jp2c", codestream);
}

std::string cdef(std::initializer_list<std::array<int, 3>> channels) {
  std::string body = u16(int(channels.size()));
  for (const auto& c : channels)
    body += u16(c[0]) + u16(c[1]) + u16(c[2]);
  return box("cdef", body);
}

// Writes one plane per component, with two bytes per sample, high byte first, once bits exceeds 8.
std::string planar_pattern(int width, int height, int components, int bits) {
  std::string out;
  const int max = (1 << bits) - 1;
  for (int c = 0; c < components; ++c)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // The factor spreads the values over the range of the depth, and the remainder wraps them.
        // At 8 bits the factor is 5, so x = 1 in the first row of component 0 gives 185, and x = 2
        // gives 370, wrapped to 114.
        const int v = ((x * 37 + y * 11 + c * 71) * (max / 60 + 1)) % (max + 1);
        if (bits > 8) out.push_back(char(v >> 8));
        out.push_back(char(v));
      }
  return out;
}

namespace {

// The file name opj_decompress needs for the stream: .j2k for a raw code stream, else .jp2.
std::string jpx_file(const std::string& dir, const std::string& jpx) {
  // A raw code stream is known by its start marker FF 4F. The size test comes first so that an
  // empty or one-byte string is never indexed; such input is named .jp2.
  const bool raw = jpx.size() >= 2 && uint8_t(jpx[0]) == 0xFF && uint8_t(jpx[1]) == 0x4F;
  const std::string path = dir + (raw ? "/in.j2k" : "/in.jp2");
  vtest::write_file(path, jpx);
  return path;
}

} // namespace

// Returns interleaved samples. If the tool writes a PAM file with an _ALPHA tuple type,
// pnm_samples drops the opacity; opj_decompress_components keeps each component apart.
std::string opj_decompress_samples(const std::string& jpx) {
  const std::string dir = vtest::temp_dir();
  auto r = vtest::run_command("opj_decompress -quiet -i " + vtest::shell_quote(jpx_file(dir, jpx)) +
                                  " -o " + vtest::shell_quote(dir + "/out.pnm"),
                              true);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return pnm_samples(vtest::read_file(dir + "/out.pnm"));
}

std::vector<std::string> opj_decompress_components(const std::string& jpx) {
  const std::string dir = vtest::temp_dir();
  auto r = vtest::run_command("opj_decompress -quiet -i " + vtest::shell_quote(jpx_file(dir, jpx)) +
                                  " -o " + vtest::shell_quote(dir + "/out.pgx"),
                              true);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::vector<std::string> out;
  // The number of components is not known beforehand: the loop stops at the first numbered file
  // that reads as empty.
  for (int c = 0;; ++c) {
    const std::string f = vtest::read_file(dir + "/out_" + std::to_string(c) + ".pgx");
    if (f.empty()) break;
    // "PG ML +|- depth width height\n", then big-endian samples.
    const size_t eol = f.find('\n');
    char sign = '+';
    int depth = 0, width = 0, height = 0;
    std::sscanf(f.c_str(), "PG ML %c %d %d %d", &sign, &depth, &width, &height);
    const size_t n = size_t(width) * size_t(height);
    std::string samples;
    if (depth <= 8)
      samples = f.substr(eol + 1, n);
    else
      samples = top_bits(f, eol + 1, n, (1L << depth) - 1);
    // Flipping the sign bit moves signed samples into the unsigned range: at depth 8, -128 becomes
    // 0 and 0 becomes 128. Deeper samples were already cut to 8 bits by top_bits, so their sign is
    // in bit 7.
    if (sign == '-')
      for (char& s : samples)
        s = char(uint8_t(s) ^ (depth <= 8 ? 1u << (depth - 1) : 0x80u));
    out.push_back(samples);
  }
  return out;
}

std::string opj_dump(const std::string& j2k) {
  const std::string dir = vtest::temp_dir();
  auto r = vtest::run_command("opj_dump -i " + vtest::shell_quote(jpx_file(dir, j2k)), true);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return r.out;
}

// Without a corpus the list is empty, so tests looping over it check nothing.
std::vector<CorpusImage> corpus_jpx_images() {
  std::vector<CorpusImage> out;
  const std::string corpus = vtest::corpus_dir();
  if (corpus.empty()) return out;
  std::vector<std::string> files;
  for (const char* name : {"S2.pdf", "jpx_smaskindata.pdf", "red_stamp.pdf", "jp2k-resetprob.pdf",
                           "issue12213.pdf", "issue19326.pdf", "issue5481.pdf", "issue5549.pdf"})
    files.push_back(corpus + "/pdfjs/" + name);
  for (const std::string& f :
       vtest::corpus_files("verapdf/PDF_A-2b/6.2 Graphics/6.2.8 Images/6.2.8.3 JPEG2000", ".pdf"))
    files.push_back(f);
  for (const std::string& f : files) {
    auto r = vtest::run_command("pdfimages -list " + vtest::shell_quote(f) + " 2>/dev/null");
    std::istringstream lines(r.out);
    std::string line;
    // Kept per file, since object numbers repeat between files. It drops an image that is listed
    // again because several pages use it.
    std::map<int, bool> seen;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string page, num, type, w, h, color, comp, bpc, enc;
      int object = 0;
      // Also rejects the two heading lines of the listing, whose fields are too few or do not say
      // jpx.
      if (!(fields >> page >> num >> type >> w >> h >> color >> comp >> bpc >> enc) || enc != "jpx")
        continue;
      std::string interp;
      fields >> interp >> object;
      auto show = [&](int n) {
        return vtest::run_command("qpdf --show-object=" + std::to_string(n) + " " +
                                  vtest::shell_quote(f) + " 2>/dev/null")
            .out;
      };
      // A soft mask is listed with the number of the image it masks.
      if (type == "smask") {
        // The mask's own number is taken from the image dictionary: "/SMask 12 0 R" gives 12. The
        // space in the search text keeps /SMaskInData from matching. When nothing is found the
        // object becomes 0 and is skipped below.
        const std::string parent = show(object);
        const size_t at = parent.find("/SMask ");
        object = at == std::string::npos ? 0 : std::atoi(parent.c_str() + at + 7);
      }
      if (object == 0 || seen[object]) continue;
      seen[object] = true;
      out.push_back({f, object, show(object).find("/ColorSpace") != std::string::npos});
    }
  }
  return out;
}

// The raw option leaves the stream's filter unapplied, so the result is still JPEG 2000 data.
std::string jpx_data(const CorpusImage& image) {
  auto r =
      vtest::run_command("qpdf --show-object=" + std::to_string(image.object) +
                         " --raw-stream-data " + vtest::shell_quote(image.file) + " 2>/dev/null");
  return r.out;
}

// On a VarnelError the samples read before it are kept beside the code, so a test can check
// partial output. Other exceptions pass through.
Decoded read_all(FILTER* decoder) {
  Decoded d;
  FilterPtr<> f(decoder);
  try {
    f->image_info(d.info);
    uint8_t buf[4096];
    for (int n; (n = f->read(buf, sizeof buf)) > 0;)
      d.samples.append(reinterpret_cast<const char*>(buf), size_t(n));
  } catch (const VarnelError& e) {
    d.code = e.code;
  }
  return d;
}

// Any VarnelError, from construction to close, yields an empty string and sets code if given;
// without code the empty result is the only sign. The stream is declared outside the try block
// because the encoder writes into it and must be gone first. The samples must hold at least the
// given number of bytes.
std::string encode_rows(const std::function<varnel::ENCODINGFILTER*(varnel::PDFOSTREAM*)>& make,
                        const std::string& samples, size_t bytes, int* code) {
  PDFOSTREAM out;
  if (code) *code = 0;
  try {
    FilterPtr<ENCODINGFILTER> e(make(&out));
    // Pieces of odd sizes: rows split across writes.
    for (size_t at = 0, piece = 1; at < bytes; at += piece, piece = piece * 3 % 1000 + 1)
      e->write(samples.data() + at, unsigned(std::min(piece, bytes - at)));
    e->close();
  } catch (const VarnelError& e) {
    if (code) *code = e.code;
    return std::string();
  }
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

// A negative rows_given sends all samples. Otherwise only that many rows are written while the
// encoder is still told the full height: 5 rows of 10 pixels with 3 components send 150 bytes.
std::string dct_encode(const std::string& samples, int width, int height, int components,
                       int quality, double resolution, int rows_given, int* code) {
  const size_t row = size_t(width) * size_t(components);
  return encode_rows(
      [&](PDFOSTREAM* out) {
        return new DCTEncode(out, width, height, components, quality, resolution);
      },
      samples, rows_given < 0 ? samples.size() : row * size_t(rows_given), code);
}

// Each image takes three consecutive objects, page, contents and image, starting at 3 + 3i: the
// second image has 6, 7 and 8. The references rely on this push order. Pages measure one point per
// pixel, so rendering at 72 dpi maps pixels one to one.
std::string image_pages_pdf(const std::vector<PageImage>& images) {
  const int n = int(images.size());
  std::string kids;
  for (int i = 0; i < n; ++i)
    kids += std::to_string(3 + 3 * i) + " 0 R ";
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [" + kids + "] /Count " +
                                          std::to_string(n) + " >>"};
  for (int i = 0; i < n; ++i) {
    const PageImage& im = images[size_t(i)];
    const std::string w = std::to_string(im.width), h = std::to_string(im.height);
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h +
                      "] /Resources << /XObject << /Im0 " + std::to_string(5 + 3 * i) +
                      " 0 R >> >> /Contents " + std::to_string(4 + 3 * i) + " 0 R >>");
    objects.push_back(vtest::stream_object("", "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q"));
    // Only the type and subtype are supplied here, so the entries must bring the size, colour
    // space and filter that match the data.
    objects.push_back(
        vtest::stream_object("/Type /XObject /Subtype /Image " + im.entries, im.data));
  }
  return vtest::make_pdf(objects);
}

std::string render_samples(const std::string& reader, const std::string& pdf, int page) {
  const std::string dir = vtest::temp_dir();
  const std::string in = vtest::shell_quote(pdf), out = vtest::shell_quote(dir + "/page.ppm");
  const std::string p = std::to_string(page);
  std::string command;
  // pdftoppm adds .ppm to the name it is given, so it gets the path without a suffix, and
  // -singlefile keeps the page number out of it. Any reader name other than the two tested here
  // runs Ghostscript.
  if (reader == "pdftoppm")
    command = "pdftoppm -r 72 -f " + p + " -l " + p + " -singlefile " + in + " " +
              vtest::shell_quote(dir + "/page");
  else if (reader == "mutool")
    command = "mutool draw -q -r 72 -c rgb -o " + out + " " + in + " " + p;
  else
    command = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r72 -dFirstPage=" + p +
              " -dLastPage=" + p + " -sOutputFile=" + out + " " + in;
  auto r = vtest::run_command(command, true);
  EXPECT_EQ(r.exit_code, 0) << command << "\n" << r.out;
  return pnm_samples(vtest::read_file(dir + "/page.ppm"));
}

} // namespace jpegtest
