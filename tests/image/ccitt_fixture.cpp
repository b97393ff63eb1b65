/*
 * Makes test bitmaps and carries them through the fax filters and libtiff's command-line tools, so
 * that the two codings can be compared. A bitmap becomes filter rows, goes through the encoder or
 * a tool to coded bytes, and comes back through the decoder or a tool as rows or a PBM. Bitmaps
 * hold 1 for black while filter rows default to 1 for white, so the conversions between them
 * complement bytes and clear pad bits. Tool failures are recorded as test failures and give an
 * empty or partial result, and the caller carries on.
 */
#include "ccitt_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "core/dict.h"
#include "core/errors.h"
#include "core/memstream.h"
#include "core/names.h"
#include "image/ccitt_decode.h"
#include "image/ccitt_encode.h"
#include "support/support.h"

using namespace varnel;

namespace ccitttest {

const char* pattern_name(Pattern p) {
  switch (p) {
  case Pattern::kWhite:
    return "white";
  case Pattern::kBlack:
    return "black";
  case Pattern::kChecker:
    return "checkerboard";
  default:
    return "noise";
  }
}

PackedBitmap pattern(Pattern p, int width, int height) {
  PackedBitmap b = vtest::make_bitmap(width, height);
  // The seed depends on the width alone, so the same width gives the same noise in every run;
  // width 1 starts from 12345 + 7919 = 20264.
  uint32_t seed = 12345u + uint32_t(width) * 7919u;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      bool black = false;
      switch (p) {
      case Pattern::kWhite:
        break;
      case Pattern::kBlack:
        black = true;
        break;
      case Pattern::kChecker:
        black = ((x + y) & 1) != 0;
        break;
      case Pattern::kNoise:
        // Unsigned arithmetic wraps modulo 2^32. The lowest bit of such a generator merely
        // alternates, so the pixel is taken from bit 16.
        seed = seed * 1103515245u + 12345u;
        black = (seed >> 16) & 1;
        break;
      }
      if (black) b.set(x, y);
    }
  return b;
}

PackedBitmap page_042() {
  PackedBitmap b;
  std::string corpus = vtest::corpus_dir();
  if (corpus.empty()) return b;
  auto r =
      vtest::run_command("convert " + vtest::shell_quote(corpus + "/jbig2/042.bmp") + " pbm:-");
  // ADD_FAILURE lets the function go on to its return; the fatal ASSERT macros can't be used in a
  // function that returns a value.
  if (r.exit_code != 0 || !vtest::parse_pbm(r.out, &b)) ADD_FAILURE() << "042.bmp unreadable";
  return b;
}

std::vector<std::pair<std::string, PackedBitmap>> bitmap_table() {
  std::vector<std::pair<std::string, PackedBitmap>> table;
  for (Pattern p : {Pattern::kWhite, Pattern::kBlack, Pattern::kChecker, Pattern::kNoise})
    for (int width : {1, 7, 8, 9, 1728, 2550})
      table.emplace_back(std::string(pattern_name(p)) + " " + std::to_string(width),
                         pattern(p, width, 13));
  PackedBitmap page = page_042();
  // An empty page, as when there is no corpus, is left out, and the table holds just the 24
  // generated bitmaps.
  if (page.width > 0) table.emplace_back("042.bmp", page);
  return table;
}

PackedBitmap first_rows(const PackedBitmap& b, int height) {
  PackedBitmap out = vtest::make_bitmap(b.width, std::min(height, b.height));
  // Both bitmaps have the same width and so the same row length, which makes the first rows a
  // plain prefix of the bytes. The height is capped above, so the copy can't run past the end of
  // b.
  std::copy(b.bits.begin(), b.bits.begin() + long(out.bits.size()), out.bits.begin());
  return out;
}

Value parms(std::initializer_list<std::pair<const char*, PDFVALUE>> entries) {
  Value d;
  new_dict_value(d, 12);
  for (const auto& [key, value] : entries)
    dict_put(d, intern_name(key), value);
  return d;
}

std::string filter_rows(const PackedBitmap& b, bool black_is_1) {
  std::string rows(b.bits.begin(), b.bits.end());
  if (!black_is_1)
    for (char& c : rows)
      c = char(~c);
  return rows;
}

PackedBitmap without_pad(PackedBitmap b) {
  if (b.width % 8 != 0) {
    // For width 9 one pixel lies in the last byte: 0xFF << 7, cut to a byte, is 0x80, which keeps
    // the leftmost bit.
    const uint8_t mask = uint8_t(0xFF << (8 - b.width % 8));
    for (int y = 0; y < b.height; ++y)
      b.bits[size_t(y) * b.row_bytes() + b.row_bytes() - 1] &= mask;
  }
  return b;
}

