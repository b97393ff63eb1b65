// Document assembly: new documents, pages made from image files and attached files, checked
// in memory and, once written, by outside tools (pdfinfo, pdfimages, pdftoppm, jbig2dec,
// qpdf); the name tree's merge, replacement, cycle and key rules; files that add nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api/attach_file.h"
#include "api/image_page.h"
#include "api/name_tree.h"
#include "api/new_document.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/names.h"
#include "core/object_load.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "support/image_support.h"
#include "support/jbig2_support.h"
#include "support/support.h"
#include "varnel.h"

using namespace varnel;

namespace {

using DocPtr = std::unique_ptr<PDFDOC, DocumentDeleter>;

// Captured output lives at namespace scope because the callback slots take plain function
// pointers, so the lambdas that fill them can capture nothing.
std::string debug_text;
std::vector<CHECKMSG> messages;
// Texts are copied into strings inside the callback, so a check made after the run does not depend
// on pointers the message carried.
std::vector<std::string> message_texts;

// Every call empties the captures, so whatever a test reads after save_new belongs to that one
// run. The zeroed table carries no extension tag, which leaves the process's file slots as they
// are.
VARNEL_CALLBACKS host_table() {
  VARNEL_CALLBACKS cb;
  std::memset(&cb, 0, sizeof cb);
  cb.on_debug_text = [](const char* text) { debug_text += text; };
  cb.on_check_message = [](CHECKMSG* msg) {
    messages.push_back(*msg);
    // A null text becomes "(none)", since a std::string cannot be built from null. An empty text
    // stays empty, and the unopened-file test relies on telling the two apart.
    message_texts.push_back(msg->text[0] ? msg->text[0] : "(none)");
  };
  debug_text.clear();
  messages.clear();
  message_texts.clear();
  return cb;
}

// Runs the public entry point with no input path and "CreateNew" as the first item. The list is
// taken by value because that item is inserted at its front. The return value is SaveVarnel's own
// code, 0 when the run succeeded.
int save_new(const std::string& out, std::vector<std::string> items) {
  items.insert(items.begin(), "CreateNew");
  std::vector<const char*> argv;
  // The pointers are gathered only after the insertion, which may move the strings. They stay
  // valid for the call because items lives until the function returns.
  for (const std::string& s : items)
    argv.push_back(s.c_str());
  VARNEL_CALLBACKS cb = host_table();
  return SaveVarnel(&cb, "", out.c_str(), "", int(argv.size()), argv.data());
}

// Big-endian bytes, the order of JBIG2 and JP2 fields. Each cast keeps the low 8 bits: 11811 is
// 0x2E23 and gives 00 00 2E 23. Zero bytes are kept, since the string is built from a list of
// characters.
std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string be16(uint32_t v) { return {char(v >> 8), char(v)}; }

// A failed command is recorded but does not stop the test, and its output is still returned. A
// fatal ASSERT could not be used here, as it needs a function returning void.
std::string run_ok(const std::string& cmd) {
  auto r = vtest::run_command(cmd, false);
  EXPECT_EQ(r.exit_code, 0) << cmd << "\n" << r.out;
  return r.out;
}

std::string q(const std::string& s) { return vtest::shell_quote(s); }

// Resolves a copy, so the value passed in stays a reference and its object number can still be
// compared afterwards.
Value resolved(const PDFVALUE& v) {
  Value r(v);
  resolve_ref(r);
  return r;
}

// The container may itself be a reference, as the page tree root is in these tests. A missing or
// non-integer entry gives -999, which no expected value here equals.
int64_t int_of(const PDFVALUE& container, BUILTIN_NAME key) {
  Value v = resolved(dict_get(container, key));
  return v.type() == PDF_INTEGER ? v->u.i : -999;
}

// Built from the stored length, so the zero bytes inside UTF-16 keys survive. A reference is not
// followed: it yields the "(not a string)" text.
std::string string_of(const PDFVALUE& v) {
  return v.type == PDF_STRING ? std::string(reinterpret_cast<const char*>(v.u.string->data),
                                            size_t(v.u.string->length))
                              : "(not a string)";
}

// ---- Pixel maps ----------------------------------------------------------------------------

using vtest::mean_difference;
using vtest::parse_pnm;
using vtest::Pixmap;

// Binary PNM, grey for one component and RGB otherwise. A sample mixes a horizontal ramp, an
// offset per component and a step every 8 rows. At width 60, x 30, y 8, component 1 it is 127 + 80
// + 40 = 247; component 2 gives 327, which wraps to 71.
std::string pnm_of(int width, int height, int components) {
  std::string s = (components == 1 ? "P5\n" : "P6\n") + std::to_string(width) + " " +
                  std::to_string(height) + "\n255\n";
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < components; ++c)
        s.push_back(char((x * 255 / width + c * 80 + (y / 8) * 40) % 256));
  return s;
}

// ---- JBIG2 files ---------------------------------------------------------------------------

struct Jbig2Segment {
  // The header runs from the segment number through the data length field, so the two strings
  // joined give back the segment's bytes.
  std::string header, data;
};

