// The walk of a whole-document colour conversion over documents made in memory: progress and
// the pages it visits, DefaultGray and the resources it lands in, shared resources, Type 3
// glyphs, tiling patterns and forms with their resources, the guards against forms that draw
// themselves or nest without end, PDF/X-1a resources, and a second walk that finds nothing to
// do.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <utility>

#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/host_callbacks.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "support/colour_walk_fixture.h"
#include "support/debug_capture.h"

using namespace varnel;
using namespace colourtest;

namespace {

// The host callback is a plain function without a context argument, so the calls are gathered in a
// variable of the whole file. It outlives a test, which is why a test has to clear it before the
// walk it measures.
std::vector<std::pair<int, int>> progress;
void on_progress(int done, int total) { progress.emplace_back(done, total); }

// Builds on the walk fixture with short ways to write references into dictionary text and to read
// values back by object number and path, so that expectations can be compared as text.
class DocumentColors : public WalkDoc {
protected:
  // Gives the notation that stands for a reference inside the dictionary text handed to the
  // fixture: r(7) is "/@7".
  std::string r(int32_t num) { return "/@" + std::to_string(num); }
  // The value at a path of keys (and array indices as numbers) below an object.
  Value at(int32_t num, const std::vector<std::string>& path) {
    Value v = object(num);
    for (const std::string& key : path) {
      // References are followed before a step, not after the last one. The value returned may
      // therefore still be a reference, which lets tests compare a DefaultGray entry with the
      // target's own reference.
      resolve_ref(v);
      // A key that starts with a digit is taken as an array index, so {"Annots", "0", "C"} is the
      // C entry of the first annotation. A name beginning with a digit cannot be reached this way.
      Value next = std::isdigit(static_cast<unsigned char>(key[0]))
                       ? array_get(v, std::stoi(key))
                       : dict_get(v, intern_name(key.c_str()));
      v = next;
    }
    return v;
  }
  std::string text_at(int32_t num, const std::vector<std::string>& path) {
    return text_of(at(num, path));
  }
  // The grey of DeviceRGB components as content gets it.
  std::string gray_of(const std::string& rgb) { return convert_text(pdf("/DeviceRGB"), rgb); }
  // Only useful after a walk to grey: a walk to CMYK leaves the target null.
  std::string gray_target_ref() { return text_of(doc().gray_target); }
};

TEST_F(DocumentColors, ProgressOverEveryPageIndexAndPagesAfterOneThatIsNoDictionary) {
  const int32_t c1 = content("1 0 0 rg"), c3 = content("0 1 0 rg");
  make_pages({"<< /Contents " + r(c1) + " >>", "<< >>", "<< /Contents " + r(c3) + " >>"});
  // The second entry of the page tree is a number.
  Value kids = at(tree, {"Kids"});
  resolve_ref(kids);
  // The entry is replaced after the tree was built with three kids, so the total stays 3 while the
  // middle one can no longer be read as a page.
  array_put(kids, 1, int_value(5));
  progress.clear();
  host_callbacks().on_progress = on_progress;
  walk(kGray);
  // The first number is the zero-based index of the page and the second the total. The broken
  // entry is reported like its neighbours, so the count does not jump for the host.
  EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}, {2, 3}}));
  EXPECT_EQ(doc().pages_done, 3);
  // The converted text already ends with a space, so the operator is appended directly. The page
  // after the broken one is checked the same way, which shows that the walk went on.
  EXPECT_EQ(data(c1), gray_of("1 0 0") + "g");
  EXPECT_EQ(data(c3), gray_of("0 1 0") + "g");
  // No page is current once the walk is over, so the location must not keep the index of the last
  // one.
  EXPECT_EQ(doc().loc.page, -1);
}

TEST_F(DocumentColors, PageWithoutContentsHasItsAnnotationsConverted) {
  const int32_t ap = content("1 0 0 RG 0 0 10 10 re S");
  make_pages({"<< /Annots [<< /Subtype /Square /C [1 0 0] /AP << /N " + r(ap) + " >> >>] >>"});
  walk(kGray);
  EXPECT_EQ(data(ap), gray_of("1 0 0") + "G 0 0 10 10 re S");
  // The first page is the object right after the tree. The array keeps its three components, with
  // the same grey in all of them: pure red gives 0.3 * 1 = 0.3.
  EXPECT_EQ(text_of(at(tree + 1, {"Annots", "0", "C"})), "[0.3 0.3 0.3]");
  // The appearance's own (new) resources hold the DefaultGray.
  EXPECT_EQ(text_at(ap, {"Resources", "ColorSpace", "DefaultGray"}), gray_target_ref());
}

