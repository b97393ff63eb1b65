// CCITT fax images end to end through SaveVarnel: libtiff's strips of the test bitmaps, under
// every /K and with the other parameters, rewritten with BWImages:ZIP give exactly the PBM's
// pixels, and with BWImages:CCITTFax are Group 4 that poppler, MuPDF, Ghostscript and libtiff
// decode to the same pixels; the corpus files' CCITT images rewritten both ways render as
// before, and their Group 4 decodes to the input's pixels by each of those tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <set>

#include "image/ccitt_fixture.h"
#include "image/image_fixture.h"
#include "support/pdf_files.h"
#include "support/support.h"

using namespace ccitttest;
using imagetest::ImageFile;

namespace {

struct Coding {
  const char* options; // pamtotiff's
  int k;
  bool end_of_line, byte_align;
};

const Coding kCodings[] = {
    {"-g4", -1, false, false},   {"-g3", 0, true, false},          {"-g3 -fill", 0, true, true},
    {"-g3 -2d", 4, true, false}, {"-g3 -2d -fill", 4, true, true},
};

// A page as large as the image at 72 dpi drawing the image XObject of the entries and data.
ImageFile fax_image(const PackedBitmap& b, const std::string& parms, const std::string& data) {
  ImageFile f;
  const std::string w = std::to_string(b.width), h = std::to_string(b.height);
  f.entries = "/Width " + w + " /Height " + h +
              " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode "
              "/DecodeParms << " +
              parms + " >>";
  f.data = data;
  f.matrix = w + " 0 0 " + h + " 0 0";
  return f;
}

// One page of the image's size at 72 dpi drawing the image XObject (object 5).
std::string sized_pdf(const ImageFile& f, int width, int height) {
  const std::string w = std::to_string(width), h = std::to_string(height);
  return vtest::make_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h +
          "] /Resources << /XObject << /Im 5 0 R >> >> /Contents 4 0 R >>",
      vtest::stream_object("", "q " + w + " 0 0 " + h + " 0 0 cm /Im Do Q"),
      vtest::stream_object("/Type /XObject /Subtype /Image " + f.entries, f.data),
  });
}

// The image of the file as poppler extracts it (pad bits cleared).
PackedBitmap poppler_bitmap(const std::string& pdf, const std::string& dir) {
  auto r = vtest::run_command("cd " + dir + " && rm -f p-*.pbm && pdfimages " +
                              vtest::shell_quote(pdf) + " p && cat p-000.pbm");
  PackedBitmap b;
  if (!vtest::parse_pbm(r.out, &b)) ADD_FAILURE() << "pdfimages gave no PBM";
  return without_pad(b);
}

// The bitmap with black and white swapped (pad bits cleared).
PackedBitmap inverted(PackedBitmap b) {
  for (uint8_t& byte : b.bits)
    byte = uint8_t(~byte);
  return without_pad(std::move(b));
}

// The PBM pdfimages wrote as <prefix>-NNN.pbm, its pad bits cleared; an empty bitmap when there
// is none.
PackedBitmap extracted_pbm(const std::string& prefix, int num) {
  char name[16];
  std::snprintf(name, sizeof name, "-%03d.pbm", num);
  PackedBitmap b;
  if (!vtest::parse_pbm(vtest::read_file(prefix + name), &b)) return {};
  return without_pad(b);
}

