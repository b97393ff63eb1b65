// The whole-document grey conversion over hostile content: the input is the content of a page,
// of a form it draws (which draws itself), of a tiling pattern, of a Type 3 glyph and of an
// annotation's appearance, with resources that give the names it may use something to reach.
// The walk runs twice, as the linearised conformance path runs it.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/dict.h"
#include "core/document.h"
#include "core/names.h"
#include "fuzz_support.h"
#include "image/color_convert.h"

using namespace varnel;

namespace {

const char kResources[] =
    "<< /ColorSpace << /CS0 [/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [1.8 2.2 1] "
    "/Matrix [0.4124 0.2126 0.0193 0.3576 0.7152 0.1192 0.1805 0.0722 0.9505] >>] "
    "/CS1 [/Pattern /DeviceRGB] /CS2 [/Lab << /WhitePoint [0.9642 1 0.8249] >>] "
    "/CS3 /DeviceRGB /CS4 [/Indexed /DeviceRGB 1 <000000FFFFFF>] "
    "/CS5 [/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 2.2 >>] >> "
    "/ExtGState << /GS0 << /Type /ExtGState /LW 2 /OP true /OPM 1 >> >> "
    "/Pattern << /P1 << /PatternType 1 /PaintType 2 >> >> "
    "/Shading << /Sh0 << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 1] "
    "/Function << /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 1 >> >> >> >>";

Value stream_of(PDFDOC& doc, const char* dict, const uint8_t* data, size_t size) {
  return fuzzing::memory_stream(doc, dict, data, size);
}

void put(PDFVALUE& dict, const char* category, const char* key, const PDFVALUE& value) {
  Value group = dict_get(dict, intern_name(category));
  if (group.type() != PDF_DICT) {
    new_dict_value(group.get(), 2);
    dict_put(dict, intern_name(category), group);
  }
  dict_put(group, intern_name(key), value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<PDFDOC, DocumentDeleter> holder(document_create());
  PDFDOC& doc = *holder;
  const int32_t depth = opp;
  Value form;
  try {
    Value resources = fuzzing::parse_value(doc, kResources);
    form = stream_of(doc, "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>", data, size);
    dict_put(form, N_Resources, resources);
    put(resources, "XObject", "Fm0", form);
    Value tile = stream_of(doc,
                           "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 4 4] "
                           "/XStep 4 /YStep 4 /Resources << >> >>",
                           data, size);
    put(resources, "Pattern", "P0", tile);
    Value glyph = stream_of(doc, "<< >>", data, size);
    Value font = fuzzing::parse_value(
        doc, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] "
             "/Resources << >> >>");
    put(font, "CharProcs", "a", glyph);
    put(resources, "Font", "F1", font);
    Value appearance = stream_of(doc, "<< >>", data, size);
    Value annotation = fuzzing::parse_value(doc, "<< /Subtype /Square /C [1 0 0 0] /IC [0 1 0] >>");
    put(annotation, "AP", "N", appearance);
    Value annots;
    new_array_value(annots.get(), 1);
    array_put(annots, 0, annotation);

    Value page = fuzzing::parse_value(doc, "<< /Type /Page >>");
    dict_put(page, N_Contents, stream_of(doc, "<< >>", data, size));
    dict_put(page, N_Resources, resources);
    dict_put(page, N_Annots, annots);
    Value kids;
    new_array_value(kids.get(), 1);
    array_put(kids, 0, page);
    Value tree = fuzzing::parse_value(doc, "<< /Type /Pages /Count 1 >>");
    dict_put(tree, N_Kids, kids);
    Value catalog = fuzzing::parse_value(doc, "<< /Type /Catalog >>");
    dict_put(catalog, N_Pages, tree);
    assign_value(doc.catalog, catalog);
    doc.page_count = 1;
    doc.options.convert_to_gray = 1;
    convert_document_colors(doc);
    convert_document_colors(doc);
  } catch (const VarnelError&) {
  }
  opstack_pop_to(depth);
  // The form names itself through the resources it holds: the loop is cut so that it is freed.
  if (form.type() == PDF_DICT) dict_remove(form, N_Resources);
  return 0;
}