TEST_F(DocumentColors, DefaultGrayWhereGreyWasWrittenOneCalGraySpaceForAll) {
  const int32_t inherited = content("1 0 0 rg"), own = content("0 0 1 RG"), none = content("0 g");
  // The three pages differ in where their resources come from and in whether grey gets written:
  // inherited from the tree, the page's own without a ColorSpace, and the page's own with content
  // that is grey from the start.
  const std::vector<int32_t> pages =
      make_pages({"<< /Contents " + r(inherited) + " >>",
                  "<< /Contents " + r(own) + " /Resources << /Font << >> >> >>",
                  "<< /Contents " + r(none) + " /Resources << >> >>"},
                 "/Resources << /ProcSet [/PDF] >>");
  walk(kGray);
  const std::string gray = gray_target_ref();
  // Stops the test unless the target is an indirect reference, because the next check reads its
  // object number from the reference member of the value.
  ASSERT_EQ(gray.substr(gray.size() - 2), " R");
  EXPECT_EQ(text_of(object(doc().gray_target.u.ref.num)),
            "[/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 2.2 >>]");
  // Inherited resources take it where they are; the page keeps no /Resources of its own.
  EXPECT_EQ(text_at(tree, {"Resources", "ColorSpace", "DefaultGray"}), gray);
  // A missing key reads as null, so this shows that the inherited dictionary was not copied down
  // into the page.
  EXPECT_EQ(text_at(pages[0], {"Resources"}), "null");
  EXPECT_EQ(text_at(pages[1], {"Resources", "ColorSpace", "DefaultGray"}), gray);
  // Grey that was grey already is no reason for one.
  EXPECT_EQ(text_at(pages[2], {"Resources", "ColorSpace"}), "null");
}

TEST_F(DocumentColors, ResourcesAreInsertedWhereThereWereNone) {
  const int32_t c = content("1 0 0 rg");
  const std::vector<int32_t> pages = make_pages({"<< /Contents " + r(c) + " >>"});
  walk(kGray);
  EXPECT_EQ(text_at(pages[0], {"Resources", "ColorSpace", "DefaultGray"}), gray_target_ref());
  // Giving a page a dictionary that the input lacked is a change beyond colour, so the log has to
  // mention it.
  EXPECT_NE(log.find("WARNING: 'Inserting Resources'"), std::string::npos) << log;
}

TEST_F(DocumentColors, CmykTargetGetsNoDefaultGrayAndLosesTheDefaultSpaces) {
  const int32_t icc = add_profile(kAdobeRgbIcc, 3);
  const int32_t c = content("/CS0 cs 0.1 0.2 0.3 sc 1 0 0 RG");
  const std::vector<int32_t> pages = make_pages(
      {"<< /Contents " + r(c) + " /Resources << /ColorSpace << /CS0 [/ICCBased " + r(icc) +
       "] /DefaultRGB [/ICCBased " + r(icc) + "] /DefaultGray /DeviceGray >> >> >>"});
  walk(kCmyk);
  // The two Default entries are gone, but CS0 has to stay because the content still selects it by
  // name. It now names a device space, so the profile is no longer reached through it.
  EXPECT_EQ(text_at(pages[0], {"Resources", "ColorSpace"}), "<< /CS0 /DeviceRGB >>");
  EXPECT_EQ(doc().gray_target.type, PDF_NULL);
  // Four components and k, four and K.
  const std::string out = data(c);
  ASSERT_EQ(out.substr(0, 8), "/CS0 cs ");
  const size_t k = out.find(" k ");
  ASSERT_NE(k, std::string::npos) << out;
  // The output has the form "/CS0 cs a b c d k e f g h K". The first slice skips the 8 characters
  // of "/CS0 cs " and stops before " k "; the second starts 3 past that and leaves out the final "
  // K", hence the 5 in its length.
  EXPECT_EQ(numbers_of(out.substr(8, k - 8)).size(), 4u) << out;
  EXPECT_EQ(numbers_of(out.substr(k + 3, out.size() - k - 5)).size(), 4u) << out;
  EXPECT_EQ(out.substr(out.size() - 2), " K");
}