// The segments of a sequential file with the file header (numbers below 256, short page
// associations, as the encoder writes them).
std::vector<Jbig2Segment> sequential_segments(const std::string& f) {
  std::vector<Jbig2Segment> segs;
  // Skips the file header: 8 identification bytes, 1 flag byte and a 4-byte page count.
  size_t p = 13;
  // 11 bytes is the shortest header: number 4, flags 1, reference count 1, page 1, length 4. Fewer
  // bytes left cannot hold another segment.
  while (p + 11 <= f.size()) {
    size_t start = p;
    // The count of referred segments sits in the top three bits of this byte. Each reference then
    // takes one byte, which holds only while segment numbers stay below 256.
    size_t refs = uint8_t(f[p + 5]) >> 5;
    size_t page_bytes = (f[p + 4] & 0x40) ? 4 : 1;
    // Offset of the data length field. For a first segment at 13 with no references and a short
    // page number it is 20, so the data begins at 24 and the header is 11 bytes long.
    size_t q = p + 6 + refs + page_bytes;
    uint32_t len = uint32_t(uint8_t(f[q])) << 24 | uint32_t(uint8_t(f[q + 1])) << 16 |
                   uint32_t(uint8_t(f[q + 2])) << 8 | uint8_t(f[q + 3]);
    p = q + 4;
    segs.push_back({f.substr(start, p - start), f.substr(p, len)});
    p += len;
  }
  return segs;
}

// In this order all headers come first and all data follow, so the data must be appended in the
// same order as the headers. The zero flag byte after the identification marks random access with
// a known page count, here 1.
std::string random_access_file(const std::vector<Jbig2Segment>& segs) {
  std::string f = std::string("\x97JB2\r\n\x1a\n", 8) + char(0) + be32(1);
  for (const Jbig2Segment& s : segs)
    f += s.header;
  for (const Jbig2Segment& s : segs)
    f += s.data;
  return f;
}

// ---- JP2 with a palette ----------------------------------------------------------------------

std::string jp2_box(const char* type, const std::string& content) {
  // The length field counts its own 8 bytes of length and type as well as the content, so a 4-byte
  // content gives 12. The type has to be exactly four characters, hence the padding blanks in "jP
  // ".
  return be32(uint32_t(8 + content.size())) + type + content;
}

// A JP2 file around a one-component code stream whose samples index a 256-entry RGB palette.
std::string jp2_with_palette(const std::string& codestream, int width, int height) {
  // The palette starts with its entry count, its column count and one depth byte per column.
  // Depths are stored less one, so 7 means 8 bits.
  std::string pclr = be16(256) + char(3) + std::string("\x07\x07\x07", 3);
  // Entry e is the colour (e, 255 - e, 3e mod 256). The test image uses sample 64 throughout,
  // which selects (64, 191, 192).
  for (int e = 0; e < 256; ++e)
    pclr += std::string{char(e), char(255 - e), char((e * 3) % 256)};
  // Maps each output channel to code stream component 0, looked up through the palette (type 1) in
  // column c.
  std::string cmap;
  for (int c = 0; c < 3; ++c)
    cmap += be16(0) + char(1) + char(c);
  // The image header stores height before width. Literals with zero bytes are given an explicit
  // length, as they would otherwise end at the first zero. The colour box names enumerated space
  // 16, sRGB, which is the space of the palette's entries.
  std::string header = jp2_box("ihdr", be32(uint32_t(height)) + be32(uint32_t(width)) + be16(1) +
                                           std::string("\x07\x07\x00\x00", 4)) +
                       jp2_box("colr", std::string("\x01\x00\x00", 3) + be32(16)) +
                       jp2_box("pclr", pclr) + jp2_box("cmap", cmap);
  // The order matters to JP2 readers: signature first, file type second, and the header boxes
  // before the code stream.
  return jp2_box("jP  ", "\r\n\x87\n") + jp2_box("ftyp", "jp2 " + be32(0) + "jp2 ") +
         jp2_box("jp2h", header) + jp2_box("jp2c", codestream);
}

// ---- New documents ---------------------------------------------------------------------------

TEST(DocumentAssembly, NewDocumentHasAnEmptyCatalogAndPageTree) {
  DocPtr doc(create_new_document("secret", 0x20));
  ASSERT_TRUE(doc);
  EXPECT_STREQ(doc->user_password, "secret");
  EXPECT_EQ(doc->targets.retag, 1);
  EXPECT_EQ(doc->pdffile, nullptr);
  ASSERT_EQ(doc->root.type, PDF_REF);
  EXPECT_EQ(doc->root.u.ref.num, 2); // object 0 free, the page tree root 1, the catalog 2
  Value type = dict_get(doc->catalog, N_Type);
  EXPECT_STREQ(type->u.name->text, "Catalog");
  // Left unresolved on purpose of the next checks, which need its object number; int_of and
  // dict_get follow the reference themselves.
  Value pages = dict_get(doc->catalog, N_Pages);
  ASSERT_EQ(pages.type(), PDF_REF);
  EXPECT_EQ(pages->u.ref.num, 1);
  EXPECT_EQ(int_of(pages, N_Count), 0);
  Value kids = resolved(dict_get(pages, N_Kids));
  ASSERT_EQ(kids.type(), PDF_ARRAY);
  EXPECT_EQ(kids->u.array->length, 0);
  // The trailer has to name the same catalog object as doc->root, or a written file would open on
  // a different root.
  Value root = dict_get(doc->xref->trailer, N_Root);
  EXPECT_EQ(root->u.ref.num, 2);
  EXPECT_EQ(doc->page_count, 0);

  // Written, it is a valid file of no pages.
  const std::string out = vtest::temp_dir() + "/empty.pdf";
  EXPECT_EQ(save_new(out, {}), 0);
  // The checks in memory have already run at this point, so without qpdf only the outside
  // validation is left out.
  if (!vtest::require_tool("qpdf")) return;
  run_ok("qpdf --check " + q(out));
}

