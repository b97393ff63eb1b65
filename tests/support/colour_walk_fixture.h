// A document built in memory for the whole-document colour conversion: a page tree of pages
// made from PDF text, the walk run under a grey or a PDF/X-1a CMYK target, and the content as
// it stands afterwards.
#pragma once

#include <string>
#include <vector>

#include "support/converter_fixture.h"

namespace colourtest {

class WalkDoc : public ConverterDoc {
public:
  // Targets of the walk.
  enum Target { kGray, kGrayHostCmyk, kCmyk };
  using ColourDoc::target;

  // Page objects from dictionary texts in which "%P" stands for the page tree's node (/Type
  // /Page and /Parent are added); tree_entries go into the tree's node (e.g. inherited
  // /Resources). The catalog and the page count are set. Returns the pages' numbers.
  std::vector<int32_t> make_pages(const std::vector<std::string>& pages,
                                  const std::string& tree_entries = "");
  // A content stream object (Flate-compressed when that pays, as a file would hold it).
  int32_t content(const std::string& data, const std::string& dict = "<< >>") {
    return add_stream(dict, data);
  }
  // Sets the options, targets and host profiles for the target and runs the walk.
  void walk(Target target);
  // Runs the walk again with the options as they stand.
  void walk_again();
  // The decoded data of the object's stream.
  std::string data(int32_t num) { return stream_data(object(num)); }
  // The value's text as the fixture writer writes it.
  std::string text_of(const varnel::PDFVALUE& v);

  int32_t srgb_profile = 0; // a profile stream of sRGB.icc, /N 3
  int32_t cmyk_profile = 0; // a profile stream of default_cmyk.icc, /N 4 (the intent's)
  int32_t tree = 0;         // the page tree's node
};

} // namespace colourtest
