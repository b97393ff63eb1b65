// Interprets the input as a page's content stream, with resources that give the names it may
// use something to reach: colour spaces, a graphics state, a font, an image, a form that draws
// the image, a tiling pattern and a shading; then rewrites it as the removal of tags does.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "content/gstate.h"
#include "content/interpreter.h"
#include "core/document.h"
#include "fuzz_support.h"
#include "tagged/page_contents.h"

using namespace varnel;

namespace {
// The /Resources << >> that kForm and kPattern carry is empty, so their content has to stay with
// operators that look nothing up by name.
const char kImage[] = "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace "
                      "/DeviceGray /BitsPerComponent 8 >>";
const char kForm[] = "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << >> >>";
const char kPattern[] = "<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 "
                        "0 4 4] /XStep 4 /YStep 4 /Resources << >> >>";
// The streams the input may name (Im0, Fm0 and P0) are added afterwards, because the object parser
// takes no streams. The six lookup bytes of CS0 are two RGB entries, black for index 0 and white
// for index 1. F2 maps code 65 to /a while its /CharProcs is empty, so showing that code meets a
// glyph with no procedure.
const char kResources[] =
    "<< /ColorSpace << /CS0 [/Indexed /DeviceRGB 1 <000000FFFFFF>] /CS1 /DeviceCMYK "
    "/CS2 [/Separation /Spot /DeviceGray {}] /CS3 [/Pattern /DeviceRGB] >> "
    "/ExtGState << /GS0 << /Type /ExtGState /LW 2 /CA 0.5 /ca 0.5 /BM /Multiply /SMask /None >> >> "
    "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> "
    "/F2 << /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] "
    "/CharProcs << >> /Encoding << /Differences [65 /a] >> /FirstChar 65 /LastChar 65 "
    "/Widths [1] >> >> "
    "/Shading << /Sh0 << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 1] "
    "/Function << /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 1 >> >> >> "
    "/Properties << /P0 << /MCID 0 >> >> >>";

// Files a new stream under resources/category/key. The text in kResources has no /XObject or
// /Pattern, so the first call for each makes the group and the call for Fm0 finds the one made for
// Im0.
void add_resource(PDFDOC& doc, Value& resources, const char* category, const char* key,
                  const char* dict, const char* data) {
  Value group = dict_get(resources, intern_name(category));
  if (group.type() != PDF_DICT) {
    new_dict_value(group.get(), 2);
    // The group is linked in before its entry is added, which relies on both handles referring to
    // one dictionary.
    dict_put(resources, intern_name(category), group);
  }
  Value s =
      fuzzing::memory_stream(doc, dict, reinterpret_cast<const uint8_t*>(data), std::strlen(data));
  dict_put(group, intern_name(key), s);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<PDFDOC, DocumentDeleter> holder(document_create());
  PDFDOC& doc = *holder;
  const int32_t depth = opp;
  {
    // This block ends before the final stack pop, so the values in it are released while the
    // document still exists.
    Value resources = fuzzing::parse_value(doc, kResources);
    add_resource(doc, resources, "XObject", "Im0", kImage, "\x00\x40\x80\xff");
    add_resource(doc, resources, "XObject", "Fm0", kForm, "q 5 0 0 5 0 0 cm 0 g 0 0 1 1 re f Q");
    add_resource(doc, resources, "Pattern", "P0", kPattern, "0 0 2 2 re f");
    // Only an owner for the resources at this point: the interpreter gets its content and
    // resources directly, and the page receives its own entries later for the rewriter.
    Value page;
    new_dict_value(page.get(), 2);
    Value content = fuzzing::memory_stream(doc, "<< >>", data, size);
    assign_value(doc.current_resources, resources);
    assign_value(doc.inherited_resources, resources);
    assign_value(doc.resource_owner, page);
    // Raised by hand around the interpretation and lowered outside the try, so the depth balances
    // even when the content throws.
    ++doc.scope_depth;
    reset_gstate(doc);
    doc.loc.page = 0;
    doc.loc.element = -1;
    doc.loc.element_kind = -1;
    try {
      interpret_content(doc, content);
      drop_stack_leftovers(doc);
    } catch (const VarnelError&) {
    }
    --doc.scope_depth;
    // Runs again at the restored depth, and is the only clean-up when an exception skipped the
    // call inside the try.
    drop_stack_leftovers(doc);
    // The same bytes through the content rewriter, as a page of their own.
    dict_put(page, N_Resources, resources);
    dict_put(page, N_Contents, fuzzing::memory_stream(doc, "<< >>", data, size));
    try {
      // Has a try of its own, so content that the interpreter rejects still reaches the rewriter.
      tag_page_contents(doc, page, nullptr);
    } catch (const VarnelError&) {
    }
  }
  opstack_pop_to(depth);
  return 0;
}