// Group 4 images SaveVarnel wrote, decoded by poppler (pdfimages), MuPDF (mutool extract),
// Ghostscript (a page of the image's size rendered at its own resolution, drawing the written
// stream) and libtiff (fax2tiff -4 on the raw stream): each must give the pixels poppler
// extracts from the input. Inline images have no object of their own for the other tools to
// take, so only poppler reads them. The tools' runs of every file are made at the end, in
// parallel.
class Group4Check {
public:
  // Queues the Group 4 images of `out`, written from `in` page for page.
  void add(const std::string& in, const std::string& out, const std::string& label);
  // Runs the tools and checks what they give; prints the tallies.
  void finish();
  // How many files each tool read.
  int files(const std::string& tool) { return tallies_[tool].files; }

private:
  struct Tally {
    int files = 0, images = 0, exact = 0;
    std::string last; // the label of the last file counted
  };
  // Each tool's own reading of an image, bit 1 as the black of its PBM: pdfimages gives a
  // stencil or mask's samples as they are (1 black) and an image's inverted (0 black), whatever
  // /Decode says; Ghostscript paints black where the decoded sample is 0; MuPDF does so for an
  // image and gives a mask's decoded samples (1 black); fax2tiff's black is the coded black,
  // which is sample 0 unless BlackIs1.
  struct Image {
    std::string label;
    PackedBitmap samples; // 1 for sample 1
    bool image = true, decode_inverted = false, black_is_1 = false;
  };
  void count(const std::string& tool, const std::string& label, bool exact);

  std::string dir_ = vtest::temp_dir();
  int added_ = 0; // files added, each in a directory of its own
  std::vector<Image> images_;
  std::vector<std::string> commands_; // MuPDF's, Ghostscript's and libtiff's for each image
  std::map<std::string, Tally> tallies_;
};

void Group4Check::count(const std::string& tool, const std::string& label, bool exact) {
  Tally& t = tallies_[tool];
  if (t.last != label) ++t.files;
  t.last = label;
  ++t.images;
  t.exact += exact;
}

void Group4Check::add(const std::string& in, const std::string& out, const std::string& label) {
  SCOPED_TRACE(label);
  const std::string dir = dir_ + "/" + std::to_string(added_++);
  const std::vector<vtest::ListedImage> before = vtest::pdfimages_list(in),
                                        after = vtest::pdfimages_list(out);
  ASSERT_EQ(before.size(), after.size()) << "images drawn";
  vtest::run_commands(
      {"mkdir -p " + dir + " && pdfimages " + vtest::shell_quote(in) + " " + dir + "/i 2>/dev/null",
       "mkdir -p " + dir + " && pdfimages " + vtest::shell_quote(out) + " " + dir +
           "/o 2>/dev/null"},
      2);
  auto show = [&out](int object) {
    return vtest::run_command("qpdf --show-object=" + std::to_string(object) + " " +
                              vtest::shell_quote(out))
        .out;
  };
  std::set<int> seen;
  for (size_t i = 0; i < after.size(); ++i) {
    const vtest::ListedImage& a = after[i];
    if (a.encoding != "ccitt") continue;
    SCOPED_TRACE("image " + std::to_string(a.num));
    const PackedBitmap reference = extracted_pbm(dir + "/i", before[i].num);
    ASSERT_GT(reference.width, 0) << "poppler gave no PBM of the input's image";
    const bool poppler = extracted_pbm(dir + "/o", a.num) == reference;
    EXPECT_TRUE(poppler) << "poppler";
    count("poppler", label, poppler);
    if (a.object == 0) continue;
    // pdfimages lists a mask under the object of the image it masks.
    int object = a.object;
    if (a.type == "mask" || a.type == "smask") {
      std::smatch m;
      const std::string parent = show(object);
      ASSERT_TRUE(std::regex_search(
          parent, m, std::regex(a.type == "mask" ? R"(/Mask (\d+) 0 R)" : R"(/SMask (\d+) 0 R)")))
          << parent;
      object = std::stoi(m[1]);
    }
    if (!seen.insert(object).second) continue;
    const std::string obj = std::to_string(object);
    SCOPED_TRACE("object " + obj);
    const std::string dictionary = show(object);
    EXPECT_NE(dictionary.find("/K -1"), std::string::npos) << dictionary;
    const size_t parms_at = dictionary.find("/DecodeParms <<");
    ASSERT_NE(parms_at, std::string::npos) << dictionary;
    const size_t parms_end = dictionary.find(">>", parms_at);
    ASSERT_NE(parms_end, std::string::npos) << dictionary;
    const std::string parms = dictionary.substr(parms_at + 15, parms_end - parms_at - 15);
    Image image;
    image.label = label + " object " + obj;
    image.image = a.type == "image";
    image.decode_inverted =
        std::regex_search(dictionary, std::regex(R"(/Decode \[ *1(\.0*)? +0(\.0*)? *\])"));
    image.black_is_1 = dictionary.find("/BlackIs1 true") != std::string::npos;
    image.samples = image.image ? inverted(reference) : reference;
    const std::string raw = vtest::run_command("qpdf --show-object=" + obj + " --raw-stream-data " +
                                               vtest::shell_quote(out))
                                .out;
    // MuPDF writes the image as a grey PNG, made a PBM here.
    const std::string m = dir + "/m" + obj;
    commands_.push_back("mkdir -p " + m + " && cd " + m + " && mutool extract " +
                        vtest::shell_quote(out) + " " + obj +
                        " >/dev/null 2>&1 && pngtopnm image-* 2>/dev/null | pgmtopbm -threshold");
    // Ghostscript draws the written stream alone, on a page of its size at 72 dpi.
    ImageFile f;
    f.entries =
        "/Width " + std::to_string(a.width) + " /Height " + std::to_string(a.height) +
        (image.image ? " /ColorSpace /DeviceGray /BitsPerComponent 1" : " /ImageMask true") +
        (image.decode_inverted ? " /Decode [1 0]" : "") +
        " /Filter /CCITTFaxDecode /DecodeParms <<" + parms + ">>";
    f.data = raw;
    const std::string g = dir + "/g" + obj + ".pdf";
    vtest::write_file(g, sized_pdf(f, a.width, a.height));
    commands_.push_back("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pbmraw -r72 -o - " + g);
    const std::string fax = dir + "/f" + obj + ".fax";
    vtest::write_file(fax, raw);
    commands_.push_back(fax2tiff_command(fax, a.width, "-4", dir + "/f" + obj + ".tif"));
    images_.push_back(std::move(image));
  }
}

