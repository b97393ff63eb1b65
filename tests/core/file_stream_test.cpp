// File streams: aligned block reads, push-back, seeks, the digest of written bytes, the host's
// file functions, and a random copy script checked against the original and md5sum.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <functional>
#include <random>
#include <vector>

#include "core/errors.h"
#include "core/file_io.h"
#include "core/file_stream.h"
#include "core/host_files.h"
#include "support/support.h"

using namespace varnel;

namespace {

std::string random_bytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (auto& c : s)
    c = char(rng());
  return s;
}

std::string make_file(const std::string& data, const char* name = "in.bin") {
  std::string path = vtest::temp_dir() + "/" + name;
  vtest::write_file(path, data);
  return path;
}

// Returns the code of the VarnelError that f throws, or 0 if it returns normally. Exceptions of
// other types pass through and fail the test.
int code_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const VarnelError& e) {
    return e.code;
  }
  return 0;
}

// Host file functions that pass through to POSIX and count the calls; restored on exit.
struct CountingHost {
  // The replacement functions capture nothing and can reach only static state. Two instances alive
  // together would therefore share the counters, and the constructor resets them for each test.
  static inline int reads = 0, writes = 0, seeks = 0, opens = 0, closes = 0;
  static inline int64_t fail_seek_at = -2; // a seek to this offset fails (-2: none)
  static inline bool fail_reads = false;
  static inline std::vector<std::pair<int, int>> open_args;
  // Initialised before the constructor body replaces the slots, so it holds the functions that
  // were in place before.
  HostFileSlots saved = host_file_slots();

  CountingHost() {
    reads = writes = seeks = opens = closes = 0;
    fail_seek_at = -2;
    fail_reads = false;
    open_args.clear();
    auto& s = host_file_slots();
    s.read = [](int fd, void* b, unsigned n) {
      ++reads;
      return fail_reads ? -1 : int(::read(fd, b, n));
    };
    s.write = [](int fd, const void* b, unsigned n) {
      ++writes;
      return int(::write(fd, b, n));
    };
    s.seek = [](int fd, int64_t off, int origin) -> int64_t {
      ++seeks;
      // Only origin 0 is served, so a caller that sought relative to the current position or the
      // end would get a failure.
      if (origin != 0) return -1;
      if (off == fail_seek_at) return -1;
      return ::lseek(fd, off, SEEK_SET);
    };
    s.length = [](int fd) -> int64_t {
      struct stat st;
      return ::fstat(fd, &st) == 0 ? st.st_size : -1;
    };
    s.open = [](const char* path, int flags, int mode) {
      ++opens;
      open_args.emplace_back(flags, mode);
      // Write streams are opened for reading as well, because they can be read back after a seek.
      return ::open(path, flags == kOpenFlagsRead ? O_RDONLY : O_RDWR | O_CREAT | O_TRUNC, mode);
    };
    s.close = [](int fd) {
      ++closes;
      ::close(fd);
    };
  }
  ~CountingHost() { host_file_slots() = saved; }
};

TEST(FileStream, ByteByByteToTheEnd) {
  std::mt19937 rng(1);
  // Not a multiple of the 4096-byte block: the last block holds 10000 - 8192 = 1808 bytes, so the
  // end falls inside a buffer.
  std::string data = random_bytes(rng, 10000);
  FilterPtr<> f(filter_open_read(make_file(data).c_str()));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->length(), 10000);
  for (size_t i = 0; i < data.size(); ++i) {
    ASSERT_EQ(f->getc(), uint8_t(data[i])) << i;
  }
  EXPECT_TRUE(f->eod) << "known right after the last byte";
  EXPECT_EQ(f->tell(), 10000);
  // Pushing back after the end makes the byte readable again and moves tell back by one; only then
  // does the stream report the end, and keeps doing so.
  f->unget(uint8_t(data.back()));
  EXPECT_EQ(f->tell(), 9999);
  EXPECT_EQ(f->getc(), uint8_t(data.back()));
  EXPECT_EQ(f->getc(), -1);
  EXPECT_EQ(f->getc(), -1);
}