// ---- Image pages -----------------------------------------------------------------------------

struct ImageCase {
  std::string what;
  std::string file;      // the image file's bytes
  std::string reference; // its decoded pixels (PNM), empty: not compared
  int width, height;
  // The resolution the page should be sized from. It is also the resolution the page is rendered
  // at, so that one image pixel falls on one output pixel.
  double xdpi, ydpi;
  const char* encoding; // pdfimages -list
  const char* color;
  // Selects grey rendering and the bitmap comparison in place of the mean colour difference.
  bool jbig2 = false;
};

// All cases go into one document, in order, and are checked by position: case i is page i + 1 and
// row i + 2 of the pdfimages list. A case that added no page or two would shift everything after
// it, so the row count is asserted first.
TEST(DocumentAssembly, PagesFromEveryImageKindAreSizedFilteredAndRendered) {
  for (const char* tool : {"cjpeg", "djpeg", "opj_compress", "opj_decompress", "jbig2dec",
                           "pdfinfo", "pdfimages", "pdftoppm", "qpdf"})
    if (!vtest::require_tool(tool)) return;
  const std::string dir = vtest::temp_dir();
  std::vector<ImageCase> cases;

  // JFIF files at several densities and units.
  struct Jfif {
    // Density units in JFIF: 1 is dots per inch, 2 dots per centimetre, 0 an aspect ratio only. So
    // 59 per centimetre is 59 * 2.54 = 149.86 dpi, and the ratio 1:1 is expected to fall back to
    // 96 dpi.
    int components, unit, x, y;
    double xdpi, ydpi;
  } jfifs[] = {{3, 1, 150, 75, 150, 75}, {1, 2, 59, 59, 149.86, 149.86}, {3, 0, 1, 1, 96, 96}};
  for (const Jfif& j : jfifs) {
    std::string name = dir + "/j" + std::to_string(cases.size());
    vtest::write_file(name + ".pnm", pnm_of(60, 40, j.components));
    run_ok(std::string("cjpeg ") + (j.components == 1 ? "-grayscale " : "") + "-outfile " +
           q(name + ".jpg") + " " + q(name + ".pnm"));
    std::string jpeg = vtest::read_file(name + ".jpg");
    // Patches the JFIF header that cjpeg writes at the start: markers, length, identifier and
    // version take 13 bytes, then come the unit byte and two 16-bit densities. The pixels are
    // untouched.
    jpeg[13] = char(j.unit);
    jpeg.replace(14, 4, be16(uint32_t(j.x)) + be16(uint32_t(j.y)));
    // The reference is the decoded JPEG, not the source map, because the compression is lossy and
    // would add its own difference.
    run_ok("djpeg -pnm -outfile " + q(name + ".ref") + " " + q(name + ".jpg"));
    cases.push_back({"JPEG unit " + std::to_string(j.unit), jpeg, vtest::read_file(name + ".ref"),
                     60, 40, j.xdpi, j.ydpi, "jpeg", j.components == 1 ? "gray" : "rgb"});
  }

  // JPEG 2000 code streams and JP2 files of 1, 3 and 4 components (always 300 dpi).
  for (const char* ext : {"j2k", "jp2"})
    for (int components : {1, 3, 4}) {
      std::string name = dir + "/x" + std::to_string(cases.size());
      std::string raw(size_t(48 * 32 * components), '\0');
      // A ramp of 3 per column, 2 per row and 15 per component. The largest value is 141 + 62 + 45
      // = 248, so no sample wraps round and breaks the smoothness.
      for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = char((i / size_t(components)) % 48 * 3 + (i / size_t(components)) / 48 * 2 +
                      int(i % size_t(components)) * 15); // smooth: no edge a renderer may blur
      vtest::write_file(name + ".raw", raw);
      run_ok("opj_compress -n 2 -F 48,32," + std::to_string(components) + ",8,u -i " +
             q(name + ".raw") + " -o " + q(name + "." + ext) + " >/dev/null");
      std::string ref;
      // Four components get no reference picture, since PGM and PPM hold one or three. Their size,
      // filter, colour and rendered dimensions are still checked.
      if (components != 4) {
        run_ok("opj_decompress -i " + q(name + "." + ext) + " -o " +
               q(name + (components == 1 ? ".pgm" : ".ppm")) + " >/dev/null");
        ref = vtest::read_file(name + (components == 1 ? ".pgm" : ".ppm"));
      }
      // The second letter tells the extensions apart: '2' in "j2k", 'p' in "jp2". Four components
      // are thus expected as cmyk in a bare code stream and as rgb in a JP2 file.
      const char* color = components == 1                    ? "gray"
                          : components == 4 && ext[1] == '2' ? "cmyk"
                                                             : "rgb";
      cases.push_back({std::string(ext) + " " + std::to_string(components),
                       vtest::read_file(name + "." + ext), ref, 48, 32, 300, 300, "jpx", color});
    }

  // A JP2 file with a palette: an /Indexed space over the file's own colours.
  {
    std::string name = dir + "/pal";
    vtest::write_file(name + ".raw", std::string(size_t(32 * 16), '\x40'));
    // A bare code stream is made here because jp2_with_palette supplies the boxes around it.
    run_ok("opj_compress -n 2 -F 32,16,1,8,u -i " + q(name + ".raw") + " -o " + q(name + ".j2k") +
           " >/dev/null");
    cases.push_back({"JP2 palette", jp2_with_palette(vtest::read_file(name + ".j2k"), 32, 16), "",
                     32, 16, 300, 300, "jpx", "index"});
  }

  // Stand-alone JBIG2: the encoder's sequential file (resolution set to 300 x 150 dpi) and the
  // same segments in random-access order (no resolution: 300 dpi).
  {
    std::string name = dir + "/bilevel";
    run_ok("convert -size 70x50 xc:white -fill black -draw 'circle 35,25 35,8' "
           "-draw 'rectangle 2,2 20,10' " +
           q(name + ".pbm"));
    run_ok(vtest::jbig2_tool() + " encode " + q(name + ".pbm") + " " + q(name + ".jb2"));
    std::string seq = vtest::read_file(name + ".jb2");
    std::vector<Jbig2Segment> segs = sequential_segments(seq);
    ASSERT_GE(segs.size(), 2u);
    // The low six bits of the flags are the segment type, and 48 is page information. The patch
    // below writes at fixed offsets in that segment, so it must come first.
    ASSERT_EQ(segs[0].header[4] & 0x3F, 48);
    std::string random = random_access_file(segs);
    std::string patched = seq;
    // Start of the page information data. Width and height take its first 8 bytes, and the two
    // resolutions follow.
    const size_t info = 13 + segs[0].header.size();
    // 11811 pixels per metre times 0.0254 is 299.9994 dpi, and 5906 is 150.0124. The random-access
    // file is built from the unpatched segments, so it keeps the encoder's resolution fields.
    patched.replace(info + 8, 8, be32(11811) + be32(5906)); // pixels per metre
    std::string ref = vtest::read_file(name + ".pbm");
    cases.push_back(
        {"JBIG2 sequential", patched, ref, 70, 50, 299.9994, 150.0124, "jbig2", "gray", true});
    cases.push_back({"JBIG2 random access", random, ref, 70, 50, 300, 300, "jbig2", "gray", true});
  }

  std::vector<std::string> items;
  for (size_t i = 0; i < cases.size(); ++i) {
    // The names carry no extension, so the image kind can be told only from the file's bytes.
    std::string path = dir + "/image" + std::to_string(i);
    vtest::write_file(path, cases[i].file);
    items.push_back("AddImage:" + path);
  }
  const std::string out = dir + "/images.pdf";
  ASSERT_EQ(save_new(out, items), 0) << debug_text;
  run_ok("qpdf --check " + q(out));
  EXPECT_NE(run_ok("pdfinfo " + q(out)).find("Pages:           " + std::to_string(cases.size())),
            std::string::npos);
  std::string sizes = run_ok("pdfinfo -f 1 -l 99 " + q(out));
  std::string list = run_ok("pdfimages -list " + q(out));
  std::vector<std::string> rows;
  for (size_t p = 0, n; (n = list.find('\n', p)) != std::string::npos; p = n + 1)
    rows.push_back(list.substr(p, n - p));
  // pdfimages prints two heading lines before its rows, and each page should hold exactly one
  // image.
  ASSERT_EQ(rows.size(), cases.size() + 2) << list;

  for (size_t i = 0; i < cases.size(); ++i) {
    const ImageCase& c = cases[i];
    SCOPED_TRACE(c.what);
    const int page = int(i) + 1;
    // Page size from the resolution.
    double w = c.width * 72.0 / c.xdpi, h = c.height * 72.0 / c.ydpi;
    // pdfinfo pads the page number to five columns, so a two-digit number takes one blank less.
    // The key has to match exactly, as the sizes are read right behind it.
    std::string key =
        "Page" + std::string(page < 10 ? "    " : "   ") + std::to_string(page) + " size: ";
    size_t at = sizes.find(key);
    ASSERT_NE(at, std::string::npos) << sizes;
    double pw = 0, ph = 0;
    ASSERT_EQ(std::sscanf(sizes.c_str() + at + key.size(), "%lf x %lf", &pw, &ph), 2);
    // For the first JPEG, 60 x 40 pixels at 150 x 75 dpi make a page of 28.8 x 38.4 points.
    EXPECT_NEAR(pw, w, 0.01);
    EXPECT_NEAR(ph, h, 0.01);

    // Filter and colour as pdfimages sees them.
    char type[16], color[16], enc[16];
    int pg, num, iw, ih, comp, bpc, object;
    // The skipped field is the interpolation column, which does not count towards the ten
    // conversions. The widths of 15 leave room for the terminator in the 16-byte buffers. The
    // object number is needed below to fetch the embedded stream.
    ASSERT_EQ(std::sscanf(rows[i + 2].c_str(), "%d %d %15s %d %d %15s %d %d %15s %*s %d", &pg, &num,
                          type, &iw, &ih, color, &comp, &bpc, enc, &object),
              10)
        << rows[i + 2];
    EXPECT_EQ(pg, page);
    EXPECT_EQ(iw, c.width);
    EXPECT_EQ(ih, c.height);
    EXPECT_STREQ(enc, c.encoding);
    EXPECT_STREQ(color, c.color);

    // The page renders; at the image's own resolution it shows the image's pixels.
    std::string stem = dir + "/render" + std::to_string(page);
    run_ok("pdftoppm -f " + std::to_string(page) + " -l " + std::to_string(page) +
           " -singlefile -rx " + std::to_string(c.xdpi) + " -ry " + std::to_string(c.ydpi) +
           (c.jbig2 ? " -gray " : " ") + q(out) + " " + q(stem));
    Pixmap rendered = parse_pnm(vtest::read_file(stem + (c.jbig2 ? ".pgm" : ".ppm")));
    EXPECT_EQ(rendered.width, c.width);
    EXPECT_EQ(rendered.height, c.height);
    if (c.jbig2) {
      // The embedded data decode to the source file's bitmap.
      std::string embedded =
          run_ok("qpdf --show-object=" + std::to_string(object) + " --raw-stream-data " + q(out));
      // The decoded bitmaps are compared and not the bytes, because a PDF holds JBIG2 data without
      // the file header and so differs from the source file.
      EXPECT_TRUE(vtest::jbig2dec_page(embedded, "page" + std::to_string(page), true) ==
                  vtest::jbig2dec_page(c.file, "file" + std::to_string(page), false));
      vtest::PackedBitmap source;
      ASSERT_TRUE(vtest::parse_pbm(c.reference, &source));
      // Rendered grey: black where the bitmap is 1.
      int wrong = 0;
      // A sample below 128 counts as black and should match a set bit, as PBM uses 1 for black.
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
          wrong += (uint8_t(rendered.samples[size_t(y * c.width + x)]) < 128) != source.get(x, y);
      // Allows one pixel in fifty to differ, 70 of the 3500 here, for what the renderer does at
      // edges.
      EXPECT_LE(wrong, c.width * c.height / 50);
    } else if (!c.reference.empty()) {
      EXPECT_LT(mean_difference(rendered, parse_pnm(c.reference)), 12.0);
    }
  }
}