void Group4Check::finish() {
  const std::vector<vtest::CommandResult> r = vtest::run_commands(commands_, 5);
  for (size_t k = 0; k < images_.size(); ++k) {
    const Image& i = images_[k];
    SCOPED_TRACE(i.label);
    PackedBitmap mupdf, gs, tiff;
    vtest::parse_pbm(r[3 * k].out, &mupdf);
    vtest::parse_pbm(r[3 * k + 1].out, &gs);
    vtest::parse_pbm(r[3 * k + 2].out, &tiff);
    const PackedBitmap painted = i.decode_inverted ? i.samples : inverted(i.samples);
    // MuPDF shows an image as painted and a mask as its decoded samples.
    const bool mupdf_exact = without_pad(mupdf) == (i.image ? painted : inverted(painted));
    const bool gs_exact = without_pad(gs) == painted;
    // fax2tiff may add white rows at the end.
    const PackedBitmap fax_black = i.black_is_1 ? i.samples : inverted(i.samples);
    const bool tiff_exact =
        tiff.height >= fax_black.height && first_rows(tiff, fax_black.height) == fax_black;
    EXPECT_TRUE(mupdf_exact) << "MuPDF";
    EXPECT_TRUE(gs_exact) << "Ghostscript";
    EXPECT_TRUE(tiff_exact) << "libtiff";
    const std::string file = i.label.substr(0, i.label.find(" object "));
    count("MuPDF", file, mupdf_exact);
    count("Ghostscript", file, gs_exact);
    count("libtiff", file, tiff_exact);
  }
  for (const auto& [tool, t] : tallies_)
    std::printf("Group 4 of the corpus, %s: %d files, %d images, %d bit-exact\n", tool.c_str(),
                t.files, t.images, t.exact);
}