TEST(FileStream, SeeksInsideTheBufferedBlockReadNothing) {
  std::mt19937 rng(2);
  std::string data = random_bytes(rng, 10000);
  std::string path = make_file(data);
  CountingHost host;
  FilterPtr<> f(filter_open_read(path.c_str()));
  ASSERT_TRUE(f);
  EXPECT_EQ(host.open_args.at(0), std::make_pair(kOpenFlagsRead, 0));
  // Offset 5000 lies in the block 4096 to 8191. The stream reads that whole block in one call,
  // which leaves position at 8192, the file offset after the buffer, and not at the offset the
  // caller has reached.
  f->seek(5000);
  EXPECT_EQ(f->getc(), uint8_t(data[5000]));
  EXPECT_EQ(host.reads, 1);
  EXPECT_EQ(f->position, 8192) << "the block that starts at 4096";
  EXPECT_EQ(f->buf_start[0], uint8_t(data[4096]));
  // 4100 is in the block already held, so the read count below must stay at 1.
  f->seek(4100);
  EXPECT_EQ(f->getc(), uint8_t(data[4100]));
  EXPECT_EQ(f->tell(), 4101);
  EXPECT_EQ(host.reads, 1);
  // A block of its own once the seek leaves the buffer.
  f->seek(100);
  EXPECT_EQ(f->getc(), uint8_t(data[100]));
  EXPECT_EQ(host.reads, 2);
  uint8_t buf[100];
  f->seek(9970);
  EXPECT_EQ(f->read(buf, 100), 30) << "30 left";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 30), data.substr(9970));
  f.reset();
  EXPECT_EQ(host.closes, 1);
}

TEST(FileStream, PushBackAcrossARefill) {
  std::mt19937 rng(3);
  std::string data = random_bytes(rng, 3 * 4096);
  FilterPtr<> f(filter_open_read(make_file(data).c_str()));
  ASSERT_TRUE(f);
  uint8_t buf[4096];
  ASSERT_EQ(f->read(buf, 4096), 4096); // the read ahead refilled at the 4 KB boundary
  // With the read pointer at the start of the new buffer there is no room to step back, so the
  // bytes pushed back below have to be kept apart from it. Three can be pending there.
  EXPECT_EQ(f->rptr, f->buf_start);
  // Ignoring -1 lets a caller hand back whatever getc returned, the end included.
  f->unget(-1); // ignored
  f->unget(buf[4095]);
  f->unget(buf[4094]);
  f->unget(buf[4093]);
  EXPECT_EQ(f->tell(), 4093);
  EXPECT_EQ(code_of([&] { f->unget(buf[4092]); }), IOERROR) << "a fourth pending byte";
  // Most recent first: the order in which they were read.
  EXPECT_EQ(f->getc(), buf[4093]);
  EXPECT_EQ(f->getc(), buf[4094]);
  uint8_t two[2];
  // One request served from two places: the last pending byte first, then the buffer.
  ASSERT_EQ(f->read(two, 2), 2);
  EXPECT_EQ(two[0], buf[4095]);
  EXPECT_EQ(two[1], uint8_t(data[4096]));
  EXPECT_EQ(f->tell(), 4097);
  // A seek drops pending bytes.
  f->unget(two[1]);
  f->unget(two[0]);
  f->seek(10);
  EXPECT_EQ(f->getc(), uint8_t(data[10]));
}

TEST(FileStream, WriteSeekBackAndOverwrite) {
  std::string path = vtest::temp_dir() + "/out.bin";
  // Held as a raw pointer so that filter_release can be seen clearing it.
  FILTER* f = filter_open_write(path.c_str());
  ASSERT_TRUE(f);
  std::string a(6000, 'a');
  f->write(a.data(), unsigned(a.size()));
  EXPECT_EQ(f->tell(), 6000);
  // Going back overwrites in place and does not cut the file: bytes 10 to 12 change, and the seek
  // to 6000 continues at the old end.
  f->seek(10);
  f->write("XYZ", 3);
  EXPECT_EQ(f->tell(), 13);
  f->seek(6000);
  EXPECT_EQ(f->printf("%s-%d", "end", 42), 6);
  // Read back through the same stream (opened read-write).
  f->seek(8);
  uint8_t buf[7];
  // Offsets 8 to 14: two original bytes, the three overwritten ones and two more. What was written
  // must be visible to the read, although the stream has not been closed.
  ASSERT_EQ(f->read(buf, 7), 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 7), "aaXYZaa");
  filter_release(&f);
  EXPECT_EQ(f, nullptr);
  std::string expected = a;
  expected.replace(10, 3, "XYZ");
  expected += "end-42";
  EXPECT_EQ(vtest::read_file(path), expected);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask can only be read by setting it, so it is changed for a moment and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "as other tools create files";
}