TEST(DocumentAssembly, ImagePageObjectsAndTheirSizes) {
  if (!vtest::require_tool("opj_compress")) return;
  const std::string dir = vtest::temp_dir();
  vtest::write_file(dir + "/g.raw", std::string(600 * 300, '\x20'));
  run_ok("opj_compress -F 600,300,1,8,u -i " + q(dir + "/g.raw") + " -o " + q(dir + "/g.j2k") +
         " >/dev/null");
  DocPtr doc(create_new_document(nullptr, 0xD6));
  // The same file twice must still give two pages, and both the document's counter and the tree's
  // /Count have to follow.
  add_image_page(*doc, (dir + "/g.j2k").c_str());
  add_image_page(*doc, (dir + "/g.j2k").c_str());
  EXPECT_EQ(doc->page_count, 2);
  Value pages = dict_get(doc->catalog, N_Pages);
  EXPECT_EQ(int_of(pages, N_Count), 2);
  Value kids = resolved(dict_get(pages, N_Kids));
  ASSERT_EQ(kids->u.array->length, 2);
  Value page = resolved(kids->u.array->elems[0]);
  Value box = dict_get(page, N_MediaBox);
  ASSERT_EQ(box->u.array->length, 4);
  EXPECT_EQ(box->u.array->elems[2].u.r, 144.0); // 600 pixels at 300 dpi
  EXPECT_EQ(box->u.array->elems[3].u.r, 72.0);
  Value parent = dict_get(page, N_Parent);
  EXPECT_EQ(parent->u.ref.num, pages->u.ref.num);

  // The content draws the image over the page.
  Value content = dict_get(page, N_Contents);
  FILTER* f = open_stream(content, 1);
  std::string text;
  // The character is held in an int so that the end mark -1 stays distinct from the byte 0xFF.
  for (int c; (c = f->getc()) != -1;)
    text.push_back(char(c));
  filter_release(&f);
  // An image is drawn into the unit square, so the matrix has to scale it to the page's 144 x 72
  // points.
  EXPECT_EQ(text, "q 144 0 0 72 0 0 cm/Img Do Q");
  Value resources = dict_get(page, N_Resources);
  Value img = dict_get(dict_get(resources, N_XObject), intern_name("Img"));
  ASSERT_EQ(img.type(), PDF_REF);
  EXPECT_EQ(int_of(img, N_Width), 600);
  Value procset = dict_get(resources, N_ProcSet);
  EXPECT_EQ(procset->u.array->length, 5);
}

