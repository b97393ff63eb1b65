/*
 * Builds a page tree from dictionary texts and runs the whole-document colour conversion over it.
 * make_pages has to come first, as it sets the catalog and page count; walk then chooses options
 * and host profile for the target, and walk_again repeats the conversion with them unchanged.
 */
#include "support/colour_walk_fixture.h"

#include "core/dict.h"
#include "core/document.h"
#include "core/targets.h"
#include "image/color_convert.h"
#include "support/fixture_writer.h"

using namespace varnel;

namespace colourtest {

std::vector<int32_t> WalkDoc::make_pages(const std::vector<std::string>& pages,
                                         const std::string& tree_entries) {
  // The node is stored without /Kids first, because the pages need its number for /Parent.
  tree = add("<< /Type /Pages " + tree_entries + " >>");
  const std::string parent = "/@" + std::to_string(tree);
  std::vector<int32_t> numbers;
  std::string kids;
  for (std::string text : pages) {
    for (size_t at; (at = text.find("%P")) != std::string::npos;)
      text.replace(at, 2, parent);
    const size_t open = text.find("<<");
    text.insert(open + 2, " /Type /Page /Parent " + parent + " ");
    numbers.push_back(add(text));
    kids += " /@" + std::to_string(numbers.back());
  }
  Value node = object(tree);
  // node is never stored back, so this relies on it sharing its dictionary with the stored object.
  dict_put(node, N_Kids, pdf("[" + kids + "]"));
  dict_put(node, N_Count, int_value(int64_t(pages.size())));
  const int32_t root = add("<< /Type /Catalog /Pages " + parent + " >>");
  assign_value(doc().catalog, object(root));
  doc().page_count = int32_t(pages.size());
  return numbers;
}

void WalkDoc::walk(Target to) {
  VARNEL_OPTIONS& o = doc().options;
  if (to == kCmyk) {
    // A PDF/X-1a conversion whose output intent holds default_cmyk.icc.
    target(0x12);
    o.convert_to_gray = 0;
    // Added on the first CMYK walk and reused by later ones, so repeated walks don't add profile
    // objects.
    if (!cmyk_profile) cmyk_profile = add_profile(kCmykIcc, 4);
    assign_value(doc().color.intent_profile, ref(cmyk_profile));
  } else {
    o.convert_to_gray = 1;
  }
  host_cmyk(to == kGray ? "" : kCmykIcc);
  convert_document_colors(doc());
}

void WalkDoc::walk_again() { convert_document_colors(doc()); }

std::string WalkDoc::text_of(const PDFVALUE& v) { return vtest::fixture_value_text(v); }

} // namespace colourtest