TEST_F(DocumentColors, SharedResourcesKeepTheOriginalSpaceForLaterPages) {
  // Under PDF/X-1a the first page's resources end with CS0 as DeviceRGB; the second page, which
  // shares them, still holds colour written in the profile's space.
  const int32_t icc = add_profile(kAdobeRgbIcc, 3);
  const int32_t res = add("<< /ColorSpace << /CS0 [/ICCBased " + r(icc) + "] >> >>");
  // The second stream differs only by a trailing space, which must come through the conversion
  // unchanged.
  const int32_t c1 = content("/CS0 cs 0.1 0.2 0.3 sc"), c2 = content("/CS0 cs 0.1 0.2 0.3 sc ");
  make_pages({"<< /Contents " + r(c1) + " /Resources " + r(res) + " >>",
              "<< /Contents " + r(c2) + " /Resources " + r(res) + " >>"});
  walk(kCmyk);
  const std::string cmyk = convert_text(pdf("[/ICCBased " + r(icc) + "]"), "0.1 0.2 0.3") + "k";
  EXPECT_EQ(data(c1), "/CS0 cs " + cmyk);
  EXPECT_EQ(data(c2), "/CS0 cs " + cmyk + " ");
  // Guards the test itself: if the profile and DeviceRGB gave the same CMYK, a second page read
  // through the replaced space would go unnoticed.
  EXPECT_NE(cmyk, convert_text(pdf("/DeviceRGB"), "0.1 0.2 0.3") + "k");
  EXPECT_EQ(text_at(res, {"ColorSpace", "CS0"}), "/DeviceRGB");
}

TEST_F(DocumentColors, SharedResourcesAndContentAreConvertedOncePerWalk) {
  // Each stream ends with an operand, which every rewrite of it traces as text left over.
  const int32_t glyph = content("1 0 0 rg 0 0 10 10 re f 7");
  const int32_t font = add("<< /Type /Font /Subtype /Type3 /CharProcs << /a " + r(glyph) +
                           " >> /Resources << >> >>");
  const int32_t shared = add("<< /Font << /F1 " + r(font) + " >> >>");
  const int32_t c = content("0 0 1 rg 8");
  // The content stream is used three times over two pages. The font is reached both through the
  // shared resources and through the third page's own dictionary, so neither route may convert its
  // glyph again.
  make_pages({"<< /Contents [" + r(c) + " " + r(c) + "] /Resources " + r(shared) + " >>",
              "<< /Contents " + r(c) + " /Resources " + r(shared) + " >>",
              "<< /Resources << /Font << /F1 " + r(font) + " >> >> >>"});
  vtest::DebugCapture trace;
  walk(kGray);
  size_t rewrites = 0;
  // Counts the traced lines by searching on from one past the last hit. Two are expected: one for
  // the glyph and one for the content stream.
  for (size_t at = 0; (at = trace.text().find("left", at)) != std::string::npos; ++at)
    ++rewrites;
  EXPECT_EQ(rewrites, 2u) << trace.text();
  EXPECT_EQ(data(glyph), gray_of("1 0 0") + "g 0 0 10 10 re f 7");
  EXPECT_EQ(data(c), gray_of("0 0 1") + "g 8");
  // The stamp of the current walk on the dictionary is what marks these resources as already
  // visited.
  EXPECT_EQ(object(shared)->u.dict->pass_stamp, doc().pass_stamp);
}

