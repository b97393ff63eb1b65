// The image file readers on image streams held in memory: JFIF files from cjpeg, JPEG 2000
// code streams and JP2 files from opj_compress and built box by box (colour boxes, palettes),
// stand-alone JBIG2 files in random-access and sequential order rewritten into the embedded
// form (decoded by jbig2dec to the same bitmap as the source file), and files that no reader
// takes or that are cut short.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/image_readers.h"
#include "api/jbig2_reader.h"
#include "api/jpeg_reader.h"
#include "api/jpx_reader.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/streamrec.h"
#include "support/debug_capture.h"
#include "support/support.h"
#include "varnel.h"

using namespace varnel;

namespace {

using DocPtr = std::unique_ptr<PDFDOC, DocumentDeleter>;

// An image stream as a new image page holds it: << /Subtype /Image /Length n >> over the data.
Value image_stream(const std::string& data) {
  // Builds the dictionary first and then hangs a stream record on it whose source is a memory
  // stream holding the bytes. The readers thus work on the data without a file, and /Length starts
  // out equal to its size.
  Value v;
  PDFDICT* d = new_dict_value(v, 4);
  (void)d;
  put_name(v, N_Subtype, N_Image);
  dict_put(v, N_Length, int_value(int64_t(data.size())));
  auto* out = new PDFOSTREAM();
  out->write(data.data(), unsigned(data.size()));
  auto* rec = new STREAMREC();
  rec->source = out;
  v->u.dict->stream = rec;
  return v;
}

// Copies what lies between buf_start and dend of the stream's current source. After a JBIG2 import
// this gives the rewritten data, and after the other readers the original bytes.
std::string stream_data(const Value& v) {
  const FILTER* s = v->u.dict->stream->source;
  return std::string(reinterpret_cast<const char*>(s->buf_start), size_t(s->dend - s->buf_start));
}

// Answers -999 for a missing entry as well as for one of another type, so a test can expect -999
// to show that a reader wrote no integer there.
int64_t int_entry(const Value& v, BUILTIN_NAME key) {
  Value e = dict_get(v, key);
  return e.type() == PDF_INTEGER ? e->u.i : -999;
}

// Answers an empty string when the entry is missing or is not a name, for instance when
// /ColorSpace is an /Indexed array.
std::string name_entry(const Value& v, BUILTIN_NAME key) {
  Value e = dict_get(v, key);
  return e.type() == PDF_NAME ? e->u.name->text : "";
}

// Most significant byte first, the order used by the JPEG, JPEG 2000 and JBIG2 fields built here:
// be32(64) gives 00 00 00 40.
std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
// Keeps the low 16 bits of the value: be16(300) gives 01 2C.
std::string be16(uint32_t v) { return {char(v >> 8), char(v)}; }

struct Read {
  int code;
  IMAGEINFO info;
};

class ImageReaders : public ::testing::Test {
protected:
  // The result starts zeroed, so a width of 0 after a refusal means that no size was reported and
  // not that old memory was read.
  Read read(Value& stream) {
    Read r{};
    r.code = read_image_file(*doc, stream, r.info);
    return r;
  }
  DocPtr doc{document_create()};
};

// ---- Outside tools --------------------------------------------------------------------------

std::string make_pnm(int width, int height, int components) {
  // One component gives a binary grey map (P5); any other count is labelled as a colour map (P6),
  // which needs three, so callers pass 1 or 3.
  std::string s = (components == 1 ? "P5\n" : "P6\n") + std::to_string(width) + " " +
                  std::to_string(height) + "\n255\n";
  for (int i = 0; i < width * height * components; ++i)
    s.push_back(char(i * 13 + i / 7));
  return s;
}

// Writes the input to a temporary directory, puts the quoted paths in place of the words IN and
// OUT, runs the command and returns the output file's bytes. A tool that fails is recorded as a
// test failure, but the function still goes on to read the output.
std::string run_tool(const std::string& command_with_in_out, const std::string& input,
                     const std::string& in_name, const std::string& out_name) {
  std::string dir = vtest::temp_dir();
  vtest::write_file(dir + "/" + in_name, input);
  std::string cmd = command_with_in_out;
  for (auto [key, name] : {std::pair{"IN", in_name}, std::pair{"OUT", out_name}}) {
    // The search is case-sensitive, so "-outfile" is not taken for OUT. Both words must occur in
    // the command: with one missing, find gives npos and replace throws.
    size_t p = cmd.find(key);
    cmd.replace(p, strlen(key), vtest::shell_quote(dir + "/" + name));
  }
  auto r = vtest::run_command(cmd, true);
  EXPECT_EQ(r.exit_code, 0) << cmd << "\n" << r.out;
  return vtest::read_file(dir + "/" + out_name);
}

// ---- JPEG -----------------------------------------------------------------------------------

TEST_F(ImageReaders, JfifFilesGiveSizeSpaceAndDensity) {
  if (!vtest::require_tool("cjpeg")) return;
  // Unit 1 is dots per inch and is taken over directly. Unit 2 is dots per centimetre: 118 * 2.54
  // = 299.72. Unit 0 gives just an aspect ratio, for which 96 is expected.
  struct Case {
    int components;
    int unit, x, y;
    double xdpi, ydpi;
    const char* space;
  } cases[] = {
      {1, 1, 200, 100, 200, 100, "DeviceGray"},
      {3, 2, 118, 118, 299.72, 299.72, "DeviceRGB"},
      {3, 0, 1, 1, 96, 96, "DeviceRGB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.components * 100 + c.unit);
    std::string jpeg = run_tool(std::string("cjpeg ") + (c.components == 1 ? "-grayscale " : "") +
                                    "-outfile OUT IN",
                                make_pnm(30, 20, c.components), "in.pnm", "out.jpg");
    // Patches the JFIF header that cjpeg wrote: the unit is at byte 13, the two densities at 14
    // and 16. The markers, segment length, "JFIF" with its zero byte and the version take up the
    // 13 bytes before.
    jpeg[13] = char(c.unit);
    jpeg.replace(14, 4, be16(c.x) + be16(c.y));
    Value s = image_stream(jpeg);
    Read r = read(s);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.info.width, 30);
    EXPECT_EQ(r.info.height, 20);
    EXPECT_EQ(r.info.components, c.components);
    EXPECT_EQ(r.info.bits_per_component, 8);
    EXPECT_NEAR(r.info.x_resolution, c.xdpi, 1e-9);
    EXPECT_NEAR(r.info.y_resolution, c.ydpi, 1e-9);
    EXPECT_EQ(int_entry(s, N_Width), 30);
    EXPECT_EQ(int_entry(s, N_Height), 20);
    EXPECT_EQ(name_entry(s, N_ColorSpace), c.space);
    EXPECT_EQ(int_entry(s, N_BitsPerComponent), 8);
    EXPECT_EQ(name_entry(s, N_Filter), "DCTDecode");
    EXPECT_EQ(int_entry(s, N_Length), int64_t(jpeg.size()));
    EXPECT_TRUE(stream_data(s) == jpeg); // the compressed data is kept
  }
}

TEST_F(ImageReaders, JfifWithDamagedHeaderIsTakenByTheJpegReaderAloneAndFails) {
  // The signature is there, the header is not: the JPEG reader completes the dictionary with
  // a 0 x 0 image, no other reader sees the data, and the file is refused.
  std::string data("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
  // The APP0 segment is complete at 20 bytes, but zeros follow where the next marker should be, so
  // there is no frame header to give a size.
  data += std::string(40, '\x00');
  Value s = image_stream(data);
  vtest::DebugCapture capture;
  Read r = read(s);
  EXPECT_EQ(r.code, UNDEFINEDRESULT);
  EXPECT_EQ(r.info.width, 0);
  EXPECT_EQ(name_entry(s, N_Filter), "DCTDecode");
  EXPECT_TRUE(stream_data(s) == data);
}

// ---- Files no reader takes ------------------------------------------------------------------

TEST_F(ImageReaders, UnrecognisedFilesAreAnErrorAndChangeNothing) {
  std::string jfif("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
  // Turning the marker FF E0 into FF E1 leaves the "JFIF" text in place, so this case shows that
  // the text alone is not enough to be recognised.
  std::string app1 = jfif;
  app1[3] = '\xE1';
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"empty", ""},
      {"text", "just some text that is not an image at all\n"},
      {"APP1 first", app1},
      {"JFIF of 16 bytes", jfif.substr(0, 16)},
      {"PNG signature", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
      {"JBIG2 ID only", std::string("\x97JB2\r\n\x1a\n", 8)},
      {"JP2 signature box only", std::string("\0\0\0\x0cjP  \r\n\x87\n", 12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Value s = image_stream(c.data);
    Read r = read(s);
    EXPECT_EQ(r.code, UNDEFINEDRESULT);
    EXPECT_EQ(r.info.width, 0);
    // The file holding just the signature box is left out of the dictionary checks. For it the
    // test checks the code, the zero width and the unchanged data.
    if (std::string(c.what) != "JP2 signature box only") {
      EXPECT_EQ(int_entry(s, N_Width), -999);
      EXPECT_EQ(name_entry(s, N_Filter), "");
    }
    EXPECT_TRUE(stream_data(s) == c.data);
  }
}

TEST_F(ImageReaders, NotAStreamIsLeftAlone) {
  Value plain;
  // A dictionary with no stream record. Each reader is called directly, because read_image_file
  // returns one code and would not show which of them declined.
  new_dict_value(plain, 2);
  IMAGEINFO info{};
  EXPECT_FALSE(read_jpx_header(*doc, plain, &info));
  EXPECT_FALSE(import_jpeg_file(plain, &info));
  EXPECT_FALSE(import_jbig2_file(plain, &info));
  // A value that is not even a dictionary must come back as an error code, not as an exception or
  // a crash.
  Value number = Value::adopt(int_value(3));
  EXPECT_EQ(read_image_file(*doc, number, info), UNDEFINEDRESULT);
}

// ---- JPEG 2000 ------------------------------------------------------------------------------

TEST_F(ImageReaders, OpenJpegCodeStreamsAndJp2Files) {
  if (!vtest::require_tool("opj_compress")) return;
  // A raw code stream has no colour box, so four components give DeviceCMYK. The JP2 file with the
  // same four components gives DeviceRGB, because its box outranks the count.
  struct Case {
    int components;
    const char* ext;
    const char* space;
  } cases[] = {
      {1, "j2k", "DeviceGray"}, {3, "j2k", "DeviceRGB"},
      {4, "j2k", "DeviceCMYK"}, {1, "jp2", "DeviceGray"},
      {3, "jp2", "DeviceRGB"},  {4, "jp2", "DeviceRGB"}, // its colour box says sRGB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.components) + c.ext);
    // One byte per sample, matching the raw format passed to the tool (width, height, components,
    // 8 bits, unsigned). Three components need 40 * 24 * 3 = 2880 bytes.
    std::string raw(size_t(40 * 24 * c.components), '\0');
    for (size_t i = 0; i < raw.size(); ++i)
      raw[i] = char(i * 7);
    std::string jpx =
        run_tool("opj_compress -n 2 -F 40,24," + std::to_string(c.components) + ",8,u -i IN -o OUT",
                 raw, "in.raw", std::string("out.") + c.ext);
    Value s = image_stream(jpx);
    Read r = read(s);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.info.width, 40);
    EXPECT_EQ(r.info.height, 24);
    EXPECT_EQ(r.info.components, c.components);
    EXPECT_EQ(r.info.bits_per_component, 8);
    // The command sets no resolution, and 300 is expected on both axes.
    EXPECT_EQ(r.info.x_resolution, 300);
    EXPECT_EQ(r.info.y_resolution, 300);
    EXPECT_EQ(name_entry(s, N_ColorSpace), c.space);
    EXPECT_EQ(name_entry(s, N_Filter), "JPXDecode");
    EXPECT_EQ(int_entry(s, N_BitsPerComponent), 8);
    EXPECT_TRUE(stream_data(s) == jpx);
  }
}

// The length field counts its own four bytes and the four of the type. The signature box with four
// bytes of content therefore says 12, the 0x0c of the signature-only case above.
std::string box(const char* type, const std::string& content) {
  return be32(uint32_t(8 + content.size())) + type + content;
}
// A box with the length in the extended field.
std::string long_box(const char* type, const std::string& content) {
  // A length of 1 means that the real one follows the type as eight bytes. The header is then 16
  // bytes long, so four bytes of content give 20; the upper half stays zero.
  return be32(1) + type + be32(0) + be32(uint32_t(16 + content.size())) + content;
}

// The box stores the height before the width, the reverse of the parameters. The tests use unequal
// sizes such as 64 x 32, so swapping them would show.
std::string ihdr(uint32_t width, uint32_t height, int components) {
  return box("ihdr", be32(height) + be32(width) + be16(components) + "\x07\x07\x00\x00");
}
// Method 1 announces an enumerated colour space, whose number follows the precedence and
// approximation bytes. The explicit length 3 keeps the two zero bytes, which a plain C string
// would lose.
std::string colr_enum(uint32_t cs) {
  return box("colr", std::string("\x01\x00\x00", 3) + be32(cs));
}

// Writes the entry count, the column count, one depth byte per column and then the entries row by
// row. A depth byte holds the number of bits less one: 7 means 8 bits and 15 means 16.
std::string pclr(int entries, int columns, int depth_byte) {
  std::string c = be16(entries) + char(columns) + std::string(size_t(columns), char(depth_byte));
  // Rounds the bits up to whole bytes: depth byte 7 gives 15 / 8 = 1, depth byte 15 gives 23 / 8 =
  // 2.
  int bytes = (depth_byte + 1 + 7) / 8;
  // Each value is e * (k + 1) cut to its low byte, with 0x5A as the high byte of a 16-bit value. A
  // reader that kept the wrong byte would show 0x5A in the lookup string.
  for (int e = 0; e < entries; ++e)
    for (int k = 0; k < columns; ++k)
      for (int b = 0; b < bytes; ++b)
        c.push_back(char(b == bytes - 1 ? e * (k + 1) : 0x5A));
  return box("pclr", c);
}

// The code stream box holds just the start marker and the next marker's code, so the image size
// has to come from the header boxes. The signature content is a parameter so that a test can spoil
// it.
std::string jp2(const std::string& header_boxes,
                const std::string& signature_content = std::string("\r\n\x87\n", 4)) {
  return box("jP  ", signature_content) + box("ftyp", "jp2 " + be32(0) + "jp2 ") +
         box("jp2h", header_boxes) + box("jp2c", std::string("\xFF\x4F\xFF\x51", 4));
}

// In a JP2 file the colour box decides, not the component count: the ICC case has one component
// and still gives DeviceRGB, as does a file without a colour box. EnumCS 0 and 15, the bilevel
// spaces, count as grey.
TEST_F(ImageReaders, Jp2BoxesChooseTheColourSpace) {
  struct Case {
    const char* what;
    std::string file;
    const char* space;
    int components;
  } cases[] = {
      {"EnumCS 17", jp2(ihdr(64, 32, 1) + colr_enum(17)), "DeviceGray", 1},
      {"EnumCS 16", jp2(ihdr(64, 32, 3) + colr_enum(16)), "DeviceRGB", 3},
      {"EnumCS 12", jp2(ihdr(64, 32, 4) + colr_enum(12)), "DeviceCMYK", 4},
      {"ICC method", jp2(ihdr(64, 32, 1) + box("colr", std::string("\x02\x00\x00icc-profile", 14))),
       "DeviceRGB", 1},
      {"no colour box", jp2(ihdr(64, 32, 3)), "DeviceRGB", 3},
      {"extended lengths",
       long_box("jP  ", "\r\n\x87\n") + long_box("jp2h", ihdr(64, 32, 1) + colr_enum(0)) +
           box("jp2c", ""),
       "DeviceGray", 1},
      {"unknown boxes skipped",
       jp2(box("xml ", "<a/>") + ihdr(64, 32, 1) + box("res ", "12345678") + colr_enum(15)),
       "DeviceGray", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Value s = image_stream(c.file);
    Read r = read(s);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.info.width, 64);
    EXPECT_EQ(r.info.height, 32);
    EXPECT_EQ(r.info.components, c.components);
    EXPECT_EQ(name_entry(s, N_ColorSpace), c.space);
  }
}

// The cases sit on both sides of the limits: 256 entries and 4 columns are accepted, 257 entries
// or 5 columns are not. A refused palette does not fail the file, which falls back to the space of
// its colour box.
TEST_F(ImageReaders, Jp2PaletteGivesAnIndexedSpace) {
  struct Case {
    const char* what;
    std::string pclr;
    int entries, columns; // 0: no /Indexed space
    int depth_byte;
  } cases[] = {
      {"256 x 3 of 8 bits", pclr(256, 3, 7), 256, 3, 7},
      {"2 x 1 of 16 bits: low byte kept", pclr(2, 1, 15), 2, 1, 15},
      {"4 columns", pclr(10, 4, 7), 10, 4, 7},
      {"257 entries", pclr(257, 3, 7), 0, 0, 7},
      {"5 columns", pclr(4, 5, 7), 0, 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Value s = image_stream(jp2(ihdr(16, 16, 1) + colr_enum(16) + c.pclr));
    Read r = read(s);
    EXPECT_EQ(r.code, 0);
    Value cs = dict_get(s, N_ColorSpace);
    if (c.entries == 0) {
      EXPECT_EQ(name_entry(s, N_ColorSpace), "DeviceRGB");
      continue;
    }
    ASSERT_EQ(cs.type(), PDF_ARRAY);
    PDFARRAY* a = cs->u.array;
    // The length is asserted before the elements are indexed, so a short array ends the test
    // instead of being read past its end.
    ASSERT_EQ(a->length, 4);
    EXPECT_STREQ(a->elems[0].u.name->text, "Indexed");
    EXPECT_STREQ(a->elems[1].u.name->text, "DeviceRGB");
    // The third element is the highest index, not the count: 256 entries give 255.
    EXPECT_EQ(a->elems[2].u.i, c.entries - 1);
    ASSERT_EQ(a->elems[3].type, PDF_STRING);
    PDFSTRING* lookup = a->elems[3].u.string;
    ASSERT_EQ(lookup->length, c.entries * c.columns);
    // The lookup string holds one byte per column, entry after entry. Entry 200 in the third
    // column was written as 200 * 3 = 600, whose low byte is 88.
    for (int e = 0; e < c.entries; ++e)
      for (int k = 0; k < c.columns; ++k)
        ASSERT_EQ(lookup->data[e * c.columns + k], uint8_t(e * (k + 1))) << e << " " << k;
  }
}

// The expected trace follows from pclr(2, 2, 7): B0 and B1 are the depth byte plus one, entry 0 is
// 00 00 and entry 1 is 01 02. The debug word is global, so it is saved first and restored once the
// read is done.
TEST_F(ImageReaders, PaletteTraceUnderDebugBit) {
  uint32_t saved = debug_word();
  set_debug_word(0x40);
  vtest::DebugCapture capture;
  Value s = image_stream(jp2(ihdr(16, 16, 1) + pclr(2, 2, 7)));
  read(s);
  set_debug_word(saved);
  EXPECT_EQ(capture.text(),
            "    Palette NE=2,  NPC=2, B0=8, B1=8\n      C00: 00 00\n      C01: 01 02\n");
}

TEST_F(ImageReaders, Jp2DamageAndSignature) {
  // A signature box whose content is wrong: nobody takes the file.
  Value bad = image_stream(jp2(ihdr(64, 32, 1), "\r\n\x87\x0b"));
  EXPECT_EQ(read(bad).code, UNDEFINEDRESULT);
  EXPECT_EQ(name_entry(bad, N_Filter), "");

  // Cut inside the header box: what was read stands, the rest keeps its defaults.
  std::string whole = jp2(ihdr(64, 32, 1) + colr_enum(17));
  // The cut falls right after the type of the colour box. The size from the box before it is kept,
  // while EnumCS 17 is lost, so DeviceRGB is expected instead of DeviceGray.
  Value cut = image_stream(whole.substr(0, whole.find("colr") + 4));
  Read r = read(cut);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.info.width, 64);
  EXPECT_EQ(name_entry(cut, N_ColorSpace), "DeviceRGB");

  // A box of length 0 ends the walk; a raw code stream cut short has no size.
  Value zero =
      image_stream(box("jP  ", "\r\n\x87\n") + be32(0) + "xml " + box("jp2h", ihdr(5, 5, 1)));
  // The header box with the 5 x 5 size lies behind the box of length 0 and is not reached, so
  // there is no size and the file is refused.
  EXPECT_EQ(read(zero).code, UNDEFINEDRESULT);
  Value short_cs = image_stream(std::string("\xFF\x4F\xFF\x51\x00\x2F", 6));
  EXPECT_EQ(read(short_cs).code, UNDEFINEDRESULT);
  // The code stream's signature was recognised, so /Filter is already set although the read fails
  // for want of a size.
  EXPECT_EQ(name_entry(short_cs, N_Filter), "JPXDecode");

  // Every prefix of a file is read without harm.
  std::string pal = jp2(ihdr(16, 16, 1) + colr_enum(16) + pclr(256, 3, 7));
  // Cuts at 0, 7, 14 bytes and so on, through box headers, contents and the palette. No result is
  // checked: the test fails if a read crashes or lets an exception out.
  for (size_t n = 0; n <= pal.size(); n += 7) {
    Value s = image_stream(pal.substr(0, n));
    read(s);
  }
}

// ---- JBIG2 ----------------------------------------------------------------------------------

struct Segment {
  uint32_t number = 0;
  int type = 0;
  uint32_t page = 0;
  std::string data;
  std::string referred; // the referred-to field after its count byte
  // Goes into the top three bits of the count byte, the short form, so it must stay small and
  // match the bytes in referred.
  int referred_count = 0;
  bool long_page = false;
  // Writes 0xFFFFFFFF as the length while data still holds the real bytes.
  bool unknown_length = false;
};

Segment seg(uint32_t number, int type, uint32_t page, const std::string& data) {
  Segment s;
  s.number = number;
  s.type = type;
  s.page = page;
  s.data = data;
  return s;
}

// Lays out number, flags, referred-to count, referred numbers, page and data length. With no
// references and a one-byte page that is 4 + 1 + 1 + 1 + 4 = 11 bytes, the offset used further
// down to find the page information.
std::string segment_header(const Segment& s) {
  std::string h = be32(s.number);
  // Bit 0x40 tells the reader that the page association takes four bytes instead of one; it must
  // agree with the field written below.
  h.push_back(char(s.type | (s.long_page ? 0x40 : 0)));
  h.push_back(char(s.referred_count << 5));
  h += s.referred;
  h += s.long_page ? be32(s.page) : std::string(1, char(s.page));
  h += be32(s.unknown_length ? 0xFFFFFFFFu : uint32_t(s.data.size()));
  return h;
}

// Sequential files put each segment's data right after its header; random-access files list the
// headers first and then the data in the same order. The file header is 8 bytes of signature, a
// flag byte and a four-byte page count, 13 in total.
std::string jbig2_file(const std::vector<Segment>& segs, bool sequential, bool with_header = true) {
  std::string f;
  if (with_header) f = std::string("\x97JB2\r\n\x1a\n", 8) + char(sequential ? 1 : 0) + be32(1);
  for (const Segment& s : segs) {
    f += segment_header(s);
    if (sequential) f += s.data;
  }
  if (!sequential)
    for (const Segment& s : segs)
      f += s.data;
  return f;
}

// The segments of a random-access file with the file header (short referred-to fields).
std::vector<Segment> parse_random_access(const std::string& f) {
  // Expects an intact file: the header list is followed until the end-of-file segment, type 51,
  // with no check against the end of the string. Lengths are kept aside because the data starts
  // after the last header.
  std::vector<Segment> segs;
  size_t p = 13;
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(f[at])) << 24 | uint32_t(uint8_t(f[at + 1])) << 16 |
           uint32_t(uint8_t(f[at + 2])) << 8 | uint8_t(f[at + 3]);
  };
  std::vector<uint32_t> lengths;
  for (;;) {
    Segment s;
    s.number = u32(p);
    s.type = f[p + 4] & 0x3F;
    s.referred_count = uint8_t(f[p + 5]) >> 5;
    s.referred = f.substr(p + 6, size_t(s.referred_count));
    p += 6 + size_t(s.referred_count);
    s.page = uint8_t(f[p]);
    lengths.push_back(u32(p + 1));
    p += 5;
    segs.push_back(s);
    if (s.type == 51) break;
  }
  for (size_t i = 0; i < segs.size(); ++i) {
    segs[i].data = f.substr(p, lengths[i]);
    p += lengths[i];
  }
  return segs;
}

// Segment types and page associations of embedded data (one-byte page associations).
std::vector<std::pair<int, int>> embedded_segments(const std::string& e) {
  // Walks header by header, adding 11 bytes, the references and the data length. The final
  // comparison catches a length that runs past the end as well as stray bytes too few to form a
  // header.
  std::vector<std::pair<int, int>> out;
  size_t p = 0;
  while (p + 11 <= e.size()) {
    int type = e[p + 4] & 0x3F;
    // The bit for four-byte page associations must be clear, since the offsets below assume one
    // byte.
    EXPECT_EQ(e[p + 4] & 0x40, 0);
    size_t q = p + 6 + size_t(uint8_t(e[p + 5]) >> 5);
    int page = uint8_t(e[q]);
    uint32_t len = uint32_t(uint8_t(e[q + 1])) << 24 | uint32_t(uint8_t(e[q + 2])) << 16 |
                   uint32_t(uint8_t(e[q + 3])) << 8 | uint8_t(e[q + 4]);
    out.push_back({type, page});
    p = q + 5 + len;
  }
  EXPECT_EQ(p, e.size());
  return out;
}

// jbig2dec's bitmap of a file (embedded: a bare segment stream).
std::string jbig2dec_pbm(const std::string& data, bool embedded) {
  return run_tool(std::string("jbig2dec -q ") + (embedded ? "-e " : "") + "-t pbm -o OUT IN", data,
                  "in.jb2", "out.pbm");
}

std::string corpus_file(const std::string& name) {
  std::string dir = vtest::corpus_dir();
  return dir.empty() ? "" : vtest::read_file(dir + "/jbig2/" + name);
}

TEST_F(ImageReaders, RandomAccessJbig2FilesBecomeEmbeddedData) {
  if (!vtest::require_tool("jbig2dec")) return;
  // Without jbig2dec the test returns early, but a missing corpus directory makes it fail.
  ASSERT_FALSE(vtest::corpus_dir().empty());
  // Generic (arithmetic and MMR), symbol dictionary with text region, refinement, halftone.
  for (const char* name : {"042_1.jb2", "042_3.jb2", "042_10.jb2", "042_22.jb2", "amb_1.jb2"}) {
    SCOPED_TRACE(name);
    std::string file = corpus_file(name);
    Value s = image_stream(file);
    Read r = read(s);
    ASSERT_EQ(r.code, 0);
    // The import leaves these two fields at zero; the bit depth and colour space are found in the
    // dictionary instead.
    EXPECT_EQ(r.info.bits_per_component, 0);
    EXPECT_EQ(r.info.components, 0);
    std::string embedded = stream_data(s);
    EXPECT_EQ(int_entry(s, N_Length), int64_t(embedded.size()));
    EXPECT_EQ(name_entry(s, N_Filter), "JBIG2Decode");
    EXPECT_EQ(name_entry(s, N_ColorSpace), "DeviceGray");
    EXPECT_EQ(int_entry(s, N_BitsPerComponent), 1);
    EXPECT_EQ(int_entry(s, N_Width), r.info.width);
    EXPECT_EQ(int_entry(s, N_Height), r.info.height);
    auto segs = embedded_segments(embedded);
    ASSERT_FALSE(segs.empty());
    EXPECT_EQ(segs.front().first, 62); // the extension segment is kept
    for (auto [type, page] : segs) {
      // Types 49 and 51, end of page and end of file, do not belong in data embedded in a PDF, and
      // what remains must be tied to page 1.
      EXPECT_NE(type, 49);
      EXPECT_NE(type, 51);
      EXPECT_EQ(page, 1);
    }
    std::string ref = jbig2dec_pbm(file, false);
    // Two failed decodes would both give an empty string and compare equal, so the reference must
    // hold something.
    ASSERT_FALSE(ref.empty());
    EXPECT_TRUE(jbig2dec_pbm(embedded, true) == ref);
    // The search starts at 3 to skip the newline after "P4" and finds the one that ends the size
    // line. For "P4", newline, "64 32", newline it cuts after nine bytes.
    EXPECT_EQ(ref.substr(0, ref.find('\n', 3) + 1),
              "P4\n" + std::to_string(r.info.width) + " " + std::to_string(r.info.height) + "\n");
  }
}

TEST_F(ImageReaders, SequentialStripedFileWithUnknownRegionLengths) {
  if (!vtest::require_tool("jbig2dec")) return;
  ASSERT_FALSE(vtest::corpus_dir().empty());
  // The page and the region of a generic-region file, rebuilt as a striped sequential file
  // whose region gives no data length (the decoder finds the end marker and the row count).
  struct Case {
    const char* name;
    std::string end_marker;
    bool with_header;
    bool long_page;
  } cases[] = {
      {"042_1.jb2", "", true, false},                     // arithmetic: ends in FF AC
      {"042_3.jb2", std::string("\0\0", 2), false, true}, // MMR: ends in 00 00
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = corpus_file(c.name);
    auto src = parse_random_access(file);
    // The rebuild relies on these positions: segment 1 is the page information and segment 2 an
    // immediate generic region. The asserts stop the test if a corpus file is laid out otherwise.
    ASSERT_EQ(src[1].type, 48);
    ASSERT_EQ(src[2].type, 38);
    const std::string& info = src[2].data; // region height at bytes 4 to 7
    uint32_t height = uint32_t(uint8_t(info[4])) << 24 | uint32_t(uint8_t(info[5])) << 16 |
                      uint32_t(uint8_t(info[6])) << 8 | uint8_t(info[7]);

    Segment page = src[1];
    // Bytes 4 to 7 are the page height; all ones mean unknown, as a striped page may say. The
    // importer has to work out the height from later segments.
    page.data.replace(4, 4, be32(0xFFFFFFFFu));
    // The fields count pixels per metre, so 11811 * 0.0254 = 299.9994 and 5906 * 0.0254 =
    // 150.0124, the values expected below.
    page.data.replace(8, 8, be32(11811) + be32(5906)); // 300 and 150 dpi
    page.data.replace(17, 2, be16(0x8000 | 4000));     // striped, stripes of up to 4000 rows
    Segment region = src[2];
    // A region of unknown length ends with a marker and then its row count in four bytes. The
    // arithmetic data already ends in its marker, so nothing is added for it, while the MMR case
    // appends two zero bytes.
    region.data += c.end_marker + be32(height);
    region.unknown_length = true;
    // An end-of-stripe segment carries the number of its last row, counted from zero, hence height
    // - 1.
    Segment stripe = seg(3, 50, 1, be32(height - 1));
    Segment end_page = seg(4, 49, 1, "");
    // A second page repeating the same page information. An embedded image holds one page, so the
    // import must stop before it or leave it out.
    Segment later_page = seg(5, 48, 2, page.data);
    Segment end_file = seg(6, 51, 0, "");
    std::vector<Segment> segs = {page, region, stripe, end_page, later_page, end_file};
    for (Segment& s : segs)
      s.long_page = c.long_page;
    std::string seq = jbig2_file(segs, true, c.with_header);

    Value s = image_stream(seq);
    Read r = read(s);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.info.height, int32_t(height));
    EXPECT_EQ(int_entry(s, N_Height), int64_t(height));
    EXPECT_NEAR(r.info.x_resolution, 299.9994, 1e-9);
    EXPECT_NEAR(r.info.y_resolution, 150.0124, 1e-9);
    std::string embedded = stream_data(s);
    auto types = embedded_segments(embedded);
    // Page information and region remain; the stripe end, page end, second page and file end are
    // gone. The four-byte page associations of the second case have also become one byte, which
    // embedded_segments checks.
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[0].first, 48);
    EXPECT_EQ(types[1].first, 38);
    // The page information now gives the height and no striping.
    EXPECT_EQ(embedded.substr(11 + 4, 4), be32(height));
    // The page data starts after an 11-byte segment header, and the striping field is at byte 17
    // of that data.
    EXPECT_EQ(embedded.substr(11 + 17, 2), std::string(2, '\0'));
    EXPECT_TRUE(jbig2dec_pbm(embedded, true) == jbig2dec_pbm(file, false));
  }
}

