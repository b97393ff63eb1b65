// Colour that lives in objects, converted by the whole-document colour walk: Indexed tables
// (against transicc), Separation and DeviceN alternates with their tint transforms and
// Colorants, uncoloured pattern bases, sampled, exponential, stitching and calculator functions
// (the calculator's appended code run by Ghostscript), function and mesh shadings, and hostile
// objects that are kept as they are.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "support/colour_walk_fixture.h"
#include "support/support.h"

using namespace varnel;
using namespace colourtest;

namespace {

// Writes bytes as a PDF hexadecimal string, so a binary table can stand inside PDF text without
// escaping: the byte 0xA5 becomes A5 between angle brackets. The loop variable is unsigned because
// a negative char would index before the start of digits.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out = "<";
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out + ">";
}

// Base for every group of tests here. A test adds objects, hangs them on a page through page_with
// or make_pages so that the walk can reach them, calls walk, and reads the same object numbers
// again to see what was rewritten. Object numbers belong to the current document and mean nothing
// after fresh().
class ObjectColors : public WalkDoc {
protected:
  // Gives the notation that the fixture's PDF text uses for an indirect reference: object 12 is
  // written /@12.
  std::string r(int32_t num) { return "/@" + std::to_string(num); }
  // A new document for the next case of a table.
  void fresh() {
    // Runs the fixture's own teardown and setup in the middle of a test; the framework's final
    // TearDown then pairs with the last SetUp. The three members are zeroed so that no number from
    // the closed document is used in the new one.
    TearDown();
    SetUp();
    cmyk_profile = srgb_profile = tree = 0;
  }
  // One page whose resources hold the colour spaces (name -> text) and whose content is given.
  int32_t page_with(const std::string& resources, const std::string& content_text = "") {
    // The resources text is placed inside the dictionary's brackets, so callers pass only its
    // entries. The content may be empty: the colour spaces in the resources are converted even if
    // no operator selects them.
    const int32_t c = content(content_text);
    return make_pages({"<< /Contents " + r(c) + " /Resources << " + resources + " >> >>"})[0];
  }
  // Follows a path of keys from a value. A key that starts with a digit is an array index, any
  // other a dictionary name, so {"Functions", "1", "C0"} reads C0 of the second function.
  // References are resolved before each step but not after the last one, so the result can itself
  // still be a reference.
  Value at(const PDFVALUE& v, std::initializer_list<const char*> path) {
    Value x(v);
    for (const char* key : path) {
      resolve_ref(x);
      Value next = key[0] >= '0' && key[0] <= '9' ? array_get(x, std::atoi(key))
                                                  : dict_get(x, intern_name(key));
      x = next;
    }
    return x;
  }
  std::string text(const PDFVALUE& v) { return text_of(v); }
  // Reads a lookup table whether it is held as a string or as a stream, and gives an empty string
  // for anything else. The string's stored length is used because tables contain zero bytes.
  std::string bytes_of(const PDFVALUE& v) {
    Value s(v);
    resolve_ref(s);
    if (s.type() == PDF_STRING)
      return std::string((const char*)s->u.string->data, s->u.string->length);
    return value_is_stream(s) ? stream_data(s) : std::string();
  }
  // The grey target is read from the document instead of being spelled out, so the tests follow
  // whatever space the document uses for grey. CMYK has a fixed device name.
  std::string target_text(Target t) {
    return t == kCmyk ? "/DeviceCMYK" : text_of(doc().gray_target);
  }
};

// ---- Indexed ----