TEST_F(DocumentColors, Type3GlyphsWithTheirResourcesAndTheFontsInThem) {
  const int32_t icc = add_profile(kAdobeRgbIcc, 3);
  // The glyphs begin with d0, which in Type 3 fonts means that they set their own colours; after
  // d1 colour operators would be ignored.
  const int32_t inner_glyph = content("1000 0 d0 0 0 1 rg 0 0 5 5 re f");
  const int32_t inner =
      add("<< /Type /Font /Subtype /Type3 /CharProcs << /b " + r(inner_glyph) + " >> >>");
  const int32_t glyph = content("1000 0 d0 /CS0 cs 0.1 0.2 0.3 sc 0 0 10 10 re f");
  const int32_t font = add("<< /Type /Font /Subtype /Type3 /CharProcs << /a " + r(glyph) +
                           " >> /Resources << /ColorSpace << /CS0 [/ICCBased " + r(icc) +
                           "] >> /Font << /F2 " + r(inner) + " >> >> >>");
  // The page has no content at all, so the fonts are found through its resources and not through
  // text that uses them.
  make_pages({"<< /Resources << /Font << /F1 " + r(font) + " >> >> >>"});
  walk(kGray);
  // CS0 exists only in the font's resources. The right grey therefore also shows that the glyph's
  // names are looked up there and not in the page's.
  EXPECT_EQ(data(glyph), "1000 0 d0 /CS0 cs " +
                             convert_text(pdf("[/ICCBased " + r(icc) + "]"), "0.1 0.2 0.3") +
                             "g 0 0 10 10 re f");
  EXPECT_EQ(text_at(font, {"Resources", "ColorSpace", "DefaultGray"}), gray_target_ref());
  EXPECT_EQ(data(inner_glyph), "1000 0 d0 " + gray_of("0 0 1") + "g 0 0 5 5 re f");
  // The inner font has no resources: its glyphs draw with the page's, which take the
  // DefaultGray.
  EXPECT_EQ(text_at(inner, {"Resources"}), "null");
  EXPECT_EQ(text_at(tree + 1, {"Resources", "ColorSpace", "DefaultGray"}), gray_target_ref());
}

TEST_F(DocumentColors, TilingPatternsWithTheirResources) {
  const int32_t icc = add_profile(kAdobeRgbIcc, 3);
  const int32_t tile =
      add_stream("<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 "
                 "/YStep 10 /Resources << /ColorSpace << /T0 [/ICCBased " +
                     r(icc) + "] >> >> >>",
                 "/T0 cs 0.1 0.2 0.3 sc 0 0 5 5 re f");
  const int32_t c = content("/Pattern cs /P0 scn 0 0 100 100 re f");
  make_pages({"<< /Contents " + r(c) + " /Resources << /Pattern << /P0 " + r(tile) + " >> >> >>"});
  walk(kGray);
  // Painting with a coloured pattern names no colour components, so the page's own stream stays as
  // it was and the change happens in the tile.
  EXPECT_EQ(data(c), "/Pattern cs /P0 scn 0 0 100 100 re f");
  EXPECT_EQ(data(tile), "/T0 cs " + convert_text(pdf("[/ICCBased " + r(icc) + "]"), "0.1 0.2 0.3") +
                            "g 0 0 5 5 re f");
  EXPECT_EQ(text_at(tile, {"Resources", "ColorSpace", "DefaultGray"}), gray_target_ref());
}

TEST_F(DocumentColors, PatternWithoutPatternTypeIsTypecheck) {
  const int32_t tile = content("1 0 0 rg", "<< /PaintType 1 >>");
  // The content never paints with P0, so the error has to come from visiting the pattern in the
  // resources.
  const int32_t c = content("0 0 1 rg");
  make_pages({"<< /Contents " + r(c) + " /Resources << /Pattern << /P0 " + r(tile) + " >> >> >>"});
  // Caught by hand so that the error code can be checked as well as the type; 9 is TYPECHECK. A
  // walk that ends without an exception is reported as a failure.
  try {
    walk(kGray);
    ADD_FAILURE() << "no TYPECHECK";
  } catch (const VarnelError& e) {
    EXPECT_EQ(e.code, 9);
  }
}

