#include "api/image_page.h"

#include <cmath>

#include "api/file_contents.h"
#include "api/image_readers.h"
#include "api/new_document.h"
#include "core/builtin_names.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/memstream.h"
#include "core/object_load.h"
#include "core/opstack.h"
#include "core/page_list.h"
#include "core/parser.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/streamrec.h"
#include "core/value_access.h"
#include "writer/serialise.h"

namespace varnel {

namespace {

// Resources of an image page; the 0 becomes the image's reference.
constexpr char kImagePageResources[] =
    "<</XObject<</Img 0>>/ProcSet[/PDF/Text/ImageB/ImageC/ImageI]>>";

// The catalog's page tree root as read (a reference, normally). A catalog without a usable
// one gets a new, empty root object, so that the page has a tree to go into.
Value page_tree_root(PDFDOC& doc) {
  Value pages = dict_get(doc.catalog, N_Pages);
  if (pages.type() == PDF_REF && resolved_type(pages) == PDF_DICT) return pages;
  if (pages.type() == PDF_DICT || pages.type() == PDF_NULL || pages.type() == PDF_REF) {
    // A direct root is made an object of its own (a page's /Parent must refer to it); a null
    // or dangling one is replaced by an empty root.
    if (pages.type() != PDF_DICT) {
      new_dict_value(pages, 3);
      dict_put(pages, N_Type, builtin_name_value(N_Pages));
      dict_put(pages, N_Count, int_value(0));
    }
    Value ref = new_indirect_object(doc, pages);
    dict_put(doc.catalog, N_Pages, ref);
    return ref;
  }
  throw_typecheck();
}

// The image stream over the file's bytes: << /Subtype /Image /Length n >>.
Value image_stream_of(PDFOSTREAM* data) {
  FilterPtr<PDFOSTREAM> hold(data);
  Value image;
  new_dict_value(image, 8);
  put_name(image, N_Subtype, N_Image);
  set_stream_memory_data(image, hold.release());
  return image;
}

// The page extent in points of pixels at dpi, cut down to eight fraction digits: drawn at its
// own resolution the page is never a pixel larger than the image.
double page_extent(int32_t pixels, double dpi) {
  if (!(dpi >= 1)) dpi = kDefaultImageDpi;
  return std::floor(double(pixels) * 72.0 / dpi * 1e8) / 1e8;
}

} // namespace

Value make_image_page(PDFDOC& doc, double width, double height, const PDFVALUE& image) {
  Value pages = page_tree_root(doc);
  // The tree is checked before anything is made, and changed only once the page exists.
  Value count = dict_get(pages, N_Count);
  resolve_ref(count);
  if (count.type() != PDF_INTEGER && count.type() != PDF_REAL) throw_typecheck();
  const int64_t new_count = int64_t(value_to_int(count)) + 1;
  Value old_kids = dict_get(pages, N_Kids);
  resolve_ref(old_kids);
  int32_t n = 0;
  if (old_kids.type() == PDF_ARRAY)
    n = old_kids->u.array->length;
  else if (old_kids.type() != PDF_NULL && old_kids.type() != PDF_MISSING)
    n = 1;
  if (n == 0x7FFFFFFF) throw_limitcheck();

  int32_t page_num = 0;
  XREFENTRY* page_entry = new_object_number(doc, page_num);
  Value page_ref = Value::adopt(ref_value(page_num, 0, &doc));

  // Content: the image over the whole page.
  auto* text = new PDFOSTREAM();
  {
    FilterPtr<PDFOSTREAM> hold(text);
    text->printf("q ");
    write_real(width, *text);
    text->printf(" 0 0 ");
    write_real(height, *text);
    text->printf(" 0 0 cm/Img Do Q");
    hold.release();
  }
  Value content;
  flate_compress_stream(content, text, 0);
  Value content_ref = new_indirect_object(doc, content);

  Value page;
  new_dict_value(page, 6);
  dict_put(page, N_Type, builtin_name_value(N_Page));
  dict_put(page, N_Parent, pages);
  Value box;
  PDFARRAY* b = new_array_value(box, 4);
  b->elems[0] = int_value(0);
  b->elems[1] = int_value(0);
  b->elems[2] = real_value(width);
  b->elems[3] = real_value(height);
  dict_put(page, N_MediaBox, box);
  Value resources = parse_text_value(doc, kImagePageResources);
  dict_put(page, N_Resources, resources);
  dict_put(page, N_Contents, content_ref);
  Value xobjects = dict_get(resources, N_XObject);
  dict_put(xobjects, intern_name("Img"), image);
  assign_value(page_entry->value, page);

  // New /Kids: the old kids followed by the page.
  Value kids;
  PDFARRAY* k = new_array_value(kids, n + 1);
  if (old_kids.type() == PDF_ARRAY)
    for (int32_t i = 0; i < n; ++i)
      assign_value(k->elems[i], old_kids->u.array->elems[i]);
  else if (n == 1)
    assign_value(k->elems[0], old_kids);
  assign_value(k->elems[n], page_ref);
  dict_put(pages, N_Kids, kids);
  dict_put(pages, N_Count, int_value(new_count));
  forget_page_list(doc);
  return page_ref;
}

void add_image_page(PDFDOC& doc, const char* path) {
  PDFOSTREAM* data = read_file_contents(doc, path);
  if (!data) return;
  Value image = image_stream_of(data);
  IMAGEINFO info{};
  int code = read_image_file(doc, image, info);
  if (code != 0) {
    debug_print("!!! Image file not recognised: %s\n", path);
    throw_code(code);
  }
  Value image_ref = new_indirect_object(doc, image);
  make_image_page(doc, page_extent(info.width, info.x_resolution),
                  page_extent(info.height, info.y_resolution), image_ref);
  ++doc.page_count;
}

} // namespace varnel