TEST(CCITTSave, LibtiffStripsThroughZipAndGroup4) {
  for (const char* tool : {"pamtotiff", "tiffinfo", "pdfimages", "qpdf", "fax2tiff"})
    if (!vtest::require_tool(tool)) return;
  const std::string dir = vtest::temp_dir();
  int n = 0, zip = 0, g4 = 0;
  for (const auto& [name, bitmap] : bitmap_table()) {
    for (const Coding& c : kCodings) {
      SCOPED_TRACE(name + " " + c.options);
      const std::string strip = libtiff_strip(bitmap, c.options);
      ASSERT_FALSE(strip.empty());
      // Cases take turns with BlackIs1 and without /Rows.
      const bool black_is_1 = (n & 1) != 0, rows = (n & 2) == 0;
      ++n;
      std::string parms = "/K " + std::to_string(c.k) + " /Columns " +
                          std::to_string(bitmap.width) + (c.end_of_line ? " /EndOfLine true" : "") +
                          (c.byte_align ? " /EncodedByteAlign true" : "") +
                          (black_is_1 ? " /BlackIs1 true" : "") +
                          (rows ? " /Rows " + std::to_string(bitmap.height) : "");
      const std::string in = dir + "/fax.pdf";
      vtest::write_file(in, imagetest::image_pdf(fax_image(bitmap, parms, strip)));
      // DeviceGray shows the samples: under BlackIs1 black pixels come out white.
      const PackedBitmap shown =
          bitmap_of_rows(filter_rows(bitmap, black_is_1), bitmap.width, bitmap.height, false);

      const std::string z = dir + "/zip.pdf";
      ASSERT_EQ(vtest::save_varnel(in, z, {"BWImages:ZIP"}).code, 0);
      const imagetest::WrittenImage wz = imagetest::written_image(z);
      EXPECT_NE(wz.dictionary.find("/FlateDecode"), std::string::npos) << wz.dictionary;
      EXPECT_TRUE(poppler_bitmap(z, dir) == shown) << "ZIP";
      ++zip;

      // Group 4 is checked on every fifth case (all codings of a bitmap give one image).
      if ((n - 1) % 5 != 0) continue;
      const std::string g = dir + "/g4.pdf";
      ASSERT_EQ(vtest::save_varnel(in, g, {"BWImages:CCITTFax"}).code, 0);
      const imagetest::WrittenImage wg = imagetest::written_image(g);
      EXPECT_NE(wg.dictionary.find("/K -1"), std::string::npos) << wg.dictionary;
      EXPECT_TRUE(poppler_bitmap(g, dir) == shown) << "Group 4, poppler";
      // libtiff on the raw stream: its pixels are the samples (1 white unless BlackIs1 was
      // kept, which inverts what fax2tiff calls black).
      const bool kept_black_is_1 = wg.dictionary.find("/BlackIs1 true") != std::string::npos;
      const PackedBitmap fax_black =
          kept_black_is_1
              ? bitmap_of_rows(filter_rows(shown, false), bitmap.width, bitmap.height, true)
              : shown;
      // fax2tiff cannot read a 1728-pixel checkerboard, not even libtiff's own strips of it,
      // and may add white rows at the end.
      if (name != "checkerboard 1728") {
        PackedBitmap tiff = fax2tiff_decode(wg.raw, bitmap.width, "-4");
        EXPECT_GE(tiff.height, bitmap.height);
        EXPECT_TRUE(first_rows(tiff, bitmap.height) == fax_black) << "Group 4, libtiff";
      }
      ++g4;
    }
  }
  EXPECT_GE(zip, 120);
  EXPECT_GE(g4, 24);
}