TEST_F(DocumentColors, FormsDrawnFromTheirOwnContentAreConvertedOnce) {
  const int32_t form =
      add_stream("<< /Subtype /Form /BBox [0 0 10 10] >>", "1 0 0 rg /Me Do 0 0 10 10 re f");
  Value f = object(form);
  // The resources are added afterwards because the form refers to itself, and its object number is
  // known only once it has been created.
  dict_put(f, N_Resources, pdf("<< /XObject << /Me " + r(form) + " >> >>"));
  const int32_t c = content("/Fm0 Do /Fm0 Do");
  make_pages({"<< /Contents " + r(c) + " /Resources << /XObject << /Fm0 " + r(form) + " >> >> >>"});
  walk(kGray);
  EXPECT_EQ(data(form), gray_of("1 0 0") + "g /Me Do 0 0 10 10 re f");
  // Scopes entered for the page and the form must all have been left again, also where the form's
  // drawing of itself was cut off.
  EXPECT_EQ(doc().scope_depth, 0);
}

TEST_F(DocumentColors, FormsNestNoDeeperThanTheInterpreterRunsThem) {
  // 600 forms, each drawing the next.
  constexpr int kForms = 600;
  std::vector<int32_t> forms(kForms);
  for (int i = 0; i < kForms; ++i)
    forms[size_t(i)] = add_stream("<< /Subtype /Form /BBox [0 0 10 10] >>", "1 0 0 rg /Next Do");
  // The links are set in a second pass, since a form needs the number of the one after it. The
  // last form gets no resources, so its /Next names nothing.
  for (int i = 0; i + 1 < kForms; ++i) {
    Value f = object(forms[size_t(i)]);
    dict_put(f, N_Resources, pdf("<< /XObject << /Next " + r(forms[size_t(i) + 1]) + " >> >>"));
  }
  const int32_t c = content("/Next Do");
  make_pages(
      {"<< /Contents " + r(c) + " /Resources << /XObject << /Next " + r(forms[0]) + " >> >> >>"});
  walk(kGray);
  // The page is depth 1, so forms 1 to 499 (indices 0 to 498) run.
  const std::string converted = gray_of("1 0 0") + "g /Next Do";
  EXPECT_EQ(data(forms[0]), converted);
  EXPECT_EQ(data(forms[498]), converted);
  // Index i runs at depth i + 2, so index 498 is at depth 500 and index 499 would be at 501. Past
  // the limit the walk leaves forms as written and returns without an error.
  EXPECT_EQ(data(forms[499]), "1 0 0 rg /Next Do");
  EXPECT_EQ(doc().scope_depth, 0);
}

TEST_F(DocumentColors, AFormDoesNotChangeTheColourSpaceOfTheContentThatDrawsIt) {
  const int32_t icc = add_profile(kAdobeRgbIcc, 3);
  // The form switches to DeviceGray. If that leaked into the page, the three operands of the sc
  // after Do would be read in a space with one component instead of in CS0.
  const int32_t form = add_stream("<< /Subtype /Form /BBox [0 0 10 10] >>", "0.5 g");
  const int32_t c = content("/CS0 cs /Fm0 Do 0.1 0.2 0.3 sc");
  make_pages({"<< /Contents " + r(c) + " /Resources << /XObject << /Fm0 " + r(form) +
              " >> /ColorSpace << /CS0 [/ICCBased " + r(icc) + "] >> >> >>"});
  walk(kGray);
  EXPECT_EQ(data(c), "/CS0 cs /Fm0 Do " +
                         convert_text(pdf("[/ICCBased " + r(icc) + "]"), "0.1 0.2 0.3") + "g");
}

TEST_F(DocumentColors, AppearanceStatesAndEntriesThatNameNothing) {
  const int32_t on = content("1 0 0 rg"), off = content("0 1 0 rg"), down = content("0 0 1 rg");
  // N holds a dictionary of states while D is a stream directly, and both shapes have to be
  // converted. R refers to an object that does not exist and must be passed over without stopping
  // the walk.
  make_pages({"<< /Annots [<< /Subtype /Widget /AP << /N << /On " + r(on) + " /Off " + r(off) +
              " >> /D " + r(down) + " /R /@999 >> /IC [0.2 0.4 0.6] >>] >>"});
  walk(kGray);
  EXPECT_EQ(data(on), gray_of("1 0 0") + "g");
  EXPECT_EQ(data(off), gray_of("0 1 0") + "g");
  EXPECT_EQ(data(down), gray_of("0 0 1") + "g");
  // The grey is 0.3 * 0.2 + 0.59 * 0.4 + 0.11 * 0.6 = 0.06 + 0.236 + 0.066 = 0.362, repeated so
  // that the array still has three components.
  EXPECT_EQ(text_at(tree + 1, {"Annots", "0", "IC"}), "[0.362 0.362 0.362]");
}