// ---- Attached files ------------------------------------------------------------------------

TEST(DocumentAssembly, AttachmentsAreListedSortedAndComeBackWhole) {
  for (const char* tool : {"qpdf", "python3"})
    if (!vtest::require_tool(tool)) return;
  const std::string dir = vtest::temp_dir();
  // Repetitive text and random bytes take the two paths of the embedding: the first should end up
  // with a /Filter and the second without.
  std::string text;
  for (int i = 0; i < 400; ++i)
    text += "line " + std::to_string(i) + " of a text that compresses well\n";
  std::string binary;
  // The fixed seed makes the bytes the same on every run, as the standard defines this generator's
  // sequence.
  std::mt19937 random(7);
  for (int i = 0; i < 5000; ++i)
    binary.push_back(char(random() >> 11));
  vtest::write_file(dir + "/zeta.txt", text);
  // The colons in the path check that an item is split only at the separators before the path,
  // with the rest taken whole.
  vtest::write_file(dir + "/data:with:colons.bin", binary);
  const std::string out = dir + "/attached.pdf";
  // The name that sorts last is attached first, so the order listed below can come only from
  // sorting.
  ASSERT_EQ(save_new(out, {"AttachFile:Source:text/plain:zeta.txt:" + dir + "/zeta.txt",
                           "AttachFile:Data:application/octet-stream:alpha.bin:" + dir +
                               "/data:with:colons.bin"}),
            0)
      << debug_text;
  EXPECT_NE(debug_text.find("Attach file: " + dir + "/zeta.txt\n"), std::string::npos);
  run_ok("qpdf --check " + q(out));
  std::string listed = run_ok("qpdf --list-attachments " + q(out));
  size_t a = listed.find("alpha.bin ->"), z = listed.find("zeta.txt ->");
  ASSERT_NE(a, std::string::npos) << listed;
  ASSERT_NE(z, std::string::npos) << listed;
  EXPECT_LT(a, z);
  EXPECT_TRUE(run_ok("qpdf --show-attachment=zeta.txt " + q(out)) == text);
  EXPECT_TRUE(run_ok("qpdf --show-attachment=alpha.bin " + q(out)) == binary);

  // The catalog's /AF holds both file specifications, each with its relationship; the text
  // is compressed, the random bytes are not.
  std::string script = R"(
import json, sys
j = json.load(open(sys.argv[1]))
objs = j["qpdf"][1]
cat = next(v["value"] for v in objs.values() if isinstance(v.get("value"), dict) and v["value"].get("/Type") == "/Catalog")
af = objs["obj:" + cat["/AF"]]["value"] if isinstance(cat["/AF"], str) else cat["/AF"]
for ref in af:
    spec = objs["obj:" + ref]["value"]
    ef = objs["obj:" + spec["/EF"]["/F"]]["stream"]["dict"]
    print(spec["/F"], spec["/UF"], spec["/AFRelationship"], ef["/Subtype"], ef.get("/Filter", "-"))
)";
  vtest::write_file(dir + "/af.py", script);
  run_ok("qpdf --json=2 " + q(out) + " > " + q(dir + "/j.json"));
  // /AF keeps the order of attachment, zeta.txt before alpha.bin, unlike the sorted name tree. A
  // "-" stands for a stream without a filter.
  EXPECT_EQ(run_ok("python3 " + q(dir + "/af.py") + " " + q(dir + "/j.json")),
            "u:zeta.txt u:zeta.txt /Source /text/plain /FlateDecode\n"
            "u:alpha.bin u:alpha.bin /Data /application/octet-stream -\n");
}

