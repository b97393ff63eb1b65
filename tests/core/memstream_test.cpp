// Streams over memory: the plain memory FILTER, MEMSTREAM and the growing PDFOSTREAM.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "core/errors.h"
#include "core/memstream.h"
#include "core/streamrec.h"

using namespace varnel;

namespace {

// The pointer leads into the string's own storage, so the string must outlive the stream and must
// not be resized meanwhile. Each test declares the string first, so it is destroyed after the
// stream.
uint8_t* bytes(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

// Turns a thrown VarnelError into its code so that a test can compare it. 0 stands for "nothing
// was thrown"; other exceptions pass through and fail the test.
int code_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const VarnelError& e) {
    return e.code;
  }
  return 0;
}

// length() reports the capacity, while size() and tell() count the bytes written. The first byte
// brings 32, the 32nd still fits, the 33rd doubles it to 64, and 100 bytes need 128.
TEST(PdfOStream, GrowsByDoublingFrom32AndKeepsItsBytes) {
  PDFOSTREAM s;
  EXPECT_EQ(s.length(), 0);
  std::string expected;
  const int64_t sizes[] = {32, 32, 64, 128};
  const int counts[] = {1, 31, 1, 67}; // totals 1, 32, 33, 100
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < counts[i]; ++k) {
      // The cycling letters give neighbouring bytes different values, so bytes lost or moved while
      // the buffer grows show up in the comparison below.
      char c = char('a' + expected.size() % 26);
      s.write(&c, 1);
      expected += c;
    }
    EXPECT_EQ(s.length(), sizes[i]) << "capacity after " << expected.size();
  }
  EXPECT_EQ(s.tell(), 100);
  EXPECT_EQ(s.storage.cap, 128u);
  ASSERT_EQ(s.size(), 100u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data()), 100), expected);
  EXPECT_FALSE(s.write_mode);
  s.close();
  EXPECT_EQ(s.size(), 0u);
  EXPECT_EQ(s.storage.cap, 0u);
}

// The second call must start right behind the cut text, with no terminator kept between them: 1023
// + 6 = 1029.
TEST(PdfOStream, PrintfCutsAt1023Bytes) {
  PDFOSTREAM s;
  std::string text(2000, 'x');
  EXPECT_EQ(s.printf("%s", text.c_str()), 1023);
  EXPECT_EQ(s.printf("<%d %s>", 12, "R"), 6);
  EXPECT_EQ(s.size(), 1029u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data()) + 1023, 6), "<12 R>");
}

TEST(PdfOStream, CopyFromAWholeSource) {
  std::string data(10000, '\0');
  // The period 253 is odd, so a block copied from a place a power of two away would hold different
  // bytes and fail the comparison.
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = char(i % 253);
  FilterPtr<> src(new_memory_filter(bytes(data), data.size()));
  PDFOSTREAM s;
  s.write("head", 4);
  // The limit is far above what the source holds, so the result is the 10000 bytes really copied.
  EXPECT_EQ(s.copy_from(src.get(), 0x7fffffff), 10000);
  EXPECT_EQ(s.copy_from(src.get(), 10), 0) << "the source has ended";
  EXPECT_EQ(s.copy_from(src.get(), -5), 0);
  ASSERT_EQ(s.size(), 10004u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data()) + 4, 10000), data);
  // 10004 bytes do not fit in 8192, so doubling from 32 ends at 16384.
  EXPECT_EQ(s.length(), 16384);
}

TEST(MemStream, SeeksClampToTheData) {
  std::string data = "0123456789";
  MEMSTREAM m(bytes(data), data.size());
  EXPECT_EQ(m.getc(), '0');
  EXPECT_EQ(m.tell(), 1);
  // Seeking to the end sets eod at once, before any read has failed.
  m.seek(10);
  EXPECT_TRUE(m.eod) << "at the data's length";
  EXPECT_EQ(m.getc(), -1);
  // Beyond the data: the end, with nothing to read; never the bytes from the start.
  for (int64_t beyond : {int64_t(11), int64_t(4096), int64_t(1) << 40}) {
    m.seek(beyond);
    EXPECT_TRUE(m.eod);
    EXPECT_EQ(m.tell(), 10);
    EXPECT_EQ(m.getc(), -1);
    uint8_t buf[8] = {};
    EXPECT_EQ(m.read(buf, 8), 0);
  }
  m.seek(0);
  EXPECT_FALSE(m.eod);
  EXPECT_EQ(m.getc(), '0');
  m.seek(-3);
  EXPECT_EQ(m.getc(), '0');
  // Three bytes remain from position 7, so a request for 8 returns 3 and leaves the position at
  // 10, from which the unget below steps back to 9.
  m.seek(7);
  uint8_t buf[8] = {};
  EXPECT_EQ(m.read(buf, 8), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "789");
  EXPECT_EQ(m.read(buf, -1), 0);
  m.unget('9');
  EXPECT_EQ(m.tell(), 9);
  EXPECT_EQ(m.getc(), '9');
  EXPECT_EQ(m.getc(), -1);
}

