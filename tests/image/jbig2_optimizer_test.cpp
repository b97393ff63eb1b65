// JBIG2 through the image optimiser, checked by outside tools: bilevel Flate images written as
// JBIG2 (pdfimages extracts the segments, jbig2dec decodes them to the page; qpdf checks the file;
// poppler, MuPDF and Ghostscript render it), lossless coding against Group 4, PDF13 turning
// JBIG2 into Group 4; and the corpus JBIG2 images decoded through BWImages:ZIP against jbig2dec.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/image_support.h"
#include "support/jbig2_support.h"
#include "support/support.h"

namespace {

using vtest::PackedBitmap;

// PDF rows of a page: 0 black.
std::string pdf_rows(const PackedBitmap& b) {
  std::string out;
  for (uint8_t v : b.bits)
    out.push_back(char(~v));
  return out;
}

// A PBM file's page (a test failure and an empty page when it is not one).
PackedBitmap pbm_page(const std::string& path) {
  PackedBitmap b;
  EXPECT_TRUE(vtest::parse_pbm(vtest::read_file(path), &b)) << path;
  return b;
}

// A 300 dpi letter page of text lines in two faces, rendered by Ghostscript.
PackedBitmap text_page(const std::string& dir) {
  std::string ps = "%!PS\n/Times-Roman findfont 11 scalefont setfont\n";
  for (int line = 0; line < 50; ++line)
    ps += "72 " + std::to_string(740 - 13 * line) + " moveto (" + std::to_string(line * 7919) +
          " bilevel images are coded as symbols placed on the page, line " + std::to_string(line) +
          ") show\n";
  ps += "/Courier findfont 9 scalefont setfont 72 80 moveto (for (x = 0; x < w; ++x) f(x);) show\n"
        "showpage\n";
  vtest::write_file(dir + "/text.ps", ps);
  auto r = vtest::run_command("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r300 "
                              "-dTextAlphaBits=1 -sPAPERSIZE=letter -o " +
                              dir + "/text.pbm " + dir + "/text.ps");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return pbm_page(dir + "/text.pbm");
}

// A file whose one page draws the page image as a 1-bit Flate image at 300 dpi.
std::string bilevel_pdf(const PackedBitmap& b) {
  const std::string w = std::to_string(b.width), h = std::to_string(b.height);
  const std::string pw = std::to_string(b.width * 72 / 300),
                    ph = std::to_string(b.height * 72 / 300);
  return vtest::make_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + pw + " " + ph +
          "] /Resources << /XObject << /Im 5 0 R >> >> /Contents 4 0 R >>",
      vtest::stream_object("", "q " + pw + " 0 0 " + ph + " 0 0 cm /Im Do Q"),
      vtest::stream_object("/Type /XObject /Subtype /Image /Width " + w + " /Height " + h +
                               " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /FlateDecode",
                           vtest::flate_bytes(pdf_rows(b))),
  });
}

// An image that pdfimages -all extracts: JBIG2 data decoded by jbig2dec (with its globals),
// or 1-bit PNG pixels; kind names the encoding, bytes the size of the image's data.
struct Extracted {
  PackedBitmap bitmap;
  std::string kind;
  int64_t bytes = 0;
};

std::vector<Extracted> extracted(const std::string& pdf, const std::string& dir) {
  std::vector<Extracted> out;
  const std::string sub = dir + "/x";
  vtest::run_command("rm -rf " + sub + " && mkdir -p " + sub);
  auto r = vtest::run_command(
      "cd " + sub + " && pdfimages -all " + vtest::shell_quote(pdf) + " i && ls", true);
  std::istringstream names(r.out);
  for (std::string name; std::getline(names, name);) {
    const std::string path = sub + "/" + name;
    Extracted e;
    e.bytes = int64_t(vtest::read_file(path).size());
    if (name.ends_with(".jb2e")) {
      const std::string globals = path.substr(0, path.size() - 5) + ".jb2g";
      const bool have = vtest::run_command("test -f " + globals).exit_code == 0;
      vtest::run_command("jbig2dec -q -e -t pbm -o " + path + ".pbm " +
                         (have ? globals + " " : "") + path);
      e.bitmap = pbm_page(path + ".pbm");
      e.kind = "jbig2";
    } else if (name.ends_with(".png")) {
      // 1-bit images come as 1-bit PNG files, which pngtopnm turns into PBM.
      vtest::run_command("pngtopnm " + path + " > " + path + ".pnm");
      if (vtest::read_file(path + ".pnm").substr(0, 2) != "P4") continue; // grey or colour
      e.bitmap = pbm_page(path + ".pnm");
      e.kind = "pbm";
    } else if (name.ends_with(".ccitt")) {
      e.kind = "ccitt";
    } else {
      continue;
    }
    out.push_back(e);
  }
  return out;
}