// A document with something of every kind the walk converts, walked twice.
class SecondWalk : public DocumentColors {
protected:
  void run(Target to) {
    const int32_t icc = add_profile(kAdobeRgbIcc, 3);
    const int32_t glyph = content("1000 0 d0 1 0 0 rg 0 0 10 10 re f");
    const int32_t font =
        add("<< /Type /Font /Subtype /Type3 /CharProcs << /a " + r(glyph) + " >> >>");
    const int32_t tile =
        add_stream("<< /PatternType 1 /PaintType 1 /Resources << >> >>", "0 0 1 rg 0 0 5 5 re f");
    const int32_t form = add_stream("<< /Subtype /Form /BBox [0 0 10 10] >>", "0.2 0.3 0.4 RG");
    const int32_t ap = content("0 1 0 rg 0 0 5 5 re f");
    // The uncoloured pattern's base becomes the target with its components: a second walk
    // reads them in it and has nothing to convert.
    const std::string uncoloured = "/CS1 cs 1 0 0 /P1 scn ";
    // Mixes colours to convert with ones that are grey or black already, and ends on two operands
    // without an operator. The page lists the stream twice, so repeated content is covered too.
    const int32_t c = content("/CS0 cs 0.1 0.2 0.3 sc " + uncoloured +
                              "/Pattern cs /P0 scn 0.5 g 0 0 0 1 k 1 0 0 RG /Fm0 Do BT /F1 12 Tf "
                              "(a) Tj ET 0.1 0.2 0.3 rg 5 6");
    make_pages({"<< /Contents [" + r(c) + " " + r(c) +
                "] /Resources << /ColorSpace << /CS0 [/ICCBased " + r(icc) +
                "] /CS1 [/Pattern /DeviceRGB] >> /Pattern << /P0 " + r(tile) +
                " /P1 << /PatternType 1 /PaintType 2 >> >> /XObject << /Fm0 " + r(form) +
                " >> /Font << /F1 " + r(font) +
                " >> >> /Annots [<< /C [0 0 0 1] /IC [1 0.5 0] /AP << /N " + r(ap) + " >> >>] >>"});
    walk(to);
    // Taken after the first walk, so the range includes objects which that walk added, such as the
    // CalGray space.
    const int32_t last = doc().next_object_number - 1;
    const auto first = snapshot(last);
    // Without this check a walk that converts nothing would pass, since two idle walks leave equal
    // snapshots.
    EXPECT_NE(first.at(c).find(to == kGray ? " g " : " k "), std::string::npos) << first.at(c);
    walk_again();
    // The second walk must not add objects either, such as another CalGray space or a new resource
    // dictionary. The snapshots below cover only numbers up to the first walk's last, so they
    // would miss those.
    EXPECT_EQ(doc().next_object_number - 1, last);
    const auto second = snapshot(last);
    for (int32_t i = 1; i <= last; ++i)
      EXPECT_EQ(second.at(i), first.at(i)) << "object " << i;
  }

  // Every object's text and, for streams, data.
  std::map<int32_t, std::string> snapshot(int32_t last) {
    std::map<int32_t, std::string> out;
    // Object number 0 is never a usable object in a PDF, so counting starts at 1.
    for (int32_t i = 1; i <= last; ++i) {
      Value v = object(i);
      std::string text = text_of(v);
      // Profiles are not touched; their bytes would only make a failure unreadable.
      if (value_is_stream(v) && dict_get(v, N_N).type() == PDF_NULL)
        text += "\nstream\n" + stream_data(v);
      // Stored for all numbers in the range, including those that read as null, so the lookups in
      // the comparison cannot miss.
      out[i] = text;
    }
    return out;
  }
};

// The two targets are separate tests because the fixture is built anew for each one, and the
// second target thus starts from an unconverted document.
TEST_F(SecondWalk, GreyChangesNothing) { run(kGray); }
TEST_F(SecondWalk, CmykChangesNothing) { run(kCmyk); }

} // namespace