PackedBitmap bitmap_of_rows(const std::string& rows, int width, int height, bool black_is_1) {
  PackedBitmap b = vtest::make_bitmap(width, height);
  const size_t n = std::min(rows.size(), b.bits.size());
  for (size_t i = 0; i < n; ++i)
    b.bits[i] = uint8_t(black_is_1 ? rows[i] : ~rows[i]);
  return without_pad(b); // pad bits are the filter's business
}

Decoded decode(const std::string& data, const PDFVALUE& p) {
  Decoded d;
  FILTER* source = new_memory_filter(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  CCITTFaxDecode* f = nullptr;
  try {
    f = new CCITTFaxDecode(source, p);
  } catch (const VarnelError& e) {
    delete source; // a refused set-up leaves the source to the caller
    d.code = e.code;
    return d;
  }
  FilterPtr<CCITTFaxDecode> owner(f);
  f->image_info(d.info);
  // Rows delivered before an error stay in the result beside its code.
  try {
    uint8_t buf[4096];
    for (int n; (n = f->read(buf, sizeof buf)) > 0;)
      d.rows.append(reinterpret_cast<char*>(buf), size_t(n));
  } catch (const VarnelError& e) {
    d.code = e.code;
  }
  // After an error the source is not read, so rest stays empty.
  if (d.code == 0 && f->source)
    for (int c; (c = f->source->getc()) >= 0;)
      d.rest.push_back(char(c));
  return d;
}

std::string encode(const std::string& rows, const PDFVALUE& p) {
  PDFOSTREAM out;
  {
    CCITTFaxEncode enc(&out, p);
    // Pieces of odd sizes cross the row boundaries.
    size_t at = 0, piece = 1;
    while (at < rows.size()) {
      size_t n = std::min(piece, rows.size() - at);
      enc.write(rows.data() + at, unsigned(n));
      at += n;
      // The sizes run 1, 4, 13, 40, 121 and so on, with the last piece cut to what remains.
      piece = piece * 3 + 1;
    }
    // The output is read only after the encoder has been closed and destroyed.
    enc.close();
  }
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

std::string libtiff_strip(const PackedBitmap& b, const std::string& options) {
  std::string dir = vtest::temp_dir();
  vtest::write_file(dir + "/in.pbm", vtest::pbm_bytes(b));
  auto w =
      vtest::run_command("pamtotiff " + options + " -rowsperstrip " + std::to_string(b.height) +
                             " " + dir + "/in.pbm > " + dir + "/out.tif",
                         true);
  if (w.exit_code != 0) {
    ADD_FAILURE() << "pamtotiff " << options << ": " << w.out;
    return {};
  }
  auto info = vtest::run_command("tiffinfo -s " + dir + "/out.tif", true);
  // "  1 Strips:" then "      0: [  offset,  count]".
  size_t at = info.out.find("Strips:");
  long offset = -1, count = -1;
  if (at != std::string::npos) {
    size_t open = info.out.find('[', at);
    if (open != std::string::npos &&
        std::sscanf(info.out.c_str() + open, "[ %ld, %ld]", &offset, &count) != 2)
      offset = -1;
  }
  if (offset < 0 || info.out.find("1 Strips:") == std::string::npos) {
    ADD_FAILURE() << "no single strip: " << info.out;
    return {};
  }
  std::string tif = vtest::read_file(dir + "/out.tif");
  return tif.substr(size_t(offset), size_t(count));
}

std::string fax2tiff_command(const std::string& fax, int width, const std::string& options,
                             const std::string& tiff) {
  // Raw fax data carries no width, so -X supplies it. The && keeps tifftopnm from running on a
  // failed conversion and passes the failure on in the exit code.
  return "fax2tiff " + options + " -M -u -X " + std::to_string(width) + " -o " +
         vtest::shell_quote(tiff) + " " + vtest::shell_quote(fax) + " && tifftopnm " +
         vtest::shell_quote(tiff) + " 2>/dev/null";
}

PackedBitmap fax2tiff_decode(const std::string& data, int width, const std::string& options) {
  std::string dir = vtest::temp_dir();
  vtest::write_file(dir + "/in.fax", data);
  auto r = vtest::run_command(fax2tiff_command(dir + "/in.fax", width, options, dir + "/out.tif"));
  PackedBitmap b;
  if (r.exit_code != 0 || !vtest::parse_pbm(r.out, &b))
    ADD_FAILURE() << "fax2tiff " << options << ": exit " << r.exit_code;
  return b;
}

std::string bits(const std::string& text) {
  std::string out;
  int n = 0;
  unsigned acc = 0;
  for (char c : text) {
    if (c != '0' && c != '1') continue;
    acc = acc << 1 | unsigned(c == '1');
    if (++n == 8) {
      out.push_back(char(acc));
      acc = 0;
      n = 0;
    }
  }
  // Seven digits such as 1011011 leave 0x5B in acc, shifted by one to 0xB6; a multiple of eight
  // digits adds no extra byte.
  if (n > 0) out.push_back(char(acc << (8 - n)));
  return out;
}

} // namespace ccitttest