int64_t differing(const PackedBitmap& a, const PackedBitmap& b) {
  if (a.width != b.width || a.height != b.height) return -1;
  int64_t n = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      n += a.get(x, y) != b.get(x, y);
  return n;
}

TEST(JBIG2Optimizer, WrittenImagesDecodeAndRender) {
  for (const char* tool : {"jbig2dec", "pdfimages", "qpdf", "pdftoppm", "mutool", "gs", "convert"})
    if (!vtest::require_tool(tool)) return;
  const std::string dir = vtest::temp_dir();
  std::vector<std::pair<std::string, PackedBitmap>> pages;
  if (!vtest::corpus_dir().empty()) {
    PackedBitmap b;
    ASSERT_TRUE(vtest::load_with_imagemagick(vtest::corpus_dir() + "/jbig2/042.bmp", &b));
    pages.push_back({"042", b});
  }
  pages.push_back({"text", text_page(dir)});
  for (const auto& [name, page] : pages) {
    SCOPED_TRACE(name);
    const std::string in = dir + "/" + name + ".pdf";
    vtest::write_file(in, bilevel_pdf(page));
    const std::string in_render = vtest::render_page_ppm(in, 50);
    std::map<std::string, int64_t> sizes;
    for (const char* setting :
         {"BWImages:JBIG2:100", "BWImages:JBIG2:99", "BWImages:JBIG2:80", "BWImages:CCITTFax"}) {
      SCOPED_TRACE(setting);
      const std::string out = dir + "/" + name + "-" + std::string(setting).substr(9) + ".pdf";
      const vtest::SaveResult r = vtest::save_varnel(in, out, {setting});
      ASSERT_EQ(r.code, 0) << r.log;
      EXPECT_EQ(r.log.find("left unchanged"), std::string::npos) << r.log;
      EXPECT_EQ(vtest::run_command("qpdf --check " + vtest::shell_quote(out)).exit_code, 0);
      const auto images = extracted(out, dir);
      ASSERT_EQ(images.size(), 1u);
      sizes[setting] = images[0].bytes;
      const bool lossy = std::string(setting).ends_with(":80");
      if (images[0].kind == "jbig2") {
        const int64_t wrong = differing(images[0].bitmap, page);
        ASSERT_GE(wrong, 0);
        EXPECT_LE(wrong, lossy ? int64_t(page.width) * page.height / 100 : 0);
      } else {
        EXPECT_EQ(images[0].kind, "ccitt");
      }
      if (!lossy) {
        EXPECT_TRUE(vtest::render_page_ppm(out, 50) == in_render);
      } else {
        // MuPDF and Ghostscript draw it too.
        EXPECT_EQ(vtest::run_command("mutool draw -q -r 30 -o /dev/null " + out).exit_code, 0);
        auto g =
            vtest::run_command("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r30 -o - " + out);
        EXPECT_EQ(g.out.substr(0, 2), "P4");
      }
    }
    // Generic coding takes at most three quarters of Group 4.
    EXPECT_LE(double(sizes["BWImages:JBIG2:100"]), 0.75 * double(sizes["BWImages:CCITTFax"]));
    // PDF13 turns JBIG2 into Group 4, pixels unchanged.
    const std::string jbig2 = dir + "/" + name + "-JBIG2:99.pdf",
                      old = dir + "/" + name + "-13.pdf";
    ASSERT_EQ(vtest::save_varnel(jbig2, old, {"BWImages:JBIG2", "PDF13"}).code, 0);
    const auto listed = vtest::pdfimages_list(old);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].encoding, "ccitt");
    EXPECT_TRUE(vtest::render_page_ppm(old, 50) == in_render);
  }
}