TEST_F(ObjectColors, IndexedRgbTableAgainstTransicc) {
  std::string table;
  std::vector<std::vector<double>> rows;
  // Red rises, blue falls and green wraps round in steps of 7, which spreads the entries over the
  // colour cube: entry 100 is (100, 188, 155), as 700 & 255 is 188. The same numbers go into the
  // table and into the rows for transicc.
  for (int i = 0; i < 256; ++i) {
    const unsigned char rgb[3] = {uint8_t(i), uint8_t((i * 7) & 255), uint8_t(255 - i)};
    table.append((const char*)rgb, 3);
    rows.push_back({double(rgb[0]), double(rgb[1]), double(rgb[2])});
  }
  const int32_t cs = add("[/Indexed /DeviceRGB 255 " + hex(table) + "]");
  page_with("/ColorSpace << /CS0 " + r(cs) + " >>");
  walk(kGray);
  Value space = object(cs);
  EXPECT_EQ(text(at(space, {"1"})), target_text(kGray));
  EXPECT_EQ(text(at(space, {"2"})), "255");
  const std::string grey = bytes_of(at(space, {"3"}));
  ASSERT_EQ(grey.size(), 256u);
  // Both sides work on the 0 to 255 scale, so the results can be compared with the table bytes
  // directly. Option -t1 asks for the relative colorimetric intent and -b for black point
  // compensation.
  const auto theirs = vtest::run_transicc("-t1 -i'*sRGB' -o'*Gray22' -b", rows);
  ASSERT_EQ(theirs.size(), 256u);
  int worst = 0;
  for (int i = 0; i < 256; ++i)
    worst = std::max(worst,
                     int(std::lround(std::fabs(uint8_t(grey[size_t(i)]) - theirs[size_t(i)][0]))));
  // Each difference is rounded before it is compared, so a limit of 1 accepts anything below 1.5
  // steps.
  EXPECT_LE(worst, 1);
  std::printf("  256 grey entries, largest difference from transicc %d/255\n", worst);
}

TEST_F(ObjectColors, IndexedRgbToCmykHasFourBytesAnEntry) {
  const int32_t cs = add("[/Indexed /DeviceRGB 1 <FF0000 0000FF>]");
  page_with("/ColorSpace << /CS0 " + r(cs) + " >>");
  walk(kCmyk);
  Value space = object(cs);
  EXPECT_EQ(text(at(space, {"1"})), "/DeviceCMYK");
  // A hival of 1 means two entries, now four bytes each: red is at 0 to 3 and blue at 4 to 7, so
  // index 6 is the yellow of blue.
  const std::string cmyk = bytes_of(at(space, {"3"}));
  ASSERT_EQ(cmyk.size(), 8u);
  // Red: no cyan, much magenta and yellow; blue: much cyan and magenta, no yellow.
  EXPECT_LT(uint8_t(cmyk[0]), 40);
  EXPECT_GT(uint8_t(cmyk[1]), 180);
  EXPECT_GT(uint8_t(cmyk[4]), 180);
  EXPECT_LT(uint8_t(cmyk[6]), 40);
}

