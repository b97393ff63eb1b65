// The writer's pieces on documents made in code: filter splitting and decoding, padding, and
// the refusal of cross-reference rows that name no object.
#include <gtest/gtest.h>

#include "core/dict.h"
#include "core/errors.h"
#include "core/memstream.h"
#include "core/stream_open.h"
#include "support/support.h"
#include "writer/plain_writer.h"
#include "writer/prepasses.h"
#include "writer/serialise.h"
#include "writer/xref_write.h"
#include "writer_test_doc.h"

namespace {

using namespace varnel;
using wtest::array_of;
using wtest::dict_of;
using wtest::name_of;
using wtest::serialise;
using wtest::stream_of;

// Drains the stream through open_stream until getc returns a negative value. The flags argument is
// 0, and a stream still marked /DCTDecode gives back its 200 plain bytes in the test below, so
// image filters are not run here.
std::string stream_bytes(PDFVALUE& stream) {
  Value copy(stream);
  FilterPtr<> in(open_stream(copy, 0));
  std::string out;
  for (int c; (c = in->getc()) >= 0;)
    out.push_back(char(c));
  return out;
}

// Each case wraps the same LZW data in a different filter chain, decodes it in place and checks
// the dictionary as written. /DecodeParms runs parallel to /Filter, so a dropped filter must take
// its own parameter entry with it.
TEST(WriterParts, DecodingKeepsTheImageFiltersAndTheirParameters) {
  const std::string data(200, 'A');
  const std::string lzw = vtest::postscript_encode("/LZWEncode", data);
  ASSERT_FALSE(lzw.empty());
  struct Case {
    const char* name;
    Value filter, parms;
    const char* dict; // the dictionary written after decoding (data length aside)
  };
  // Fills the /DecodeParms places of filters without parameters. The integers 1 and 2 in the last
  // case are mere markers: [null 1 2] must come out as [1 2], showing that the entry removed was
  // the one for LZW.
  Value null;
  Case cases[] = {
      {"LZW alone becomes Flate", name_of("LZWDecode"), dict_of({{"Predictor", int_value(1)}}),
       "/Filter/FlateDecode"},
      {"LZW under DCT", array_of({name_of("LZWDecode"), name_of("DCTDecode")}),
       array_of({null, null}), "/Filter/DCTDecode"},
      {"LZW under two image filters",
       array_of({name_of("LZWDecode"), name_of("DCTDecode"), name_of("JPXDecode")}),
       array_of({null, int_value(1), int_value(2)}),
       "/Filter[/DCTDecode/JPXDecode]/DecodeParms[1 2]"},
  };
  for (Case& c : cases) {
    wtest::TestDoc t(2);
    Value s = stream_of({{"Filter", c.filter}, {"DecodeParms", c.parms}}, lzw);
    decode_stream_filters(t.doc(), s);
    std::string written = serialise(t.doc(), s);
    EXPECT_NE(written.find(c.dict), std::string::npos) << c.name << ": " << written;
    EXPECT_EQ(written.find("LZW"), std::string::npos) << c.name;
    // The Flate case is left out because its data is compressed again and no longer equals the
    // plain bytes.
    if (std::string(c.dict) != "/Filter/FlateDecode") {
      EXPECT_EQ(stream_bytes(s), data) << c.name;
      EXPECT_EQ(written.find("DecodeParms[null"), std::string::npos) << c.name;
    }
  }
}

// The 13-byte path stays without a /Filter, as Flate's own framing and the added dictionary entry
// would outweigh any gain; 500 equal bytes shrink far more than that costs.
TEST(WriterParts, UnfilteredStreamsAreCompressedOnlyWhenThatPays) {
  wtest::TestDoc t(2);
  Value small = stream_of({}, "0 0 m 1 1 l S");
  decode_stream_filters(t.doc(), small);
  EXPECT_EQ(serialise(t.doc(), small).find("Filter"), std::string::npos);
  Value big = stream_of({}, std::string(500, 'x'));
  decode_stream_filters(t.doc(), big);
  EXPECT_NE(serialise(t.doc(), big).find("/Filter/FlateDecode"), std::string::npos);
}

// The image filters are returned and the general ones stay in the stream's dictionary. A single
// returned filter is a bare name, while the one left behind keeps its array; when none is left,
// /Filter goes altogether.
TEST(WriterParts, SplitFiltersLeavesGeneralOnes) {
  wtest::TestDoc t(2);
  Value s = stream_of({{"Filter", array_of({name_of("FlateDecode"), name_of("DCTDecode")})}}, "");
  Value rest = split_stream_filters(s);
  EXPECT_EQ(serialise(t.doc(), rest), "/DCTDecode");
  EXPECT_NE(serialise(t.doc(), s).find("/Filter[/FlateDecode]"), std::string::npos);
  Value image = stream_of({{"Filter", name_of("CCITTFaxDecode")}}, "");
  EXPECT_EQ(serialise(t.doc(), split_stream_filters(image)), "/CCITTFaxDecode");
  EXPECT_EQ(serialise(t.doc(), image).find("Filter"), std::string::npos);
}

// Padding ends exactly at the target, with a newline as its last byte: from 90 come nine spaces
// and the newline, from 99 the newline alone, and from 100 or beyond nothing.
TEST(WriterParts, PadWithSpaces) {
  for (int start : {90, 99, 100, 120}) {
    PDFOSTREAM out;
    std::string head(size_t(start), 'h');
    out.write(head.data(), unsigned(head.size()));
    pad_with_spaces(out, 100);
    std::string got(reinterpret_cast<const char*>(out.data()) + start, out.size() - start);
    std::string want = start >= 100 ? "" : std::string(size_t(99 - start), ' ') + "\n";
    EXPECT_EQ(got, want) << start;
  }
}

// A row or table entry that would name nothing is an error, never a -1 or a zero offset.
TEST(WriterParts, CrossReferenceRowsWithoutAnObjectAreRefused) {
  // 0 tries the cross-reference stream, 1 the classic table.
  for (int which : {0, 1}) {
    wtest::TestDoc t(3);
    PDFDOC& d = t.doc();
    d.root = t.ref(1);
    t.set(1, dict_of({{"Type", name_of("Catalog")}}));
    t.set(2, array_of({int_value(1)}));
    new_dict_value(d.xref->trailer, 2);
    auto* out = new PDFOSTREAM;
    d.output = out;
    for (int i = 0; i < 3; ++i)
      *dynarray_at_ptr(d.writer.slots, i) = &t.entry(i);
    d.writer.slot_count = 3;
    t.entry(1).offset = 20;
    if (which == 0) {
      // A negative offset marks an object held in an object stream. This one is -19712 + 3 =
      // -19709, and container 77 is not among the three slots filled above.
      t.entry(2).offset = -(int64_t(77) * 256) + 3; // held in an object stream that is not there
      XREFENTRY x{};
      try {
        write_xref_stream(d, x, 0, 3, 100, 0);
        ADD_FAILURE() << "row accepted";
      } catch (const VarnelError& e) {
        EXPECT_EQ(e.code, UNDEFINEDRESULT);
      }
      // The entry is a plain local, so whatever value it was given before the throw must be
      // released by hand.
      release_value(x.value);
    } else {
      t.entry(2).offset = 0; // never written
      try {
        write_xref_table(d);
        ADD_FAILURE() << "entry accepted";
      } catch (const VarnelError& e) {
        EXPECT_EQ(e.code, UNDEFINEDRESULT);
      }
    }
    // Detached first, so that the document never holds a pointer to a released filter.
    FILTER* f = d.output;
    d.output = nullptr;
    filter_release(&f);
  }
}

} // namespace