TEST(FileStream, FailedSeekBeforeAWriteRaises) {
  std::string path = vtest::temp_dir() + "/out.bin";
  CountingHost host;
  FILTER* f = filter_open_write(path.c_str());
  ASSERT_TRUE(f);
  EXPECT_EQ(host.open_args.at(0), std::make_pair(kOpenFlagsWrite, kOpenModeWrite));
  std::string block(4096, 'b');
  f->write(block.data(), 4096);
  // The first block ends at 4096, so the four bytes written next belong there, and the seek that
  // fails is the one needed to flush them.
  host.fail_seek_at = 4096;
  f->write("more", 4); // fills the buffer; nothing is flushed yet
  // The flush happens during the release, so the error surfaces here; the descriptor must still be
  // closed and the pointer cleared before it reaches the caller.
  EXPECT_EQ(code_of([&] { filter_release(&f); }), IOERROR);
  EXPECT_EQ(f, nullptr) << "released even though closing failed";
  EXPECT_EQ(host.closes, 1);
  EXPECT_EQ(vtest::read_file(path), block) << "nothing written at a wrong place";
}

TEST(FileStream, ReadErrorRaises) {
  std::string path = make_file(std::string(9000, 'r'));
  CountingHost host;
  FilterPtr<> f(filter_open_read(path.c_str()));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->getc(), 'r');
  host.fail_reads = true;
  // Leaves the first block, which was read before the failures began, so getc has to go to the
  // file again.
  f->seek(8500);
  // A failed read raises, and so cannot be mistaken for the -1 that marks the end.
  EXPECT_EQ(code_of([&] { f->getc(); }), IOERROR);
}

TEST(FileStream, ClosedStreamsAndEmptySlots) {
  FILTER* none = nullptr;
  filter_release(&none);
  filter_release(nullptr);
  // A file that cannot be opened gives null and no exception, so callers must test the pointer.
  EXPECT_EQ(filter_open_read((vtest::temp_dir() + "/missing").c_str()), nullptr);
  EXPECT_EQ(filter_open_read(nullptr), nullptr);
  std::string path = vtest::temp_dir() + "/out.bin";
  FilterPtr<> f(filter_open_write(path.c_str()));
  ASSERT_TRUE(f);
  f->write("abc", 3);
  f->close();
  f->close(); // twice does no harm
  EXPECT_TRUE(f->eod);
  EXPECT_EQ(f->fd, -1);
  // After closing, writing is an error while reading just reports the end.
  EXPECT_EQ(code_of([&] { f->write("x", 1); }), IOERROR);
  EXPECT_EQ(f->getc(), -1);
  EXPECT_EQ(vtest::read_file(path), "abc");
}

TEST(FileStream, DetachedStreamLeavesTheSharedDescriptorOpen) {
  std::string path = make_file("shared descriptor");
  FilterPtr<> owner(filter_open_read(path.c_str()));
  ASSERT_TRUE(owner);
  FILTER* window = new FILTER();
  // Both streams now hold one descriptor, each with its own buffer and position. Offset 7 is the
  // first letter after "shared ".
  window->fd = owner->fd;
  window->seek(7);
  EXPECT_EQ(window->getc(), 'd');
  // Has to come before the release, which would otherwise close the descriptor that owner still
  // uses.
  window->detach_descriptor();
  filter_release(&window);
  owner->seek(0);
  // owner has read nothing so far, so its buffer cannot supply this byte; it must come through the
  // descriptor.
  EXPECT_EQ(owner->getc(), 's') << "the descriptor is still open";
}

TEST(FileStream, UnicodePathsAndHostOpenGetsThePathUnchanged) {
  std::string dir = vtest::temp_dir();
  std::string path = dir + "/\xc3\xa9t\xc3\xa9-\xe2\x82\xac.bin"; // été-€.bin
  vtest::write_file(path, "hello");
  FilterPtr<> f(filter_open_read(path.c_str()));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->getc(), 'h');
  // The host's open sees even a path that the library itself would refuse.
  CountingHost host;
  std::string bad = dir + "/\xf0\x9f\x98\x80";
  EXPECT_EQ(open_file_utf8(bad.c_str(), kOpenFlagsRead, 0), -1); // missing file
  // f was opened before the counters were reset, so the single call counted is the one for bad.
  EXPECT_EQ(host.opens, 1);
}