// The size of the new table shows how hival was read. 300 is lowered to 255 and written back,
// giving 256 greys although the source holds one colour. 1.6 counts as 2, since three entries come
// out, yet its own text is kept. A negative hival, or a base that is already grey, leaves the
// whole space alone.
TEST_F(ObjectColors, IndexedHivalAndShortTables) {
  struct Case {
    const char* name;
    std::string space;
    size_t bytes;      // of the new table, 0: the space stays as it was
    std::string hival; // after the conversion
  } cases[] = {
      {"negative hival", "[/Indexed /DeviceRGB -1 <FF0000>]", 0, "-1"},
      {"hival above 255", "[/Indexed /DeviceRGB 300 <FF0000>]", 256, "255"},
      {"real hival", "[/Indexed /DeviceRGB 1.6 <FF0000 00FF00 0000FF>]", 3, "1.6"},
      {"two-byte lookup", "[/Indexed /DeviceRGB 1 <FFFF>]", 2, "1"},
      {"grey base", "[/Indexed /DeviceGray 15 <00112233445566778899AABBCCDDEEFF>]", 0, "15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    const int32_t cs = add(c.space);
    // Taken as text before the walk, because the conversion changes the object in place and a
    // value kept from before could change with it.
    const std::string before = text(object(cs));
    page_with("/ColorSpace << /CS0 " + r(cs) + " >>");
    walk(kGray);
    Value space = object(cs);
    if (c.bytes == 0) {
      EXPECT_EQ(text(space), before);
    } else {
      EXPECT_EQ(bytes_of(at(space, {"3"})).size(), c.bytes);
      EXPECT_EQ(text(at(space, {"2"})), c.hival);
    }
  }
  // The short lookup's missing bytes read as 0: the second entry is (255 0 0)'s ... and the
  // last one, wholly missing, is black.
  const int32_t cs = add("[/Indexed /DeviceRGB 2 <FFFFFF 00>]");
  page_with("/ColorSpace << /CS0 " + r(cs) + " >>");
  walk(kGray);
  const std::string grey = bytes_of(at(object(cs), {"3"}));
  ASSERT_EQ(grey.size(), 3u);
  EXPECT_EQ(uint8_t(grey[0]), 255);
  // Entry 1 has only its red byte, 00; with green and blue read as 0 it is black, like entry 2,
  // which has no bytes at all.
  EXPECT_EQ(uint8_t(grey[1]), 0);
  EXPECT_EQ(uint8_t(grey[2]), 0);
}

TEST_F(ObjectColors, IndexedLabBytesGoThroughTheBaseRange) {
  // Byte 128 of a and b over the default Range -100 to 100 is a = b = 0.39: nearly neutral.
  const int32_t cs = add("[/Indexed [/Lab << /WhitePoint [0.9505 1 1.089] >>] 0 <80 80 80>]");
  page_with("/ColorSpace << /CS0 " + r(cs) + " >>");
  walk(kCmyk);
  const std::string cmyk = bytes_of(at(object(cs), {"3"}));
  ASSERT_EQ(cmyk.size(), 4u);
  // As neutral as L 50.2, a 0.39, b 0.39 converted directly.
  std::vector<double> direct =
      convert_values(pdf("[/Lab << /WhitePoint [0.9505 1 1.089] >>]"), {50.2, 0.39, 0.39});
  ASSERT_EQ(direct.size(), 4u);
  // The table stores whole bytes, which alone can cost half a step of 1/255. The allowance of 2.5
  // steps also covers the Lab numbers above, which are rounded: 128/255 of 100 is 50.196, not
  // 50.2.
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(uint8_t(cmyk[size_t(i)]) / 255.0, direct[size_t(i)], 2.5 / 255) << i;
}

// ---- Separation, DeviceN, Pattern ----

TEST_F(ObjectColors, SeparationAndDeviceNSpaces) {
  // A tint ramp from white at 0 to red at 1; with N 1 it is linear.
  const std::string exp_rgb = "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [1 0 0] /N 1 >>";
  struct Case {
    const char* name;
    Target to;
    std::string space;
    std::string alternate; // element 2 afterwards ("=": as before, "target")
  } cases[] = {
      {"RGB alternate to grey", kGray, "[/Separation /Spot /DeviceRGB " + exp_rgb + "]", "target"},
      {"RGB alternate to CMYK", kCmyk, "[/Separation /Spot /DeviceRGB " + exp_rgb + "]", "target"},
      {"CMYK alternate under CMYK", kCmyk,
       "[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C1 [0 1 0 0] /N 1 >>]",
       "="},
      {"grey alternate under grey", kGray,
       "[/Separation /Spot /DeviceGray << /FunctionType 2 /Domain [0 1] /N 1 >>]", "="},
      {"grey alternate to CMYK", kCmyk,
       "[/Separation /Spot /DeviceGray << /FunctionType 2 /Domain [0 1] /N 1 >>]", "target"},
      {"no tint transform", kGray, "[/Separation /Spot /DeviceRGB]", "="},
      {"C0 of five numbers", kGray,
       "[/Separation /Spot /DeviceRGB << /FunctionType 2 /C0 [1 1 1 1 1] /N 1 >>]", "="},
      {"calculator with a grey Range to CMYK", kCmyk,
       "[/Separation /Spot /DeviceGray " + std::string("@calc") + "]", "="},
      {"DeviceN", kGray,
       "[/DeviceN [/A /B] /DeviceRGB << /FunctionType 2 /C0 [0 0 0] /C1 [1 1 1] /N 1 >>]",
       "target"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    std::string space_text = c.space;
    // A calculator function is a stream, which cannot be written inside an array, and it has to
    // belong to the document that fresh() has just made. The table therefore holds a marker that
    // is replaced here by a reference to a new stream.
    const size_t calc = space_text.find("@calc");
    if (calc != std::string::npos)
      space_text.replace(
          calc, 5,
          r(add_stream("<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", "{1 exch sub}")));
    const int32_t cs = add(space_text);
    const std::string before = text(object(cs));
    page_with("/ColorSpace << /CS0 " + r(cs) + " >>");
    walk(c.to);
    Value space = object(cs);
    // Comparing the whole array, not just the alternate, shows that a refused space was not half
    // rewritten: a new alternate with an old tint transform would disagree on the number of
    // components.
    if (std::string(c.alternate) == "=") {
      EXPECT_EQ(text(space), before);
    } else {
      EXPECT_EQ(text(at(space, {"2"})), target_text(c.to));
      const size_t channels = c.to == kCmyk ? 4 : 1;
      Value c1 = at(space, {"3", "C1"});
      if (c1.type() != PDF_NULL) {
        EXPECT_EQ(size_t(value_length(c1)), channels) << text(c1);
      }
      // C0 is required even where the source leaves it out, as in the case of a grey alternate
      // going to CMYK. The default C0 is a single 0, which cannot describe a four-component
      // colour, so the conversion has to write the start colour out.
      EXPECT_EQ(size_t(value_length(at(space, {"3", "C0"}))), channels);
    }
  }
}

// Two elements leave no alternate to read, and the walk throws; three elements, without a tint
// transform, are quietly kept in the table above. ADD_FAILURE catches the run in which walk
// returns normally, and the last check makes sure that the error came before any change to the
// space.
TEST_F(ObjectColors, SeparationOfTwoElementsIsRangecheckAndUntouched) {
  const int32_t cs = add("[/Separation /Spot]");
  page_with("/ColorSpace << /CS0 " + r(cs) + " >>");
  try {
    walk(kGray);
    ADD_FAILURE() << "no error";
  } catch (const VarnelError& e) {
    EXPECT_EQ(e.code, 5);
  }
  EXPECT_EQ(text(object(cs)), "[/Separation /Spot]");
}

TEST_F(ObjectColors, ColorantsAndIndexedBasesAreConvertedAndCyclesEnd) {
  const std::string fn = "<< /FunctionType 2 /C0 [1 1 1] /C1 [0 0 1] /N 1 >>";
  const int32_t a = add("[/Separation /A /DeviceRGB " + fn + "]");
  const int32_t n =
      add("[/DeviceN [/A] /DeviceRGB " + fn + " << /Colorants << /A " + r(a) + " >> >>]");
  // A DeviceN whose Colorants name the space itself, an Indexed whose base is itself.
  const int32_t self_n = doc().next_object_number;
  const int32_t self_n2 =
      add("[/DeviceN [/B] /DeviceRGB " + fn + " << /Colorants << /B " + r(self_n) + " >> >>]");
  ASSERT_EQ(self_n, self_n2);
  const int32_t self_i = doc().next_object_number;
  ASSERT_EQ(add("[/Indexed " + r(self_i) + " 0 <00>]"), self_i);
  const int32_t idx = add("[/Indexed " + r(a) + " 1 <00FF>]");
  // The Separation A is not listed here itself. It is reached twice, through the Colorants of N
  // and as the base of X, and must still be converted only once.
  page_with("/ColorSpace << /N " + r(n) + " /S " + r(self_n) + " /I " + r(self_i) + " /X " +
            r(idx) + " >>");
  walk(kGray);
  EXPECT_EQ(text(at(object(a), {"2"})), target_text(kGray));
  EXPECT_EQ(text(at(object(n), {"2"})), target_text(kGray));
  EXPECT_EQ(text(at(object(self_n), {"2"})), target_text(kGray));
  // Text output leaves references unexpanded, so a space that contains itself can be printed, and
  // the expected text uses the printed form of the reference.
  EXPECT_EQ(text(object(self_i)), "[/Indexed " + text(ref(self_i)) + " 0 <00>]");
  // The Indexed over the Separation keeps its tint table.
  EXPECT_EQ(bytes_of(at(object(idx), {"3"})), std::string("\x00\xFF", 2));
}

// Both pages share one resource dictionary and so one pattern space. The space is rewritten only
// once, but the operands on each page were written for RGB.
TEST_F(ObjectColors, PatternBaseBecomesTheTargetAndLaterPagesReadTheOriginal) {
  const int32_t cs = add("[/Pattern /DeviceRGB]");
  const int32_t res = add("<< /ColorSpace << /CS0 " + r(cs) +
                          " >> /Pattern << /P0 << /PatternType 1 /PaintType 2 >> >> >>");
  const int32_t c1 = content("/CS0 cs 1 0 0 /P0 scn"), c2 = content("/CS0 cs 1 0 0 /P0 scn ");
  make_pages({"<< /Contents " + r(c1) + " /Resources " + r(res) + " >>",
              "<< /Contents " + r(c2) + " /Resources " + r(res) + " >>"});
  walk(kCmyk);
  EXPECT_EQ(text(object(cs)), "[/Pattern /DeviceCMYK]");
  const std::string cmyk = convert_text(pdf("/DeviceRGB"), "1 0 0");
  EXPECT_EQ(data(c1), "/CS0 cs " + cmyk + "/P0 scn");
  // If the second page looked at the space as already rewritten, it would take 1 0 0 for CMYK
  // operands and leave three numbers where four are needed. It has to give the same four numbers
  // as the first page.
  EXPECT_EQ(data(c2), "/CS0 cs " + cmyk + "/P0 scn ");
}

// ---- Functions ----

class Functions : public ObjectColors {
protected:
  // A Separation over the alternate with the function, converted on a page; the function's
  // object afterwards.
  Value convert_tint(const std::string& alternate, int32_t function, Target to) {
    // The function is passed as a reference, so it stays an object of its own that the test can
    // read by number after the walk.
    const int32_t cs = add("[/Separation /Spot " + alternate + " " + r(function) + "]");
    page_with("/ColorSpace << /CS0 " + r(cs) + " >>");
    walk(to);
    return object(function);
  }
};

TEST_F(Functions, SampledTables) {
  std::string ramp;
  // Each sample point is three bytes, so point 100 is (100, 155, 50). The 768 bytes become 256 for
  // grey and 1024 for CMYK.
  for (int i = 0; i < 256; ++i) {
    ramp += char(i);
    ramp += char(255 - i);
    ramp += char(i / 2);
  }
  // The refused cases each break one thing the conversion needs in order to find the samples: a
  // Range with four pairs for a three-component alternate, a sample width PDF does not define, a
  // Decode with one pair for three outputs, and a Size with no points.
  struct Case {
    const char* name;
    Target to;
    std::string dict;
    std::string data;
    size_t bytes;       // of the new samples; 0: unchanged
    const char* decode; // afterwards
  } cases[] = {
      {"8 bits to grey", kGray, "/BitsPerSample 8 /Size [256] /Range [0 1 0 1 0 1]", ramp, 256,
       "[0 1]"},
      {"8 bits to CMYK", kCmyk, "/BitsPerSample 8 /Size [256] /Range [0 1 0 1 0 1]", ramp, 1024,
       "[0 1 0 1 0 1 0 1]"},
      {"4 bits to grey", kGray, "/BitsPerSample 4 /Size [3] /Range [0 1 0 1 0 1]",
       std::string("\xF0\x0F\x00\xFF\x80", 5), 2, "[0 1]"},
      {"Range of another space", kGray, "/BitsPerSample 8 /Size [2] /Range [0 1 0 1 0 1 0 1]",
       std::string(8, '\x40'), 0, ""},
      {"BitsPerSample 3", kGray, "/BitsPerSample 3 /Size [2] /Range [0 1 0 1 0 1]",
       std::string(3, '\x40'), 0, ""},
      {"short Decode", kGray, "/BitsPerSample 8 /Size [2] /Range [0 1 0 1 0 1] /Decode [0 1]",
       std::string(6, '\x40'), 0, ""},
      {"Size of no points", kGray, "/BitsPerSample 8 /Size [0] /Range [0 1 0 1 0 1]",
       std::string(6, '\x40'), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    const int32_t fn = add_stream("<< /FunctionType 0 /Domain [0 1] " + c.dict + " >>", c.data);
    const std::string before = text(object(fn));
    Value f = convert_tint("/DeviceRGB", fn, c.to);
    // Dictionary and data are checked together, because samples in a new layout under an old Range
    // or Size could no longer be read.
    if (c.bytes == 0) {
      EXPECT_EQ(text(f), before);
      EXPECT_EQ(data(fn), c.data);
    } else {
      const std::string samples = data(fn);
      EXPECT_EQ(samples.size(), c.bytes);
      EXPECT_EQ(text(at(f, {"Decode"})), c.decode);
      // Decode is expected in the result although the converted cases have none in their source;
      // it matches the new Range, one pair for each target component.
      EXPECT_EQ(text(at(f, {"Range"})), c.decode);
      // Picks out the 4-bit case by its size. Three points of three 4-bit samples take 36 bits,
      // stored in 5 bytes; three greys take 12 bits, which fill one and a half bytes.
      if (c.bytes == 2) {
        // Three 4-bit greys: white (F F F ... no: F 0 0 ...), the last 4 bits zero.
        EXPECT_EQ(uint8_t(samples[1]) & 0x0F, 0);
      }
      // The index i is both the sample point and the red value. i / 2 stays an integer division so
      // that it gives the same blue byte as the ramp.
      if (c.bytes == 256) {
        // Each grey is the converter's grey of the point.
        for (int i : {0, 100, 255}) {
          const auto g =
              convert_values(pdf("/DeviceRGB"), {i / 255.0, (255 - i) / 255.0, (i / 2) / 255.0});
          EXPECT_NEAR(uint8_t(samples[size_t(i)]), g[0] * 255, 1.0) << i;
        }
      }
    }
  }
}

TEST_F(Functions, ExponentialAndStitching) {
  const int32_t e1 = add("<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>");
  const int32_t st =
      add("<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions [" + r(e1) +
          " << /FunctionType 2 /Domain [0 1] /C0 [0 1 0] /C1 [1 1 0] /N 1 >> " + r(e1) +
          "] /Range [0 1 0 1 0 1] >>");
  Value f = convert_tint("/DeviceRGB", st, kGray);
  const auto red = convert_values(pdf("/DeviceRGB"), {1, 0, 0});
  const auto blue = convert_values(pdf("/DeviceRGB"), {0, 0, 1});
  // The shared function is converted once, the direct one with it; Bounds and Encode stay.
  Value c0 = at(object(e1), {"C0"}), c1 = at(object(e1), {"C1"});
  // The shared function stands first and last in the array. A second conversion would find one
  // number where RGB needs three, so a C0 of length 1 holding the grey of red shows that the later
  // visit left it alone.
  ASSERT_EQ(value_length(c0), 1);
  EXPECT_NEAR(value_to_number(array_get(c0, 0).get()), red[0], 1e-6);
  EXPECT_NEAR(value_to_number(array_get(c1, 0).get()), blue[0], 1e-6);
  // Index 1 is the function written directly in the array, which has no object number of its own
  // and is reached only through its parent.
  EXPECT_EQ(value_length(at(f, {"Functions", "1", "C0"})), 1);
  EXPECT_EQ(text(at(f, {"Range"})), "[0 1]");
  EXPECT_EQ(text(at(f, {"Bounds"})), "[0.5]");
}

TEST_F(Functions, StitchingThatContainsItselfIsLeft) {
  const int32_t st = doc().next_object_number;
  ASSERT_EQ(add("<< /FunctionType 3 /Domain [0 1] /Bounds [] /Encode [0 1] /Functions [" + r(st) +
                "] >>"),
            st);
  const std::string before = text(object(st));
  // The function lists itself as its only part, so a conversion that simply descended into the
  // parts would never finish. The walk has to return and leave the function as it was.
  Value f = convert_tint("/DeviceRGB", st, kGray);
  EXPECT_EQ(text(f), before);
}

// The program with the appended code run by Ghostscript on the inputs: its results.
std::vector<double> run_program(const std::string& program, const std::string& inputs) {
  // A calculator function in braces is also a PostScript procedure, so it can be run with exec.
  // The loop then prints the whole stack from the bottom up: with four results, 3 index copies the
  // first one, and = removes only that copy. Values left behind by the program would be printed
  // too.
  const std::string ps = inputs + " " + program + " exec count 1 sub -1 0 { index = } for quit";
  auto r = vtest::run_command("gs -q -dNODISPLAY -dSAFER -c " + vtest::shell_quote(ps), true);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::vector<double> out = numbers_of(r.out);
  return out;
}

// Tint 0.25 leaves 0.25 0.5 0.75 on the stack, for CMYK followed by 0.1. Grey from RGB is 0.075 +
// 0.295 + 0.0825 = 0.4525, and from CMYK 1 - 0.5525 = 0.4475. RGB to CMYK is the plain complement
// with K at 0, so no black is generated. Without Ghostscript the test returns early.
TEST_F(Functions, CalculatorCodeAgainstThePdfDeviceFormulas) {
  if (!vtest::require_tool("gs")) return;
  struct Case {
    const char* name;
    Target to;
    const char* range;
    const char* program; // the tint's colour for tint 0.25
    std::vector<double> expected;
  } cases[] = {
      // RGB (0.25, 0.5, 0.75): grey 0.3 R + 0.59 G + 0.11 B.
      {"RGB to grey",
       kGray,
       "[0 1 0 1 0 1]",
       "{dup 2 mul dup 1.5 mul}",
       {0.3 * 0.25 + 0.59 * 0.5 + 0.11 * 0.75}},
      // CMYK (0.25, 0.5, 0.75, 0.1): 1 - (0.3 C + 0.59 M + 0.11 Y + K).
      {"CMYK to grey",
       kGray,
       "[0 1 0 1 0 1 0 1]",
       "{dup 2 mul dup 1.5 mul 0.1}",
       {1 - (0.3 * 0.25 + 0.59 * 0.5 + 0.11 * 0.75 + 0.1)}},
      {"RGB to CMYK", kCmyk, "[0 1 0 1 0 1]", "{dup 2 mul dup 1.5 mul}", {0.75, 0.5, 0.25, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    const int32_t fn =
        add_stream(std::string("<< /FunctionType 4 /Domain [0 1] /Range ") + c.range + " >>",
                   c.program + std::string("\n"));
    // The length of the Range text tells the sources apart: three pairs take 13 characters and
    // four take 17. The four-component program gets an ICC-based CMYK alternate.
    const std::string alternate = std::string(c.range).size() > 14
                                      ? "[/ICCBased " + r(add_profile(kCmykIcc, 4)) + "]"
                                      : "/DeviceRGB";
    Value f = convert_tint(alternate, fn, c.to);
    const std::string program = data(fn);
    // The source ends with a newline after its closing brace. Ending on a brace now means that the
    // added code went inside the procedure, where exec will run it.
    EXPECT_EQ(program.back(), '}') << program;
    EXPECT_EQ(text(at(f, {"Range"})), c.to == kCmyk ? "[0 1 0 1 0 1 0 1]" : "[0 1]");
    const std::vector<double> got = run_program(program, "0.25");
    // The number of results matters as much as their values: a source component left on the stack
    // would make the count too large for the new Range.
    ASSERT_EQ(got.size(), c.expected.size()) << program;
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_NEAR(got[i], c.expected[i], 1e-5) << program;
  }
}

// ---- Shadings ----

class Shadings : public ObjectColors {
protected:
  // A page that draws the shading with sh.
  void draw(int32_t shading, Target to) {
    // The sh operator paints the shading directly, without a pattern, so the page needs nothing
    // but the resource entry.
    page_with("/Shading << /Sh0 " + r(shading) + " >>", "/Sh0 sh");
    walk(to);
  }
};

TEST_F(Shadings, CoonsPatchesShrinkTwoBytesPerColour) {
  // Two patches, 8-bit flags, coordinates and components: flag 0 (12 points, 4 colours), then
  // flag 1 (8 points, 2 colours).
  std::string mesh;
  mesh += char(0);
  mesh += std::string(24, '\x10');
  for (int i = 0; i < 4; ++i)
    mesh += std::string("\xFF\x00\x00", 3);
  mesh += char(1);
  mesh += std::string(16, '\x20');
  for (int i = 0; i < 2; ++i)
    mesh += std::string("\x00\x00\xFF", 3);
  const int32_t sh =
      add_stream("<< /ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 "
                 "/BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 100 0 100 0 1 0 1 0 1] "
                 "/Background [1 0 0] >>",
                 mesh);
  draw(sh, kGray);
  const std::string out = data(sh);
  // The mesh has 1 + 24 + 12 bytes for the first patch and 1 + 16 + 6 for the second, 60 in all.
  // Six colours lose two bytes each, which leaves 48.
  EXPECT_EQ(out.size(), mesh.size() - 2 * 6);
  Value s = object(sh);
  // The first two pairs belong to x and y and stay; the three pairs for RGB become one for grey.
  EXPECT_EQ(text(at(s, {"Decode"})), "[0 100 0 100 0 1]");
  EXPECT_EQ(text(at(s, {"ColorSpace"})), target_text(kGray));
  EXPECT_EQ(value_length(at(s, {"Background"})), 1);
  const auto red = convert_values(pdf("/DeviceRGB"), {1, 0, 0});
  // The flag and the 24 coordinate bytes must be copied exactly, since changing them would move
  // the patch. Byte 25 is then the first colour.
  EXPECT_EQ(out.substr(0, 25), mesh.substr(0, 25));
  EXPECT_NEAR(uint8_t(out[25]), red[0] * 255, 1.0);
}

TEST_F(Shadings, MeshesEndWithTheirDataAndCutVerticesAreDropped) {
  // Lattice: 2 full vertices and a third cut short; 16-bit coordinates, 8-bit RGB.
  std::string vertex = std::string("\x00\x10\x00\x20", 4) + std::string("\x00\x80\xFF", 3);
  const int32_t lattice =
      add_stream("<< /ShadingType 5 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 "
                 "/BitsPerComponent 8 /VerticesPerRow 2 "
                 "/Decode [0 1 0 1 0 1 0 1 0 1] >>",
                 vertex + vertex + vertex.substr(0, 5));
  // Free-form triangles with 4-bit flags: each vertex 4 + 2 x 8 + 3 x 8 bits, unaligned.
  const int32_t free_form =
      add_stream("<< /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 "
                 "/BitsPerComponent 8 /BitsPerFlag 4 /Decode [0 1 0 1 0 1 0 1 0 1] >>",
                 std::string(15, '\x07'));
  page_with("/Shading << /A " + r(lattice) + " /B " + r(free_form) + " >>", "/A sh /B sh");
  walk(kGray);
  // A vertex is four coordinate bytes and three colour bytes, and becomes five bytes. The third
  // has its coordinates but only one colour byte, so it cannot be converted and is left out.
  EXPECT_EQ(data(lattice).size(), 2u * 5);
  EXPECT_EQ(data(lattice).substr(0, 4), vertex.substr(0, 4));
  // 15 bytes hold two vertices of 44 bits; each becomes 28 bits: 56 bits, 7 bytes.
  EXPECT_EQ(data(free_form).size(), 7u);
}

// In the refused array each function gives one component on its own, while a grey depends on red,
// green and blue together, so the functions cannot be converted one by one. The shading then keeps
// its ColorSpace as well, so that the two still agree.
TEST_F(Shadings, FunctionShadingsAndHostileOnesThatAreKept) {
  struct Case {
    const char* name;
    std::string dict; // the shading
    bool converted;
  } cases[] = {
      {"axial",
       "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Function << "
       "/FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>",
       true},
      {"function array",
       "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Function ["
       "<< /FunctionType 2 /Domain [0 1] /C1 [1] /N 1 >> << /FunctionType 2 "
       "/Domain [0 1] /N 1 >> << /FunctionType 2 /Domain [0 1] /N 1 >>] >>",
       false},
      {"C0 of five numbers",
       "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Function << "
       "/FunctionType 2 /Domain [0 1] /C0 [1 0 0 0 0] /C1 [0 0 1] /N 1 >> >>",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    const int32_t sh = add(c.dict);
    const std::string before = text(object(sh));
    draw(sh, kGray);
    if (c.converted) {
      EXPECT_EQ(text(at(object(sh), {"ColorSpace"})), target_text(kGray));
      EXPECT_EQ(value_length(at(object(sh), {"Function", "C0"})), 1);
    } else {
      EXPECT_EQ(text(object(sh)), before);
    }
  }
  // Mesh data the conversion cannot read is kept with its dictionary.
  for (const char* bad :
       {"/BitsPerCoordinate 0 /BitsPerComponent 8", "/BitsPerCoordinate 8 /BitsPerComponent 3",
        "/BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 1 0 1 0 1]"}) {
    SCOPED_TRACE(bad);
    fresh();
    std::string dict =
        std::string("<< /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerFlag 8 ") + bad;
    // The last case brings a Decode of its own, with one colour pair where RGB needs three. The
    // others get a complete one, so that only the bit size is wrong in them.
    if (std::string(bad).find("Decode") == std::string::npos)
      dict += " /Decode [0 1 0 1 0 1 0 1 0 1]";
    const int32_t sh = add_stream(dict + " >>", std::string(40, '\x11'));
    const std::string before = text(object(sh));
    draw(sh, kGray);
    EXPECT_EQ(text(object(sh)), before);
    // The data must stay byte for byte, because the unchanged dictionary still describes the old
    // layout.
    EXPECT_EQ(data(sh), std::string(40, '\x11'));
  }
}

TEST_F(Shadings, AShadingOnTwoPagesIsConvertedOnce) {
  const int32_t sh = add("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Function << "
                         "/FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>");
  // The shading is reached from the first page's resources, and on the second page both through a
  // pattern and by name.
  const int32_t c1 = content("/Sh0 sh"), c2 = content("/Sh0 sh");
  make_pages({"<< /Contents " + r(c1) + " /Resources << /Shading << /Sh0 " + r(sh) + " >> >> >>",
              "<< /Contents " + r(c2) +
                  " /Resources << /Pattern << /P << /PatternType 2 /Shading " + r(sh) +
                  " >> >> /Shading << /Sh0 " + r(sh) + " >> >> >>"});
  walk(kCmyk);
  const auto red = convert_values(pdf("/DeviceRGB"), {1, 0, 0});
  Value c0 = at(object(sh), {"Function", "C0"});
  // Four numbers equal to a single conversion of red show that the later visits neither converted
  // the CMYK values again nor reported them as malformed RGB.
  ASSERT_EQ(value_length(c0), 4);
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(value_to_number(array_get(c0, i).get()), red[size_t(i)], 1e-6);
}

} // namespace
