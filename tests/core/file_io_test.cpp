// The descriptor layer: path checks, reads and writes that loop over short transfers, and the
// chunks that read-only files are read through.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

#include "core/file_io.h"
#include "support/support.h"

using namespace varnel;

namespace {

TEST(FileIo, PathChecks) {
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {"plain/ascii.pdf", true},
      {"caf\xc3\xa9", true},
      {"\xe2\x82\xac", true},
      {"\xed\xa0\x80", true},          // a surrogate value passes as it is
      {"\xf0\x9f\x98\x80", true},      // four-byte sequence: a joined surrogate pair
      {"\xf0\x8f\xbf\xbf", false},     // overlong four-byte form
      {"\xf4\x90\x80\x80", false},     // beyond U+10FFFF
      {"\xf8\x88\x80\x80\x80", false}, // five-byte lead byte
      {"\xf0\x9f\x98", false},         // missing third continuation byte
      {std::string(517, 'a') + "\xf0\x9f\x98\x80", true},  // 519 units
      {std::string(518, 'a') + "\xf0\x9f\x98\x80", false}, // 520 units
      {"\xc0\x80", false},                                 // overlong two-byte form
      {"\xe0\x80\xaf", false},                             // overlong three-byte form
      {"\x80", false},                                     // stray continuation byte
      {"\xc3", false},                                     // missing continuation byte
      {"\xe2\x82", false},                                 // missing second continuation byte
      {"\xc3\x28", false},                                 // wrong continuation byte
      {std::string(519, 'a'), true},
      {std::string(520, 'a'), false},
      {std::string(519 * 3, '\0'), true}, // filled with three-byte units below
      {std::string(520 * 3, '\0'), false},
  };
  for (auto& c : cases) {
    if (!c.path.empty() && c.path[0] == '\0') {
      for (size_t i = 0; i < c.path.size(); i += 3)
        c.path.replace(i, 3, "\xe2\x82\xac");
    }
    EXPECT_EQ(utf8_path_acceptable(c.path.c_str()), c.ok) << c.path.size();
  }
  EXPECT_FALSE(utf8_path_acceptable(nullptr));
  EXPECT_EQ(open_file_utf8(nullptr, kOpenFlagsRead, 0), -1);
  EXPECT_EQ(open_file_utf8("\xc0\x80", kOpenFlagsRead, 0), -1);
}

// Data arriving in small pieces through a pipe: one call still returns the whole count.
TEST(FileIo, ReadsAndWritesLoopOverShortTransfers) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string data(200000, '\0');
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = char(i * 7 + i / 251);
  std::thread writer([&] {
    // More than the pipe holds, so the writes are cut short and have to continue.
    EXPECT_EQ(fd_write(fds[1], data.data(), 100000), 100000);
    for (size_t i = 100000; i < data.size(); i += 7) {
      unsigned n = unsigned(std::min<size_t>(7, data.size() - i));
      ASSERT_EQ(fd_write(fds[1], data.data() + i, n), int(n));
    }
    fd_close(fds[1]);
  });
  std::string got(data.size() + 10, '\0');
  int n = fd_read(fds[0], got.data(), unsigned(data.size()));
  EXPECT_EQ(n, int(data.size()));
  EXPECT_EQ(fd_read(fds[0], got.data(), 10), 0) << "end of the data";
  writer.join();
  got.resize(data.size());
  EXPECT_TRUE(got == data);
  fd_close(fds[0]);
  EXPECT_LT(fd_read(fds[0], got.data(), 1), 0) << "a closed descriptor";
  EXPECT_LT(fd_seek(-1, 0), 0);
  EXPECT_LT(fd_length(-1), 0);
}

// Positioned reads of a read-only file answer what the file holds wherever they fall (inside a
// chunk, across a chunk's end, past the end of the file), after more chunks than are kept were
// read, and for a new file that takes over the descriptor of a closed one.
TEST(FileIo, ReadOnlyFilesReadTheSameThroughTheirChunks) {
  const std::string dir = vtest::temp_dir();
  std::string data(1000000, '\0');
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = char(i * 13 + i / 4093);
  vtest::write_file(dir + "/a.bin", data);
  int fd = open_file_utf8((dir + "/a.bin").c_str(), kOpenFlagsRead, 0);
  ASSERT_GE(fd, 0);
  const struct {
    int64_t offset;
    unsigned count;
  } reads[] = {{0, 4096},         {4096, 4096},      {65536 - 10, 20}, {65536 * 3, 65536},
               {999000, 4096},    {1000000, 4096},   {2000000, 16},    {123457, 1},
               {65536 * 9, 4096}, {65536 * 14, 100}, {0, 4096},        {500000, 200000},
               {65536 * 5, 10},   {65536 * 11, 10},  {65536 * 12, 10}, {65536 * 2, 4096}};
  for (int round = 0; round < 2; ++round) {
    for (const auto& r : reads) {
      SCOPED_TRACE(r.offset);
      std::string got(r.count, '\0');
      const int n = fd_read_at(fd, r.offset, got.data(), r.count);
      const int64_t expect =
          std::max<int64_t>(0, std::min<int64_t>(r.count, int64_t(data.size()) - r.offset));
      ASSERT_EQ(n, expect);
      EXPECT_TRUE(got.compare(0, size_t(n), data, size_t(std::min<int64_t>(r.offset, 1000000)),
                              size_t(n)) == 0);
    }
  }
  fd_close(fd);
  // The next file opened may get the same descriptor: none of the first file's bytes answer.
  std::string other(70000, 'x');
  vtest::write_file(dir + "/b.bin", other);
  int fd2 = open_file_utf8((dir + "/b.bin").c_str(), kOpenFlagsRead, 0);
  ASSERT_GE(fd2, 0);
  std::string got(4096, '\0');
  EXPECT_EQ(fd_read_at(fd2, 0, got.data(), 4096), 4096);
  EXPECT_EQ(got, other.substr(0, 4096));
  EXPECT_EQ(fd_read_at(fd2, 69000, got.data(), 4096), 1000);
  fd_close(fd2);
}

} // namespace