TEST(DocumentAssembly, SecondAttachmentOfOneNameReplacesTheFirst) {
  const std::string dir = vtest::temp_dir();
  vtest::write_file(dir + "/one", "first version");
  vtest::write_file(dir + "/two", "second version");
  vtest::write_file(dir + "/other", "other");
  DocPtr doc(create_new_document(nullptr, 0xD6));
  attach_file(*doc, ("Source:text/plain:a.txt:" + dir + "/one").c_str());
  attach_file(*doc, ("Data:text/plain:b.txt:" + dir + "/other").c_str());
  attach_file(*doc, ("Supplement:text/plain:a.txt:" + dir + "/two").c_str());

  Value names = dict_get(doc->catalog, N_Names);
  Value tree = resolved(dict_get(names, N_EmbeddedFiles));
  Value pairs = dict_get(tree, N_Names);
  // Keys and values alternate in one flat array, so two names make four elements: keys at 0 and 2,
  // their file specifications at 1 and 3.
  ASSERT_EQ(pairs->u.array->length, 4);
  EXPECT_EQ(string_of(pairs->u.array->elems[0]), "a.txt");
  EXPECT_EQ(string_of(pairs->u.array->elems[2]), "b.txt");
  Value spec = resolved(pairs->u.array->elems[1]);
  Value rel = dict_get(spec, N_AFRelationship);
  EXPECT_STREQ(rel->u.name->text, "Supplement");
  Value stream = dict_get(dict_get(spec, N_EF), N_F);
  FILTER* f = open_stream(stream, 1);
  std::string data;
  for (int c; (c = f->getc()) != -1;)
    data.push_back(char(c));
  filter_release(&f);
  EXPECT_EQ(data, "second version");

  // /AF keeps the other file and the new version, not the replaced one.
  Value af = resolved(dict_get(doc->catalog, N_AF));
  ASSERT_EQ(af->u.array->length, 2);
  // The replaced file's reference is gone from /AF and the new one stands at the end, so b.txt has
  // moved to the front. Object numbers show that both lists point at the same file specifications.
  EXPECT_EQ(af->u.array->elems[1].u.ref.num, pairs->u.array->elems[1].u.ref.num);
  EXPECT_EQ(af->u.array->elems[0].u.ref.num, pairs->u.array->elems[3].u.ref.num);
}

