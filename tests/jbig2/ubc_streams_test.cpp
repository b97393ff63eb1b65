// The UBC test streams decoded to their pages, the UBC page coded by our encoder, and the jbig2
// developer tool driven end to end.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "jbig2/image/vek_image.h"
#include "jbig2/jbig2/jb2_page.h"
#include "support/jbig2_support.h"
#include "support/support.h"

namespace {

using vtest::PackedBitmap;

// An unset corpus yields an empty string instead of the path "/jbig2", so the tests can check for
// emptiness and name the missing corpus before any file is opened.
std::string ubcDir() {
  const std::string corpus = vtest::corpus_dir();
  return corpus.empty() ? std::string() : corpus + "/jbig2";
}

const PackedBitmap& expectedPage(const std::string& name = "042") {
  static PackedBitmap pages[2];
  static bool loaded[2] = {false, false};
  // Only "amb" gets slot 1; any other name shares slot 0, so a third page would need its own slot
  // in both arrays and its own case here.
  const int i = name == "amb" ? 1 : 0;
  if (!loaded[i]) {
    // The flag is set before the load, so a failed load is not tried again: later calls return
    // whatever the first one left in pages[i].
    loaded[i] = true;
    vtest::load_with_imagemagick(ubcDir() + "/" + name + ".bmp", &pages[i]);
  }
  return pages[i];
}

// The page a UBC stream decodes to: amb.bmp for the amb streams, 042.bmp for the others.
std::string pageOf(const std::string& stream) {
  // rfind with start position 0 can match only at index 0, which makes this a prefix test: "amb_2"
  // gives "amb" and "042_13" gives "042".
  return stream.rfind("amb", 0) == 0 ? "amb" : "042";
}

// Every UBC stream; a stream decodes bit-exactly or not at all.
bool decodesToItsPage(const std::string& stream, std::string* why) {
  const PackedBitmap& expected = expectedPage(pageOf(stream));
  vtest::VekRecorder recorder;
  Vek_State* state = vtest::make_vek_state(&recorder);
  const std::string bytes = vtest::read_file(ubcDir() + "/" + stream + ".jb2");
  VekImage* page = nullptr;
  const int rc =
      jb2DecodePage(state, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &page);
  bool same = false;
  // A page is compared and freed whatever the return code, so an error that still hands out a page
  // does not leak it. Success needs both code 0 and equal pixels.
  if (page != nullptr) {
    same = expected == vtest::bitmap_of(page);
    VekImage_free(page);
  }
  if (rc != 0)
    *why = "code " + std::to_string(rc) +
           (recorder.reports.empty() ? std::string() : ": " + recorder.reports.front().message);
  else if (!same)
    *why = "a different page";
  Vek_FreeVekState(&state);
  return rc == 0 && same;
}

TEST(UbcStreams, EveryStreamDecodesToItsPage) {
  ASSERT_FALSE(ubcDir().empty()) << "the corpus is missing (VARNEL_CORPUS)";
  // Loading the amb page up front stops the test here when the bitmap cannot be read, instead of
  // reporting it later as stream mismatches.
  ASSERT_EQ(800, expectedPage("amb").width);
  std::vector<std::string> streams;
  for (int i = 1; i <= 25; ++i)
    streams.push_back("042_" + std::to_string(i));
  streams.push_back("amb_1");
  streams.push_back("amb_2");
  int exact = 0;
  for (const std::string& stream : streams) {
    std::string why;
    const bool ok = decodesToItsPage(stream, &why);
    exact += ok ? 1 : 0;
    // EXPECT rather than ASSERT lets the loop go on after a bad stream, so the count printed below
    // covers the whole list: 25 + 2 = 27.
    EXPECT_TRUE(ok) << stream << ": " << why;
  }
  std::cout << "UBC streams decoded bit-exactly: " << exact << " of " << streams.size() << "\n";
  EXPECT_EQ(27, exact);
}

TEST(UbcStreams, OurGenericCodingOfThePageIsNoLargerAndDecodesInJbig2dec) {
  ASSERT_FALSE(ubcDir().empty()) << "the corpus is missing (VARNEL_CORPUS)";
  if (!vtest::require_tool("jbig2dec")) return;
  const PackedBitmap& expected = expectedPage();
  const std::string dir = vtest::temp_dir();
  vtest::write_file(dir + "/042.pbm", vtest::pbm_bytes(expected));
  // Template 0 with the nominal AT pixels, as the reference stream 042_1 codes it.
  vtest::CommandResult r =
      vtest::run_command(vtest::shell_quote(vtest::jbig2_tool()) + " encode --size --template 0 " +
                         dir + "/042.pbm " + dir + "/ours.jb2");
  ASSERT_EQ(0, r.exit_code) << r.out;
  const size_t size = vtest::read_file(dir + "/ours.jb2").size();
  std::cout << "UBC page 042 as one generic region: " << size << " bytes (042_1.jb2: 46321)\n";
  // The whole captured output is compared, so an extra line printed by the encoder fails the test
  // just as a wrong byte count does.
  EXPECT_EQ(std::to_string(size) + "\n", r.out);
  EXPECT_LE(size, 46321u);
  // Decoding with an outside program shows up an encoder mistake that our own decoder might mirror
  // and so hide.
  r = vtest::run_command("jbig2dec -q -t pbm -o " + dir + "/back.pbm " + dir + "/ours.jb2", true);
  ASSERT_EQ(0, r.exit_code) << r.out;
  PackedBitmap back;
  ASSERT_TRUE(vtest::parse_pbm(vtest::read_file(dir + "/back.pbm"), &back));
  EXPECT_TRUE(expected == back);
}

TEST(Jbig2Tool, EncodesAndDecodesThroughFiles) {
  if (!vtest::require_tool("jbig2dec")) return;
  const std::string tool = vtest::shell_quote(vtest::jbig2_tool());
  const std::string dir = vtest::temp_dir();
  // A width of 70 ends each row inside a byte (8 * 8 + 6), so wrongly handled padding bits would
  // show in the comparisons.
  PackedBitmap source = vtest::make_bitmap(70, 9);
  // Row y sets columns y, y + 3 and so on: row 0 has 0 to 69, row 1 has 1 to 67, which shifts the
  // pattern by one column per row.
  for (int y = 0; y < 9; ++y)
    for (int x = y; x < 70; x += 3)
      source.set(x, y);
  vtest::write_file(dir + "/in.pbm", vtest::pbm_bytes(source));
  // The embedded field must agree with the presence of --embedded in the options, because it
  // decides whether jbig2dec is given -e.
  struct Case {
    const char* options;
    bool embedded;
  };
  // Each case overwrites out.jb2. The stream of the last one is what gets cut below, so reordering
  // the cases changes the damaged input.
  for (Case c : {Case{"--template 1 --tpgdon", false}, Case{"--template 3 --at -3,0", false},
                 Case{"--template 2 --type 38 --embedded", true}}) {
    SCOPED_TRACE(c.options);
    vtest::CommandResult r = vtest::run_command(
        tool + " encode " + c.options + " " + dir + "/in.pbm " + dir + "/out.jb2", true);
    ASSERT_EQ(0, r.exit_code) << r.out;
    r = vtest::run_command(tool + " decode " + dir + "/out.jb2 " + dir + "/ours.pbm", true);
    ASSERT_EQ(0, r.exit_code) << r.out;
    PackedBitmap ours;
    ASSERT_TRUE(vtest::parse_pbm(vtest::read_file(dir + "/ours.pbm"), &ours));
    EXPECT_TRUE(source == ours);
    r = vtest::run_command(std::string("jbig2dec -q -t pbm ") + (c.embedded ? "-e " : "") + "-o " +
                               dir + "/theirs.pbm " + dir + "/out.jb2",
                           true);
    ASSERT_EQ(0, r.exit_code) << r.out;
    PackedBitmap theirs;
    ASSERT_TRUE(vtest::parse_pbm(vtest::read_file(dir + "/theirs.pbm"), &theirs));
    EXPECT_TRUE(source == theirs);
  }
  // Damaged input fails with a message and no output.
  std::string bytes = vtest::read_file(dir + "/out.jb2");
  // The stream must be longer than 45 bytes for this to cut anything, since substr returns the
  // whole string when it is shorter.
  vtest::write_file(dir + "/cut.jb2", bytes.substr(0, 45));
  vtest::CommandResult r =
      vtest::run_command(tool + " decode " + dir + "/cut.jb2 " + dir + "/cut.pbm", true);
  EXPECT_EQ(1, r.exit_code);
  EXPECT_NE(std::string::npos, r.out.find("decoding failed"));
  // P5 is the Netpbm mark of a greyscale map, not of a bitmap, and no pixel data follows the
  // header.
  vtest::write_file(dir + "/not.pbm", "P5\n1 1\n255\n");
  r = vtest::run_command(tool + " encode " + dir + "/not.pbm " + dir + "/x.jb2", true);
  EXPECT_EQ(1, r.exit_code);
  r = vtest::run_command(tool + " encode --template 7 " + dir + "/in.pbm " + dir + "/x.jb2", true);
  // The input file is valid here, so only the option can be refused; that gives code 2, while
  // unusable input gives 1.
  EXPECT_EQ(2, r.exit_code);
}

} // namespace
