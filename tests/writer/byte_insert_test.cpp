// Insertion into a file being written: the tail moves through a ring smaller than itself, and
// the linearised writer gives the same file through an output that has no descriptor.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/document.h"
#include "core/errors.h"
#include "core/file_stream.h"
#include "core/open_document.h"
#include "support/support.h"
#include "writer/byte_insert.h"
#include "writer/linear_layout.h"

namespace {

using namespace varnel;

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = char((i * 131 + seed * 7 + (i >> 9)) & 0xff);
  return s;
}

TEST(ByteInsert, RingSizeIsTheHighestPowerOfTwoNotAboveTwiceTheNeed) {
  EXPECT_EQ(insert_ring_size(0, 4096), 16384u);
  EXPECT_EQ(insert_ring_size(1, 4096), 16384u);
  EXPECT_EQ(insert_ring_size(8192, 4096), 32768u);
  EXPECT_EQ(insert_ring_size(100, 65536), 262144u);
}

TEST(ByteInsert, TailLongerThanTheRingMovesIntact) {
  const std::string dir = vtest::temp_dir();
  const std::string path = dir + "/insert.bin";
  // The stream's own buffer is 4096 bytes: the ring holds 16 KiB for small insertions, far
  // less than the 200 KiB tail.
  const std::string file = pattern(200000 + 17, 1);
  struct Case {
    size_t at, n;
  } cases[] = {{0, 1}, {5, 300}, {4096, 4096}, {12345, 16385}, {100000, 70000}, {200017, 9}};
  for (const Case& c : cases) {
    FILTER* f = filter_open_write(path.c_str());
    ASSERT_NE(f, nullptr);
    f->write(file.data(), unsigned(file.size()));
    const std::string bytes = pattern(c.n, 2);
    insert_bytes(*f, int64_t(file.size()), int64_t(c.at),
                 reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // Writing goes on at the new end.
    f->seek(int64_t(file.size() + c.n));
    f->write("END", 3);
    filter_release(&f);
    std::string want = file;
    want.insert(c.at, bytes);
    want += "END";
    EXPECT_TRUE(vtest::read_file(path) == want) << "at " << c.at << " n " << c.n;
  }
}

TEST(ByteInsert, FailuresRaiseIoError) {
  const std::string dir = vtest::temp_dir();
  const std::string path = dir + "/io.bin";
  const std::string file = pattern(50000, 3);
  vtest::write_file(path, file);
  const uint8_t bytes[4] = {1, 2, 3, 4};
  auto code_of = [&](FILTER* opened, int64_t end) {
    std::unique_ptr<FILTER, FilterReleaser> f(opened);
    try {
      insert_bytes(*f, end, 10, bytes, sizeof bytes);
    } catch (const VarnelError& e) {
      return e.code;
    }
    return 0;
  };
  // The file cannot be written.
  EXPECT_EQ(code_of(filter_open_read(path.c_str()), 50000), IOERROR);
  // The data end before the promised end.
  FILTER* w = filter_open_write(path.c_str());
  w->write(file.data(), unsigned(file.size()));
  EXPECT_EQ(code_of(w, 90000), IOERROR);
}

// A memory output that hands its bytes to a string as they are flushed.
struct Capture : FILTER {
  std::string* bytes;
  explicit Capture(std::string* b) : bytes(b) {}
  void flush() override {
    if (write_mode) bytes->append(reinterpret_cast<char*>(buf_start), size_t(dend - buf_start));
    write_mode = true;
    ensure_buffer();
    dend = buf_start;
    rptr = buf_end;
  }
};

TEST(ByteInsert, OutputWithoutAFileGetsTheSameLinearisedFile) {
  const std::string dir = vtest::temp_dir();
  const std::string in = dir + "/in.pdf";
  std::string objs[] = {"<</Type/Catalog/Pages 2 0 R>>",
                        "<</Type/Pages/Kids[3 0 R 5 0 R]/Count 2>>",
                        "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 4 0 R>>",
                        vtest::stream_object("", "0 0 m 100 100 l S"),
                        "<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 6 0 R>>",
                        vtest::stream_object("", "0 0 m 50 150 l S")};
  vtest::write_file(in, vtest::make_pdf({objs, objs + 6}));
  for (bool streams : {false, true}) {
    auto write = [&](FILTER* out) {
      std::unique_ptr<PDFDOC, DocumentDeleter> doc(open_document_file(in.c_str(), "", 0));
      doc->options.xref_stream = streams;
      write_linearized_file(*doc, out);
    };
    const std::string file = dir + "/out.pdf";
    write(filter_open_write(file.c_str()));
    std::string captured;
    write(new Capture(&captured));
    EXPECT_NE(captured.find("/Linearized"), std::string::npos);
    EXPECT_TRUE(captured == vtest::read_file(file)) << "streams " << streams;
  }
}

} // namespace