// Random seeks (also negative and far beyond the data), getc, unget and read against a simple
// model of the position.
TEST(MemStream, RandomOperationsFollowTheModel) {
  // With a fixed seed the sequence is the same in each run, so a failing step can be reproduced.
  std::mt19937 rng(77);
  std::string data(3000, '\0');
  for (auto& c : data)
    c = char(rng());
  MEMSTREAM m(bytes(data), data.size());
  const int64_t size = int64_t(data.size());
  int64_t pos = 0;
  // True only right after a getc that returned a byte: the model then pushes back that same byte,
  // and pos - 1 is a valid index.
  bool can_unget = false;
  for (int step = 0; step < 20000; ++step) {
    switch (rng() % 4) {
    case 0: {
      // Targets run from -2000 to 5999 over 3000 bytes, so both clamps are exercised: -5 becomes 0
      // and 4500 becomes 3000.
      int64_t to = int64_t(rng() % 8000) - 2000;
      m.seek(to);
      pos = to <= 0 ? 0 : to > size ? size : to;
      can_unget = false;
      ASSERT_EQ(m.eod, pos == size);
      break;
    }
    case 1: {
      int c = m.getc();
      // The cast keeps bytes of 0x80 and more positive, so 0xFF compares as 255 and not as the -1
      // of the end.
      ASSERT_EQ(c, pos < size ? uint8_t(data[size_t(pos)]) : -1);
      can_unget = c >= 0;
      if (c >= 0) ++pos;
      break;
    }
    case 2:
      if (can_unget) {
        m.unget(uint8_t(data[size_t(pos - 1)]));
        --pos;
        can_unget = false;
      }
      break;
    default: {
      // n runs from -50 to 549, within the 600 bytes of buf. At position 2900 a request for 549
      // must give 100.
      int n = int(rng() % 600) - 50;
      std::string buf(600, '\0');
      int got = m.read(reinterpret_cast<uint8_t*>(buf.data()), n);
      int64_t expect = n <= 0 ? 0 : std::min<int64_t>(n, size - pos);
      ASSERT_EQ(got, expect);
      ASSERT_EQ(buf.substr(0, size_t(got)), data.substr(size_t(pos), size_t(got)));
      pos += got;
      can_unget = false;
    }
    }
    ASSERT_EQ(m.tell(), pos) << "step " << step;
  }
}

TEST(MemStream, PushBackAtTheStartThenSeek) {
  std::string data = "abc";
  MEMSTREAM m(bytes(data), data.size());
  m.unget('z'); // nothing read yet: kept in the register
  EXPECT_EQ(m.getc(), 'z');
  EXPECT_EQ(m.getc(), 'a');
  m.seek(0);
  m.unget('z');
  m.seek(2); // drops the pending byte and keeps the data
  EXPECT_EQ(m.getc(), 'c');
}

TEST(MemStream, OwnedBufferIsZeroFilled) {
  MEMSTREAM m(size_t(64));
  EXPECT_TRUE(m.owns_buffer);
  EXPECT_EQ(m.length(), 64);
  uint8_t buf[64];
  // Preset to a value other than zero, so a read that stored nothing could not pass for zeros.
  std::memset(buf, 0xff, sizeof buf);
  EXPECT_EQ(m.read(buf, 64), 64);
  for (uint8_t b : buf)
    ASSERT_EQ(b, 0);
  m.close();
  EXPECT_EQ(m.length(), 0);
  EXPECT_EQ(m.getc(), -1);
}

// The leak checker fails the run when the source outlives its record.
TEST(MemStream, StreamRecordReleasesItsMemorySource) {
  // streamrec_free has to release the record and its source, since the test deletes neither.
  auto* rec = new STREAMREC();
  auto* src = new PDFOSTREAM();
  src->printf("%d 0 obj", 12);
  rec->source = src;
  rec->data_offset = -1;
  streamrec_free(rec);
}

// Unlike MEMSTREAM, which clamps, this filter accepts a seek up to its length and throws IOERROR
// one past it. eod is already set on the fresh filter, yet getc still delivers the bytes.
TEST(MemoryFilter, ReadsSeeksAndRefusesOutsideItsBytes) {
  std::string data(5000, '\0');
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = char(i % 241);
  FilterPtr<> f(new_memory_filter(bytes(data), data.size()));
  EXPECT_TRUE(f->eod);
  EXPECT_EQ(f->tell(), 0);
  EXPECT_EQ(f->length(), 5000);
  std::string got;
  for (int c; (c = f->getc()) >= 0;)
    got += char(c);
  EXPECT_EQ(got, data);
  EXPECT_EQ(f->tell(), 5000);
  // After reading to the end the bytes are still there to seek back into.
  f->seek(4000);
  EXPECT_EQ(f->getc(), uint8_t(data[4000]));
  uint8_t buf[2000];
  // The getc took byte 4000, so 4001 to 4999 remain: 999 bytes.
  EXPECT_EQ(f->read(buf, 2000), 999);
  f->seek(10);
  EXPECT_EQ(f->getc(), uint8_t(data[10]));
  f->seek(5000);
  EXPECT_EQ(f->getc(), -1);
  EXPECT_EQ(code_of([&] { f->seek(5001); }), IOERROR);
  EXPECT_EQ(code_of([&] { f->write("x", 1); }), IOERROR) << "end of data is set";
}

} // namespace