TEST_F(ImageReaders, Jbig2DamageIsRefusedWithoutHarm) {
  // The 19 bytes of page information: width 64, height 32, two unset resolutions, a flag byte and
  // the two-byte striping field.
  std::string page_info = be32(64) + be32(32) + be32(0) + be32(0) + std::string(3, '\0');
  // Region information of 17 bytes, a flag byte, eight bytes of adaptive template positions and 20
  // bytes of filler. The filler need not decode to a meaningful picture, since just the import
  // runs here.
  std::string region = be32(64) + be32(32) + be32(0) + be32(0) + std::string(1, '\0') +
                       std::string(1, '\0') + std::string(8, '\x03') + std::string(20, '\x55');
  Segment pi = seg(0, 48, 1, page_info);
  Segment gr = seg(1, 38, 1, region);
  Segment eof = seg(2, 51, 0, "");
  std::string random = jbig2_file({pi, gr, eof}, false);
  // Damage is not treated alike. A sequential file cut at 70 bytes keeps its page information (13
  // + 11 + 19 = 43 bytes) and 16 of the region's 46, and is accepted; a random-access file lacking
  // 5 bytes is refused. In the last case 0x7FFFFFFF rows starting at row 5 end at 0x80000004,
  // beyond a signed 32-bit height.
  struct Case {
    const char* what;
    std::string data;
    int code;
  } cases[] = {
      {"whole random-access file", random, 0},
      {"random-access data cut short", random.substr(0, random.size() - 5), UNDEFINEDRESULT},
      {"sequential data cut short", jbig2_file({pi, gr}, true).substr(0, 70), 0},
      {"no page information", jbig2_file({gr, eof}, true), UNDEFINEDRESULT},
      {"page information too short", jbig2_file({seg(0, 48, 1, page_info.substr(0, 12)), gr}, true),
       UNDEFINEDRESULT},
      {"region information too short", jbig2_file({pi, seg(1, 38, 1, region.substr(0, 10))}, true),
       0},
      {"page of unknown height, no regions",
       jbig2_file({seg(0, 48, 1, be32(64) + be32(0xFFFFFFFFu) + std::string(11, '\0'))}, true),
       UNDEFINEDRESULT},
      {"segment number too big", jbig2_file({seg(5000, 48, 1, page_info)}, true), UNDEFINEDRESULT},
      {"region reaching beyond 2^31 rows",
       jbig2_file(
           {pi, seg(1, 38, 1, be32(64) + be32(0x7FFFFFFF) + be32(0) + be32(5) + region.substr(16))},
           true),
       UNDEFINEDRESULT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Value s = image_stream(c.data);
    Read r = read(s);
    EXPECT_EQ(r.code, c.code);
    // A refused file must keep its bytes, so the import may not replace the stream before it knows
    // that it succeeds.
    if (c.code != 0) {
      EXPECT_TRUE(stream_data(s) == c.data);
    }
  }
  // Every prefix of the files is read without harm.
  for (const std::string& f : {random, jbig2_file({pi, gr, eof}, true)})
    for (size_t n = 0; n <= f.size(); ++n) {
      Value s = image_stream(f.substr(0, n));
      read(s);
    }
}

TEST_F(ImageReaders, SegmentArrayIndexIsBounded) {
  JBIG2IMPORT imp;
  // Asking a fresh import for segment 5 must give a usable slot, although no segment was added
  // before.
  EXPECT_NE(jbig2file_segment_at(&imp, 5), nullptr);
  try {
    // An index this large must raise LIMITCHECK rather than lead to a huge allocation or an
    // overflowing size. The line after it is reached just when no exception came.
    jbig2file_segment_at(&imp, 0x40000000);
    ADD_FAILURE() << "no error";
  } catch (const VarnelError& e) {
    EXPECT_EQ(e.code, LIMITCHECK);
  }
  // Runs after the refused index too, so the import must still be in a state that can be freed.
  jbig2file_free(&imp);
}

} // namespace
