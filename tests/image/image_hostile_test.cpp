// Hostile and huge images through SaveVarnel: every file is written (return 0), each image is
// kept or processed once, and the heap the call takes stays bounded: no block over 256 MiB for
// the hostile table, a peak below 200 MB for a 20,000 x 20,000 grey image averaged to 72 dpi.
// (The heap is counted through AddressSanitizer's allocator hooks; without them only the
// results are checked.)
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "image_fixture.h"
#include "support/image_support.h"
#include "support/support.h"

using namespace imagetest;

namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

// The zlib-format compression of height rows of row_bytes bytes each, made one row at a time.
template <typename F> std::string flate_rows(size_t row_bytes, int height, F fill_row) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 6), Z_OK);
  std::string row(row_bytes, '\0'), out;
  std::vector<unsigned char> chunk(1 << 16);
  for (int y = 0; y <= height; ++y) {
    const bool last = y == height;
    if (!last) fill_row(y, row);
    z.next_in = reinterpret_cast<Bytef*>(row.data());
    z.avail_in = last ? 0 : uInt(row.size());
    do {
      z.next_out = chunk.data();
      z.avail_out = uInt(chunk.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(reinterpret_cast<char*>(chunk.data()), chunk.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

struct Hostile {
  const char* name;
  ImageFile file;
  std::vector<std::string> items;
  bool processed;  // the image was rewritten (else it is kept as it was)
  const char* log; // a text of the log
};

TEST(ImageHostile, FilesAreWrittenImagesKeptOrProcessedOnceHeapBounded) {
  if (!vtest::require_tool("qpdf")) return;
  const std::string dir = vtest::temp_dir();
  std::vector<Hostile> table;
  {
    ImageFile f;
    f.entries = "/Width 60000 /Height 60000 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                "/Filter /FlateDecode";
    f.data = vtest::flate_bytes(std::string(100, '\x7f')).substr(0, 100);
    f.matrix = "288 0 0 288 0 0";
    table.push_back({"60000 x 60000 RGB over 100 bytes, ZIP",
                     f,
                     {"ColorImages:ZIP"},
                     false,
                     "left unchanged: 0 of 60000 rows"});
    table.push_back({"60000 x 60000 RGB over 100 bytes, Average",
                     f,
                     {"ColorImages:Average:72", "ColorImages:ZIP"},
                     false,
                     "left unchanged: 0 of 60000 rows"});
    f.entries = "/Width 60000 /Height 60000 /ColorSpace /DeviceRGB /BitsPerComponent 16 "
                "/Filter /FlateDecode";
    table.push_back({"60000 x 60000 16-bit RGB over 100 bytes to grey, Bicubic",
                     f,
                     {"ImagesToGray", "GrayImages:Bicubic:10", "PDF14"},
                     false,
                     "left unchanged: 0 of 60000 rows"});
  }
  {
    ImageFile f;
    f.entries = "/Width 400 /Height 300 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                "/Filter /FlateDecode";
    f.data =
        vtest::flate_bytes(packed_samples(400, 300, 1, 8, [](int x, int y, int) { return x ^ y; }));
    ImageFile damaged = f;
    for (size_t i = damaged.data.size() / 2; i < damaged.data.size() / 2 + 32; ++i)
      damaged.data[i] = char(i * 37);
    table.push_back(
        {"Flate damaged mid-image", damaged, {"GrayImages:Average:72"}, false, " of 300 rows"});
    ImageFile foo = f;
    foo.entries = "/Width 400 /Height 300 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                  "/Filter /Foo";
    table.push_back({"/Filter /Foo",
                     foo,
                     {"GrayImages:Average:72"},
                     false,
                     "left unchanged: unknown filter /Foo"});
    ImageFile two = f;
    two.second_matrix = "144 0 0 144 0 0";
    table.push_back({"one image on two pages", two, {"GrayImages:Average:72"}, true, ""});
  }
  for (const Hostile& h : table) {
    SCOPED_TRACE(h.name);
    const std::string in = dir + "/in.pdf", out = dir + "/out.pdf";
    vtest::write_file(in, image_pdf(h.file));
    vtest::SaveResult r;
    vtest::HeapUse heap = vtest::measure_heap([&] { r = vtest::save_varnel(in, out, h.items); });
    ASSERT_EQ(r.code, 0) << r.log;
    if (heap.largest >= 0) {
      EXPECT_LT(heap.largest, 256 * kMiB);
      EXPECT_LT(heap.peak, 256 * kMiB);
    }
    if (*h.log) {
      EXPECT_NE(r.log.find(h.log), std::string::npos) << r.log;
    }
    EXPECT_NE(vtest::run_command("qpdf --check " + vtest::shell_quote(out) + " >/dev/null 2>&1")
                  .exit_code,
              2);
    auto shown =
        vtest::run_command("qpdf --show-object=5 --raw-stream-data " + vtest::shell_quote(in));
    bool kept = false;
    for (int n = 1; n < 12 && !kept; ++n)
      kept = vtest::run_command("qpdf --show-object=" + std::to_string(n) + " --raw-stream-data " +
                                vtest::shell_quote(out) + " 2>/dev/null")
                 .out == shown.out;
    EXPECT_EQ(kept, !h.processed);
    size_t traces = 0;
    for (size_t at = 0; (at = r.debug.find("---> Resampling", at)) != std::string::npos; ++at)
      ++traces;
    EXPECT_LE(traces, 1u);
  }
}

// 20,000 x 20,000 grey (400 MB of samples) drawn at 1,440 dpi and averaged to 72 dpi: the rows
// stream through, the heap's peak stays below 200 MB.
TEST(ImageHostile, HugeGreyImageAveragedWithinTheHeapBound) {
  const int n = 20000;
  ImageFile f;
  f.entries = "/Width 20000 /Height 20000 /ColorSpace /DeviceGray /BitsPerComponent 8 "
              "/Filter /FlateDecode";
  // A checkerboard of 16-pixel squares: two rows, taken in turn.
  std::string rows[2] = {std::string(n, '\0'), std::string(n, '\0')};
  for (int x = 0; x < n; ++x) {
    rows[0][size_t(x)] = char((x >> 4) & 1 ? 40 : 220);
    rows[1][size_t(x)] = char((x >> 4) & 1 ? 220 : 40);
  }
  f.data = flate_rows(n, n, [&](int y, std::string& row) { row = rows[(y >> 4) & 1]; });
  f.matrix = "1000 0 0 1000 0 0";
  const std::string dir = vtest::temp_dir();
  vtest::write_file(dir + "/in.pdf", image_pdf(f));
  vtest::SaveResult r;
  vtest::HeapUse heap = vtest::measure_heap([&] {
    r = vtest::save_varnel(dir + "/in.pdf", dir + "/out.pdf",
                           {"GrayImages:Average:72", "GrayImages:ZIP"});
  });
  ASSERT_EQ(r.code, 0) << r.log;
  EXPECT_NE(r.debug.find(" ---> Resampling to 1000 x 1000, 72 dpi"), std::string::npos);
  if (heap.peak >= 0) {
    EXPECT_LT(heap.peak, 200 * 1000 * 1000) << heap.peak;
  }
  auto listed = vtest::pdfimages_list(dir + "/out.pdf");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].width, 1000);
  EXPECT_EQ(listed[0].x_ppi, 72);
}

} // namespace