TEST(DocumentAssembly, NameTreeMergeKeysCyclesAndDamage) {
  DocPtr doc(create_new_document(nullptr, 0xD6));
  // Takes the length from the string, so keys with zero bytes are stored whole.
  auto str = [](const std::string& s) {
    Value v;
    new_string_value(v, s.data(), int32_t(s.size()));
    return v;
  };
  // Builds a tree node. One with kids and no pairs gets no /Names at all, while one with neither
  // gets an empty array.
  auto node = [&](std::vector<PDFVALUE> names, std::vector<PDFVALUE> kids) {
    Value d;
    new_dict_value(d, 2);
    if (!names.empty() || kids.empty()) {
      Value a;
      PDFARRAY* arr = new_array_value(a, int32_t(names.size()));
      for (size_t i = 0; i < names.size(); ++i)
        assign_value(arr->elems[i], names[i]);
      dict_put(d, N_Names, a);
    }
    if (!kids.empty()) {
      Value a;
      PDFARRAY* arr = new_array_value(a, int32_t(kids.size()));
      for (size_t i = 0; i < kids.size(); ++i)
        assign_value(arr->elems[i], kids[i]);
      dict_put(d, N_Kids, a);
    }
    return d;
  };

  // A tree of UTF-16 keys in two kids, one key not a string, an odd last element: a plain new
  // key turns every key into UTF-16, the pairs come out sorted.
  Value name_key;
  set_name_value(name_key, intern_name("notakey"));
  Value k1 = node({str(std::string("\xFE\xFF\x00z", 4)), int_value(1), name_key, int_value(9)}, {});
  Value k2 = node({str(std::string("\xFE\xFF\x00m", 4)), int_value(2), str("odd")}, {});
  // One kid is an indirect object and the other a direct dictionary, so the reading has to cope
  // with both.
  Value root = node({}, {new_indirect_object(*doc, k1), k2});
  Value merged = add_to_name_tree(*doc, root, str("b"), int_value(3));
  Value pairs = dict_get(merged, N_Names);
  // Three pairs remain: the new "b" and the keys "m" and "z". The pair whose key is a name and the
  // trailing key without a value are dropped.
  ASSERT_EQ(pairs->u.array->length, 6);
  // The literal is split because a hex escape takes every hex digit that follows: "\x00b" would be
  // the single byte 0x0B.
  EXPECT_EQ(string_of(pairs->u.array->elems[0]), std::string("\xFE\xFF\x00"
                                                             "b",
                                                             4));
  EXPECT_EQ(string_of(pairs->u.array->elems[2]), std::string("\xFE\xFF\x00m", 4));
  EXPECT_EQ(string_of(pairs->u.array->elems[4]), std::string("\xFE\xFF\x00z", 4));
  EXPECT_EQ(pairs->u.array->elems[1].u.i, 3);
  EXPECT_EQ(pairs->u.array->elems[5].u.i, 1);

  // Plain keys stay plain; a proper prefix sorts first; bytes compare unsigned.
  Value plain = node({str("ab"), int_value(1), str("\xE9"), int_value(2)}, {});
  // With signed bytes 0xE9 would be -23 and sort before "a"; compared unsigned it is 233 and comes
  // last.
  Value sorted = dict_get(add_to_name_tree(*doc, plain, str("a"), int_value(3)), N_Names);
  ASSERT_EQ(sorted->u.array->length, 6);
  EXPECT_EQ(string_of(sorted->u.array->elems[0]), "a");
  EXPECT_EQ(string_of(sorted->u.array->elems[2]), "ab");
  EXPECT_EQ(string_of(sorted->u.array->elems[4]), "\xE9");

  // A cycle, and a chain of 20,000 nodes: every node is read once, on no deep recursion.
  int32_t root_num = 0;
  // The number is reserved before the object has a value, so that the deepest node can refer back
  // to the root.
  XREFENTRY* root_entry = new_object_number(*doc, root_num);
  Value self = Value::adopt(ref_value(root_num, 0, doc.get()));
  Value tail = new_indirect_object(*doc, node({str("deep"), int_value(7)}, {self}));
  Value link = tail;
  // Each turn wraps the chain so far in a new node with a single kid, which puts the "deep" pair
  // 20,000 levels further down.
  for (int i = 0; i < 20000; ++i)
    link = new_indirect_object(*doc, node({}, {link}));
  Value top = node({str("top"), int_value(8)}, {link, self});
  // Filling the reserved entry closes the cycle. The root also lists itself as a direct kid, so it
  // is met again both at once and at the far end.
  assign_value(root_entry->value, top);
  std::vector<NAMETREEPAIR> collected;
  collect_name_tree(self, collected);
  // A node read a second time would add its pair again, so exactly two pairs show that both ways
  // back were cut.
  ASSERT_EQ(collected.size(), 2u);
  EXPECT_EQ(string_of(collected[0].key), "deep"); // kids before the node's own pairs
  EXPECT_EQ(string_of(collected[1].key), "top");

  // A /Names that is no array is damage the tree cannot be built over.
  Value bad;
  new_dict_value(bad, 1);
  dict_put(bad, N_Names, int_value(5));
  try {
    add_to_name_tree(*doc, bad, str("x"), int_value(1));
    ADD_FAILURE() << "no error";
  } catch (const VarnelError& e) {
    EXPECT_EQ(e.code, TYPECHECK);
  }
}