// A file copied through a read stream driven by a random script of seeks, getc, unget and
// read, into a write stream written in order: the copy is identical and the write digest is
// md5sum of it.
TEST(FileStream, RandomScriptCopyIsExact) {
  if (!vtest::require_tool("md5sum")) return;
  for (unsigned seed : {11u, 12u, 13u}) {
    SCOPED_TRACE(seed);
    // One generator supplies both the data and the script, so the traced seed is enough to repeat
    // a failure.
    std::mt19937 rng(seed);
    std::string data = random_bytes(rng, 30000 + rng() % 20000);
    std::string dir = vtest::temp_dir();
    std::string in_path = make_file(data), out_path = dir + "/copy.bin";
    FilterPtr<> in(filter_open_read(in_path.c_str()));
    FilterPtr<> out(filter_open_write(out_path.c_str()));
    ASSERT_TRUE(in && out);
    const int64_t size = int64_t(data.size());
    auto pick = [&](int64_t lo, int64_t hi) {
      return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
    };
    int64_t cursor = 0;
    while (cursor < size) {
      // About one round in four looks elsewhere and leaves cursor alone, so the copy resumes where
      // it stopped.
      if (pick(0, 3) == 0) {
        // A probe somewhere else, checked against the original.
        int64_t at = pick(0, size);
        in->seek(at);
        ASSERT_EQ(in->tell(), at);
        int c = in->getc();
        ASSERT_EQ(c, at < size ? uint8_t(data[at]) : -1);
        in->unget(c);
        ASSERT_EQ(in->tell(), at);
        continue;
      }
      // Copy the next piece in order, by a mix of getc, read and unget.
      if (in->tell() != cursor || pick(0, 1)) in->seek(cursor);
      // A piece is at least one byte, which guarantees progress, and can reach 9000, enough to
      // cross two block boundaries.
      int64_t end = std::min(size, cursor + pick(1, 9000));
      std::string got;
      int run = 0; // bytes read in sequence since the seek
      while (cursor + int64_t(got.size()) < end) {
        // At least 1 by the loop condition, so the range passed to pick below is valid.
        int64_t want = end - cursor - int64_t(got.size());
        switch (pick(0, 2)) {
        case 0: {
          int c = in->getc();
          ASSERT_GE(c, 0);
          got += char(c);
          ++run;
          break;
        }
        case 1: {
          std::vector<uint8_t> buf(size_t(pick(1, want)));
          int n = in->read(buf.data(), int(buf.size()));
          ASSERT_EQ(n, int(buf.size()));
          got.append(buf.begin(), buf.end());
          run += n;
          break;
        }
        default: {
          // k stays within what this piece has read, so the bytes pushed back are ones the stream
          // really delivered. Zero is allowed and just leads to another draw.
          int k = int(pick(0, std::min(3, std::min(run, int(got.size())))));
          for (int i = 0; i < k; ++i) {
            in->unget(uint8_t(got.back()));
            got.pop_back();
            --run;
          }
          // tell must count pushed-back bytes as unread, whether or not they crossed a buffer
          // refill.
          ASSERT_EQ(in->tell(), cursor + int64_t(got.size()));
        }
        }
      }
      ASSERT_EQ(got, data.substr(size_t(cursor), got.size()));
      // out is written strictly in order and without seeks, so the digest of the written bytes can
      // be compared with that of the finished file.
      out->write(got.data(), unsigned(got.size()));
      cursor += int64_t(got.size());
      ASSERT_EQ(out->tell(), cursor);
    }
    EXPECT_EQ(in->getc() == -1 || in->tell() != size, true);
    out->close();
    uint8_t digest[16];
    out->written_digest(digest);
    out->written_digest(digest); // reading it does not disturb it
    EXPECT_TRUE(vtest::read_file(out_path) == data);
    auto r = vtest::run_command("md5sum " + vtest::shell_quote(out_path));
    ASSERT_EQ(r.exit_code, 0);
    // md5sum prints the 32 hex digits first and the file name after them.
    EXPECT_EQ(r.out.substr(0, 32), vtest::to_hex(digest, 16));
  }
}

} // namespace
