#include "image/inline_colors.h"

#include <new>

#include "api/options.h"
#include "content/color_ops.h"
#include "content/inline_image.h"
#include "content/resources.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/opstack.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/value_access.h"
#include "image/image_decoder.h"
#include "image/inline_pass.h"
#include "image/row_pipeline.h"

namespace varnel {

namespace {

// Converted data of one inline image beyond this many bytes: the image stays as written (an
// inline image is a small picture; a larger one would only inflate the content stream).
constexpr int64_t kMaxConvertedInlineBytes = int64_t{1} << 28;
// Decoded bytes past the last row read off before the chain is closed.
constexpr int64_t kMaxTrailingBytes = int64_t{1} << 20;

int32_t family_of(const PDFVALUE& space) {
  Value cs(space);
  resolve_ref(cs);
  if (cs.type() == PDF_ARRAY) cs = array_get(cs, 0);
  return name_id(cs);
}

// The image's colour space: abbreviations in full, any other name looked up in the current
// resources.
Value image_colorspace(PDFDOC& doc, const PDFVALUE& dict) {
  Value cs = dict_get(dict, N_ColorSpace);
  resolve_ref(cs);
  if (cs.type() != PDF_NAME) return cs;
  switch (name_id(cs)) {
  case N_G:
    return builtin_name_value(N_DeviceGray);
  case N_RGB:
    return builtin_name_value(N_DeviceRGB);
  case N_CMYK:
    return builtin_name_value(N_DeviceCMYK);
  default:
    break;
  }
  if (colorspace_components(cs) > 0) return cs;
  OpstackGuard guard;
  opstack_push(cs);
  lookup_resource(doc, N_ColorSpace);
  Value found;
  opstack_pop_into(found.get());
  resolve_ref(found);
  return found;
}

// The number of filters the dictionary names (0 without /Filter).
int32_t filter_count(const PDFVALUE& dict) {
  Value filter = dict_get(dict, N_Filter);
  resolve_ref(filter);
  if (filter.type() == PDF_NULL) return 0;
  return filter.type() == PDF_ARRAY ? value_length(filter) : 1;
}

// The decoders of the image's filters over its data: general decoders, then the image decoder
// of the last filter when it is an image filter. Null when some filter has no decoder here (an
// unknown name, an image filter that is not last). The chain's bottom is pass.
FILTER* open_decoders(FILTER* pass, const PDFVALUE& dict, int32_t filters) {
  FILTER* top = pass;
  try {
    Value copy(dict);
    const int32_t general = build_filter_chain(&top, copy);
    if (general < filters) {
      FILTER* below = top;
      if (general != filters - 1 ||
          stack_image_decoder(&top, dict_get(dict, N_Filter), dict_get(dict, N_DecodeParms)) !=
              kImageDecoderStacked ||
          top == below) {
        release_inline_chain(top, pass);
        return nullptr;
      }
    }
  } catch (...) {
    release_inline_chain(top, pass);
    throw;
  }
  return top;
}

// What one inline image becomes: its plan and whether it is converted at all.
struct INLINEPLAN {
  ROWPLAN rows{};
  Value space;
  bool convert = false;
};

INLINEPLAN plan_inline_image(PDFDOC& doc, const PDFVALUE& dict) {
  INLINEPLAN p;
  int32_t width, height, bpc;
  if (!value_as_int(dict_get(dict, N_Width), width) ||
      !value_as_int(dict_get(dict, N_Height), height))
    throw_typecheck();
  if (!value_as_int(dict_get(dict, N_BitsPerComponent), bpc)) bpc = 1;
  Value mask = dict_get(dict, N_ImageMask);
  resolve_ref(mask);
  if (values_equal(mask, bool_value(true))) return p;
  p.space = image_colorspace(doc, dict);
  const int32_t comps = colorspace_components(p.space);
  if (comps != 3 && comps != 4) return p;
  const VARNEL_OPTIONS& o = doc.options;
  int32_t target;
  if (o.images_to_cmyk) {
    // A CMYK conversion: only a CMYK space is CMYK already (four DeviceN colorants are not).
    if (comps == 4 && !is_cmyk_space(p.space)) return p;
    target = 4;
  } else if (o.images_to_gray) {
    target = 1;
  } else {
    return p;
  }
  // Rows past the budget are not even sized (the count could overflow).
  if (width <= 0 || height <= 0 || int64_t(width) * comps * 2 > kMaxConvertedInlineBytes) return p;
  if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) return p;
  const int32_t family = family_of(p.space);
  p.rows = ROWPLAN{width, height, comps, bpc, width, height, target, 8, 0, family != N_Lab, family};
  if (row_pipeline_bytes(p.rows) > kMaxPipelineBytes) return p;
  if (int64_t(width) * target * height > kMaxConvertedInlineBytes) return p;
  p.convert = true;
  return p;
}

// The image's rows through the pipeline into staged, after the new head. False when the rows
// cannot all be made: no transform, no decoder, data that fails or ends early.
bool convert_rows(PDFDOC& doc, const PDFVALUE& dict, INLINEPLAN& p, FILTER& in,
                  PDFOSTREAM& staged) {
  IMAGEWORK work;
  struct Release {
    IMAGEWORK& w;
    ~Release() { imagework_release(w); }
  } release{work};
  // The pipeline reads the colour space and Decode from this dictionary.
  Value image;
  new_dict_value(image, 2);
  dict_put(image, N_ColorSpace, p.space);
  Value decode = dict_get(dict, N_Decode);
  if (decode.type() != PDF_NULL) dict_put(image, N_Decode, decode);
  if (!build_row_pipeline(doc, work, image, p.rows)) return false;
  if (p.rows.fold_decode) add_decode_mapping(work);
  staged.printf("BI/W %d/H %d/CS/%s/BPC 8 ID ", p.rows.width, p.rows.height,
                p.rows.target_components == 4 ? "CMYK" : "G");
  const int32_t filters = filter_count(dict);
  if (filters == 0) return run_row_pipeline(work, in, staged) == p.rows.height;
  // The pass hands the decoders one byte at a time, so they stop inside the image's data.
  InlinePass pass(&in);
  FILTER* top = open_decoders(&pass, dict, filters);
  if (!top) return false;
  bool whole;
  try {
    whole = run_row_pipeline(work, *top, staged) == p.rows.height;
    // What the decoders hold past the rows (an end-of-data mark, padding) is read too, so that
    // only the text after the data is copied behind the new rows.
    if (whole) skip_bytes(top, kMaxTrailingBytes);
  } catch (...) {
    release_inline_chain(top, &pass);
    throw;
  }
  release_inline_chain(top, &pass);
  pass.close();
  return whole;
}

} // namespace

bool convert_inline_image(PDFDOC& doc, const PDFVALUE& dict, FILTER& in, FILTER& out) {
  INLINEPLAN p = plan_inline_image(doc, dict);
  const int64_t start = in.tell();
  if (p.convert) {
    PDFOSTREAM staged;
    bool done = false;
    try {
      done = convert_rows(doc, dict, p, in, staged);
    } catch (const VarnelError&) {
    } catch (const std::bad_alloc&) {
    }
    if (done) {
      out.write(staged.data(), unsigned(staged.size()));
      return true;
    }
    // Left as written: the data is read again the way the checks read it, from its start.
    in.seek(start);
  }
  // Unfiltered data longer than the text would take the rest of the stream with it: the EI
  // that follows is then searched from the data's start.
  if (filter_count(dict) == 0) {
    const int64_t size = inline_image_length(doc, dict);
    if (size > in.length() - start) return false;
  }
  try {
    skip_inline_image_data(doc, dict, &in);
  } catch (const VarnelError&) {
    in.seek(start);
  }
  return false;
}

} // namespace varnel