// Group 4 of our encoder through MuPDF and a Ghostscript render at the image's own resolution,
// also for an image mask that ImagesToBW codes.
TEST(CCITTSave, Group4ReadByMuPdfAndGhostscript) {
  for (const char* tool : {"mutool", "pngtopnm", "gs", "pdfimages", "qpdf"})
    if (!vtest::require_tool(tool)) return;
  const std::string dir = vtest::temp_dir();
  const std::vector<std::pair<std::string, PackedBitmap>> table = {
      {"noise 2550", pattern(Pattern::kNoise, 2550, 30)},
      {"checkerboard 1728", pattern(Pattern::kChecker, 1728, 20)},
      {"noise 9", pattern(Pattern::kNoise, 9, 7)},
  };
  for (const auto& [name, bitmap] : table) {
    SCOPED_TRACE(name);
    const std::string w = std::to_string(bitmap.width);
    const std::string strip = libtiff_strip(bitmap, "-g4");
    const std::string in = dir + "/fax.pdf", out = dir + "/g4.pdf";
    vtest::write_file(in, sized_pdf(fax_image(bitmap, "/K -1 /Columns " + w, strip), bitmap.width,
                                    bitmap.height));
    ASSERT_EQ(vtest::save_varnel(in, out, {"BWImages:CCITTFax"}).code, 0);
    const PackedBitmap shown =
        bitmap_of_rows(filter_rows(bitmap, false), bitmap.width, bitmap.height, false);
    const imagetest::WrittenImage wg = imagetest::written_image(out);
    const std::string obj = std::to_string(wg.listed.object);
    auto m = vtest::run_command("cd " + dir + " && rm -f image-* && mutool extract g4.pdf " + obj +
                                " >/dev/null 2>&1 && pngtopnm image-* | ppmtopgm | pgmtopbm "
                                "-threshold");
    PackedBitmap mupdf, gs;
    ASSERT_TRUE(vtest::parse_pbm(m.out, &mupdf));
    EXPECT_TRUE(without_pad(mupdf) == shown) << "MuPDF";
    auto g = vtest::run_command("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pbmraw -r72 -o - " +
                                vtest::shell_quote(out));
    ASSERT_TRUE(vtest::parse_pbm(g.out, &gs));
    EXPECT_TRUE(without_pad(gs) == shown) << "Ghostscript";
  }
  // An image mask made bilevel: Group 4 with its width as Columns, nothing more.
  PackedBitmap mask = pattern(Pattern::kChecker, 64, 16);
  ImageFile f = fax_image(mask, "/K -1 /Columns 64", libtiff_strip(mask, "-g4"));
  f.entries = "/Width 64 /Height 16 /ImageMask true /Filter /CCITTFaxDecode /DecodeParms << /K "
              "0 /Columns 64 /EndOfLine true >>";
  f.data = libtiff_strip(mask, "-g3");
  const std::string in = dir + "/mask.pdf", out = dir + "/mask-g4.pdf";
  vtest::write_file(in, imagetest::image_pdf(f));
  ASSERT_EQ(vtest::save_varnel(in, out, {"ImagesToBW", "BWImages:CCITTFax"}).code, 0);
  const imagetest::WrittenImage wm = imagetest::written_image(out);
  EXPECT_NE(wm.dictionary.find("/DecodeParms << /Columns 64 /K -1 >>"), std::string::npos)
      << wm.dictionary;
  EXPECT_EQ(vtest::render_page_ppm(out, 72), vtest::render_page_ppm(in, 72));
}