// Every JBIG2 image of the pdf.js bitmap matrix is the one picture that jbig2dec makes of
// bitmap-template2.pdf; the scans of issue12963.pdf are jbig2dec's own.
TEST(JBIG2Optimizer, CorpusImagesDecodeThroughZip) {
  for (const char* tool : {"jbig2dec", "pdfimages", "pngtopnm"})
    if (!vtest::require_tool(tool)) return;
  const std::string corpus = vtest::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  const std::string dir = vtest::temp_dir();
  auto r = vtest::run_command("cd " + corpus +
                              "/pdfjs && ls bitmap-*.pdf issue17871_*.pdf "
                              "issue20439.pdf");
  std::vector<std::string> files;
  std::istringstream names(r.out);
  for (std::string name; std::getline(names, name);)
    files.push_back(name);
  ASSERT_EQ(files.size(), 68u);
  const auto reference = extracted(corpus + "/pdfjs/bitmap-template2.pdf", dir);
  ASSERT_EQ(reference.size(), 1u);
  const PackedBitmap& want = reference[0].bitmap;
  ASSERT_EQ(want.width, 399);
  ASSERT_EQ(want.height, 400);
  int images = 0;
  std::vector<std::string> faults;
  auto check = [&](const std::string& file, const std::vector<PackedBitmap>& wanted) {
    const std::string out = dir + "/out.pdf";
    const vtest::SaveResult s =
        vtest::save_varnel(corpus + "/pdfjs/" + file, out, {"BWImages:ZIP"});
    if (s.code != 0) return faults.push_back(file + ": code " + std::to_string(s.code));
    if (s.log.find("left unchanged") != std::string::npos) faults.push_back(file + ": " + s.log);
    const auto got = extracted(out, dir);
    size_t matched = 0;
    for (const Extracted& e : got) {
      if (e.kind != "pbm") continue;
      ++images;
      if (matched < wanted.size() && differing(e.bitmap, wanted[matched]) == 0)
        ++matched;
      else
        faults.push_back(file + ": image " + std::to_string(matched) + " differs");
    }
    if (matched != wanted.size())
      faults.push_back(file + ": " + std::to_string(matched) + " of " +
                       std::to_string(wanted.size()) + " images");
  };
  for (const std::string& file : files)
    check(file, {want});
  // The seven scans, as jbig2dec decodes them from the input.
  std::vector<PackedBitmap> scans;
  for (const Extracted& e : extracted(corpus + "/pdfjs/issue12963.pdf", dir))
    if (e.kind == "jbig2") scans.push_back(e.bitmap);
  EXPECT_EQ(scans.size(), 7u);
  check("issue12963.pdf", scans);
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
  EXPECT_EQ(images, 75);
  // A page whose size is not the image's leaves the image as it is (its rows would shear).
  {
    vtest::run_command("rm -rf " + dir + "/t && mkdir " + dir + "/t && cd " + dir +
                       "/t && pdfimages -all " + corpus + "/pdfjs/bitmap-template2.pdf i");
    const std::string data = vtest::read_file(dir + "/t/i-000.jb2e");
    ASSERT_FALSE(data.empty());
    const std::string pdf = vtest::make_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Resources << /XObject << /Im 5 0 "
        "R >> >> /Contents 4 0 R >>",
        vtest::stream_object("", "q 398 0 0 400 0 0 cm /Im Do Q"),
        vtest::stream_object("/Type /XObject /Subtype /Image /Width 398 /Height 400 /ColorSpace "
                             "/DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode",
                             data),
    });
    vtest::write_file(dir + "/narrow.pdf", pdf);
    const vtest::SaveResult s =
        vtest::save_varnel(dir + "/narrow.pdf", dir + "/narrow-out.pdf", {"BWImages:ZIP"});
    EXPECT_NE(s.log.find("left unchanged: the decoder reads 399 x 400"), std::string::npos)
        << s.log;
  }
  // PDF13 turns JBIG2 into Group 4, which poppler decodes to the same picture.
  for (const char* file : {"bitmap-p32-eof.pdf", "bitmap-symbol-refine.pdf", "issue20439.pdf"}) {
    SCOPED_TRACE(file);
    const std::string out = dir + "/pdf13.pdf";
    ASSERT_EQ(vtest::save_varnel(corpus + "/pdfjs/" + file, out, {"BWImages:JBIG2", "PDF13"}).code,
              0);
    const auto listed = vtest::pdfimages_list(out);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].encoding, "ccitt");
    vtest::run_command("rm -f " + dir + "/g-*; pdfimages " + out + " " + dir + "/g");
    EXPECT_EQ(differing(pbm_page(dir + "/g-000.pbm"), want), 0);
  }
}

} // namespace