// ---- Files that add nothing ------------------------------------------------------------------

TEST(DocumentAssembly, FilesThatCannotBeUsedAddNothing) {
  const std::string dir = vtest::temp_dir();
  const std::string missing = dir + "/missing.jpg";
  const std::string text = dir + "/text.jpg";
  vtest::write_file(text, "this is no image\n");

  // Not opened: message 34 with the path, the run goes on and writes the file.
  const std::string out = dir + "/out.pdf";
  struct Unopened {
    std::string item, text;
  } unopened[] = {
      {"AddImage:" + missing, missing},
      {"AttachFile:Source", ""}, // a value without ":" is all relationship: the path is empty
      {"AttachFile:a:b:c:" + missing, missing},
  };
  for (const Unopened& u : unopened) {
    SCOPED_TRACE(u.item);
    EXPECT_EQ(save_new(out, {u.item}), 0);
    // The captures are emptied by each save_new, so this counts the findings of the current item
    // alone.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].code, 34);
    EXPECT_EQ(messages[0].flags, 4u);
    EXPECT_EQ(message_texts[0], u.text);
  }
  if (vtest::require_tool("qpdf")) {
    EXPECT_EQ(run_ok("qpdf --show-npages " + q(out)), "0\n");
    EXPECT_EQ(run_ok("qpdf --list-attachments " + q(out)).find("->"), std::string::npos);
  }

  // Not an image: the reader's code, no page, no file.
  const std::string out2 = dir + "/out2.pdf";
  EXPECT_EQ(save_new(out2, {"AddImage:" + text}), UNDEFINEDRESULT);
  EXPECT_NE(debug_text.find("!!! Image file not recognised: " + text), std::string::npos);
  // The same failure through the direct call arrives as an exception, where SaveVarnel returned
  // the code. The document can then be examined for leftovers.
  DocPtr doc(create_new_document(nullptr, 0xD6));
  try {
    add_image_page(*doc, text.c_str());
    ADD_FAILURE() << "no error";
  } catch (const VarnelError& e) {
    EXPECT_EQ(e.code, UNDEFINEDRESULT);
  }
  Value pages = dict_get(doc->catalog, N_Pages);
  EXPECT_EQ(int_of(pages, N_Count), 0);
  EXPECT_EQ(doc->page_count, 0);

  // Larger than a memory stream holds (a sparse file of 3 GiB): refused whole, not cut.
  const std::string big = dir + "/big.bin";
  // 3 GiB is 3221225472 bytes, above 2147483647, the largest signed 32-bit value. A sparse file
  // has that length without taking up the disk space.
  run_ok("truncate -s 3G " + q(big));
  debug_text.clear();
  // The direct calls below pass no callback table, so the test clears the text and sets the sink
  // itself. It is taken out again after the loop.
  set_debug_text_sink([](const char* t) { debug_text += t; });
  for (int image = 0; image < 2; ++image) {
    try {
      if (image)
        add_image_page(*doc, big.c_str());
      else
        attach_file(*doc, ("Data:x:big.bin:" + big).c_str());
      ADD_FAILURE() << "no error";
    } catch (const VarnelError& e) {
      EXPECT_EQ(e.code, LIMITCHECK);
    }
  }
  set_debug_text_sink(nullptr);
  EXPECT_NE(debug_text.find("!!! File too large to embed (3221225472 bytes"), std::string::npos);
  EXPECT_EQ(dict_get(doc->catalog, N_AF).type(), PDF_NULL);

  // A page tree root whose /Count is no number.
  Value root = resolved(pages);
  // Overwrites the value in its slot of the page tree root itself. The slot is known to exist, as
  // /Count was read as 0 above.
  set_name_value(root->u.dict->slots[root->u.dict->find(builtin_name(N_Count))].value,
                 intern_name("many"));
  Value image;
  try {
    make_image_page(*doc, 10, 10, image);
    ADD_FAILURE() << "no error";
  } catch (const VarnelError& e) {
    EXPECT_EQ(e.code, TYPECHECK);
  }
  // The error must come before the page is linked in, so /Kids has to be still empty.
  EXPECT_EQ(resolved(dict_get(pages, N_Kids))->u.array->length, 0);
}

} // namespace