// The CCITT images of the corpus rewritten with ZIP and with Group 4 render as the input does
// (the pages that hold them), and poppler extracts the same pixels from them; the Group 4
// images also decode bit-exactly by every tool.
TEST(CCITTSave, CorpusImagesRenderAsBefore) {
  if (vtest::corpus_dir().empty()) GTEST_SKIP() << "no corpus";
  for (const char* tool : {"pdftoppm", "pdfimages", "pamtopnm", "qpdf", "mutool", "pngtopnm", "gs",
                           "fax2tiff", "tifftopnm"})
    if (!vtest::require_tool(tool)) return;
  const struct {
    const char* file;
    int first, last; // the pages rendered
  } files[] = {
      // (bug1815476.pdf is left out: its access rights forbid changes, so it is not saved.)
      {"pdfjs/bug1795263.pdf", 1, 1},          {"pdfjs/ccitt_EndOfBlock_false.pdf", 1, 1},
      {"pdfjs/freeculture.pdf", 171, 171},     {"pdfjs/issue1985.pdf", 1, 1},
      {"pdfjs/issue4379.pdf", 1, 1},           {"pdfjs/issue5747.pdf", 1, 1},
      {"pdfjs/issue13372.pdf", 1, 1},          {"pdfjs/issue13561_reduced.pdf", 1, 1},
      {"qpdf/fax-decode-parms.pdf", 1, 10},    {"qpdf/numeric-and-string-1.pdf", 1, 2},
      {"qpdf/numeric-and-string-2.pdf", 1, 4},
  };
  const std::string dir = vtest::temp_dir();
  std::vector<std::string> commands;
  std::vector<std::string> labels;
  auto render = [](const std::string& pdf, int first, int last) {
    return "pdftoppm -r 30 -f " + std::to_string(first) + " -l " + std::to_string(last) + " " +
           vtest::shell_quote(pdf) + " 2>/dev/null";
  };
  // The bilevel images of the pages as poppler extracts them, one PBM after another (written
  // again by netpbm, which clears the pad bits that pdfimages copies as the data has them).
  auto extract = [&dir](const std::string& pdf, int first, int last, int k) {
    const std::string d = dir + "/x" + std::to_string(k);
    return "mkdir -p " + d + " && pdfimages -f " + std::to_string(first) + " -l " +
           std::to_string(last) + " " + vtest::shell_quote(pdf) + " " + d +
           "/p 2>/dev/null; for f in " + d + "/*.pbm; do pamtopnm < \"$f\"; done 2>/dev/null";
  };
  std::vector<std::string> extracts;
  Group4Check group4;
  int n = 0;
  for (const auto& f : files) {
    std::string in = vtest::corpus_dir() + "/" + f.file;
    if (f.first > 1) {
      // Only the pages that hold the images, cut out by qpdf (the whole book is slow to save).
      const std::string part = dir + "/part" + std::to_string(n) + ".pdf";
      vtest::run_command("qpdf --empty --pages " + vtest::shell_quote(in) + " " +
                         std::to_string(f.first) + "-" + std::to_string(f.last) + " -- " + part +
                         " 2>/dev/null");
      in = part;
    }
    const int first = f.first > 1 ? 1 : f.first, last = f.first > 1 ? 1 + f.last - f.first : f.last;
    commands.push_back(render(in, first, last));
    extracts.push_back(extract(in, first, last, int(extracts.size())));
    for (const char* setting : {"BWImages:ZIP", "BWImages:CCITTFax"}) {
      const std::string out = dir + "/" + std::to_string(n++) + ".pdf";
      EXPECT_EQ(vtest::save_varnel(in, out, {setting}).code, 0) << f.file << " " << setting;
      if (std::string(setting) == "BWImages:CCITTFax") group4.add(in, out, f.file);
      commands.push_back(render(out, first, last));
      extracts.push_back(extract(out, first, last, int(extracts.size())));
      labels.push_back(std::string(f.file) + " " + setting);
    }
  }
  const auto r = vtest::run_commands(commands, 4);
  const auto x = vtest::run_commands(extracts, 4);
  for (size_t i = 0; i < labels.size(); ++i) {
    const size_t before = i / 2 * 3, after = before + 1 + i % 2;
    ASSERT_FALSE(r[before].out.empty()) << labels[i];
    EXPECT_TRUE(r[after].out == r[before].out) << labels[i] << ": renders differ";
    EXPECT_FALSE(x[before].out.empty()) << labels[i] << ": no bilevel image";
    EXPECT_TRUE(x[after].out == x[before].out) << labels[i] << ": pixels differ";
  }
  group4.finish();
  for (const char* tool : {"poppler", "MuPDF", "Ghostscript", "libtiff"})
    EXPECT_GE(group4.files(tool), 10) << tool;
}

} // namespace
