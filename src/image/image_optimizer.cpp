#include "image/image_optimizer.h"

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <new>

#include "api/options.h"
#include "content/color_ops.h"
#include "core/checked.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/flate.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/object_load.h"
#include "core/opstack.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/value_access.h"
#include "image/color_convert.h"
#include "image/color_converter.h"
#include "image/image_codecs.h"
#include "image/image_decoder.h"
#include "image/jpx_codec.h"
#include "image/row_pipeline.h"
#include "pdfa/fix_gate.h"

namespace varnel {

namespace {

// A transformation whose determinant is below 1e-10 draws the image at no size: its inverse
// determinant is 1e10 or more, and nothing is resampled for it.
constexpr double kTinyInverseDeterminant = 1e10;

// The buffer FlateEncode deflates from at a time.
constexpr int kFlateBuffer = 4096;

// Everything decided about one image before its rows are read.
struct IMAGEJOB {
  Value image; // the stream dictionary
  int32_t width = 0, height = 0;
  int32_t components = 1, bits = 1;
  int32_t dict_bits = -1; // /BitsPerComponent as read, -1 when absent
  bool mask = false, indexed = false, lab = false;
  int32_t base_components = 0; // of an Indexed space's base
  int32_t family = -1;
  bool jpx = false;                         // the last filter is /JPXDecode
  bool jpx_fallback = false;                // JPEG 2000 data re-encoded as the target needs
  bool alpha = false;                       // its JPEG 2000 data carries the opacity
  bool alpha_dropped = false;               // ... which the output can keep in no soft mask
  bool rewrite_colorspace = false;          // JPX without /ColorSpace
  const IMAGECODEC* source_codec = nullptr; // the image filter, last in /Filter
  int32_t target_components = 1, target_bits = 1;
  uint32_t compression = kCompressionKeep;
  int32_t quality = 0;
  uint32_t method = kResampleNone;
  int32_t new_width = 0, new_height = 0;
  double resolution = 0; // where the image is drawn after resampling, pixels per inch
  FilterPtr<> chain;     // the decoder chain, once opened
  char reason[160] = {};
};

enum class Plan { kProcess, kNothing, kLeftAlone };

Plan left_alone(IMAGEJOB& job, const char* format, ...) __attribute__((format(printf, 2, 3)));
Plan left_alone(IMAGEJOB& job, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(job.reason, sizeof job.reason, format, args);
  va_end(args);
  return Plan::kLeftAlone;
}

const char* name_text_of(const PDFVALUE& v) {
  return v.type == PDF_NAME ? name_record_text(v.u.name) : "?";
}

// /Width or /Height: an integer, or a real rounded; TYPECHECK for anything else.
int32_t read_size(const PDFVALUE& image, BUILTIN_NAME key) {
  Value v = dict_get(image, key);
  resolve_ref(v);
  if (v.type() != PDF_INTEGER && v.type() != PDF_REAL) throw_typecheck();
  return v.type() == PDF_INTEGER ? clamp_i32(v->u.i) : clamp_real_to_i32(v->u.r);
}

int32_t family_of(const PDFVALUE& colorspace) {
  Value cs(colorspace);
  resolve_ref(cs);
  if (cs.type() == PDF_ARRAY) {
    Value first = array_get(cs, 0);
    resolve_ref(first);
    return first.type() == PDF_NAME ? name_id(first) : -1;
  }
  return cs.type() == PDF_NAME ? name_id(cs) : -1;
}

void read_colorspace(IMAGEJOB& job) {
  Value cs = dict_get(job.image, N_ColorSpace);
  resolve_ref(cs);
  if (cs.type() == PDF_NULL) {
    if (job.jpx) job.rewrite_colorspace = true;
    return;
  }
  job.components = colorspace_components(cs);
  job.family = family_of(cs);
  job.indexed = job.family == N_Indexed || job.family == N_I;
  job.lab = job.family == N_Lab;
  if (job.indexed && cs.type() == PDF_ARRAY) {
    Value base = array_get(cs, 1);
    resolve_ref(base);
    job.base_components = colorspace_components(base);
  }
}

// Step 1: width, height, components and bits per component.
void read_properties(IMAGEJOB& job) {
  job.width = read_size(job.image, N_Width);
  job.height = read_size(job.image, N_Height);
  Value mask = dict_get(job.image, N_ImageMask);
  resolve_ref(mask);
  job.mask = mask.type() == PDF_BOOLEAN && value_bool(mask);
  Value last = last_filter_name(job.image);
  job.jpx = last.type() == PDF_NAME && name_id(last) == N_JPXDecode;
  if (job.mask) return;
  bool jpx_bits = false;
  if (job.jpx && job.width > 0 && job.height > 0) {
    const IMAGECODEC* codec = image_codec_for_filter(last->u.name);
    if (codec && codec->decoder) {
      Value copy(job.image);
      job.chain.reset(open_image_decoder(copy));
      IMAGEINFO info{};
      if (job.chain->image_info(info)) {
        job.components = info.components;
        job.bits = info.bits_per_component < 8 ? info.bits_per_component : 8;
        jpx_bits = true;
      }
    }
  }
  Value bpc = dict_get(job.image, N_BitsPerComponent);
  resolve_ref(bpc);
  int32_t bits;
  if (value_as_int(bpc, bits)) {
    job.dict_bits = bits;
    // The decoder's depth wins for JPEG 2000, whose /BitsPerComponent PDF ignores.
    if (!jpx_bits) job.bits = bits;
  }
  read_colorspace(job);
}

// Step 2: the depth and components the options ask for.
void choose_targets(const PDFDOC& doc, IMAGEJOB& job) {
  const VARNEL_OPTIONS& o = doc.options;
  job.target_components = job.components;
  job.target_bits = job.bits;
  if (o.max_version <= 4 && job.bits == 16) job.target_bits = 8;
  if (o.images_to_bw) {
    job.target_components = 1;
    job.target_bits = 1;
  } else if (o.images_to_gray) {
    job.target_components = 1;
    if (job.target_bits < 8 && job.components > 1) job.target_bits = 8;
  } else if (o.images_to_cmyk && job.components > 1) {
    job.target_components = 4;
    if (job.target_bits < 8) job.target_bits = 8;
  }
}

// Steps 4 and 5: the settings of the image's class, the fallbacks of the target and each
// codec's default quality.
void choose_settings(const PDFDOC& doc, IMAGEJOB& job, const IMAGESETTINGS*& settings) {
  const VARNEL_OPTIONS& o = doc.options;
  // An Indexed image is a colour or grey image by its base space.
  if (job.indexed)
    settings = job.base_components > 1 ? &o.color_images : &o.gray_images;
  else if (job.target_bits == 1)
    settings = &o.bw_images;
  else if (job.target_components == 1)
    settings = &o.gray_images;
  else
    settings = &o.color_images;
  job.compression = settings->compression;
  job.quality = settings->quality;
  job.method = settings->resample_method;
  Value last = last_filter_name(job.image);
  const int32_t last_id = last.type() == PDF_NAME ? name_id(last) : -1;
  const bool keep = job.compression == kCompressionKeep;
  if ((job.compression == kCompressionJPEG2000 || (keep && last_id == N_JPXDecode)) &&
      (doc.targets.pdfa1 || o.max_version <= 4)) {
    job.compression = kCompressionJPEG;
    job.quality = 80;
    job.jpx_fallback = last_id == N_JPXDecode;
  } else if ((job.compression == kCompressionJBIG2 || (keep && last_id == N_JBIG2Decode)) &&
             (o.max_version <= 3 || doc.targets.pdfx1a_or_x3)) {
    job.compression = kCompressionCCITT;
    job.quality = 0;
  }
  const IMAGECODEC* codec = image_codec_for_compression(job.compression);
  if (codec && job.quality == 0) job.quality = codec->default_quality;
}

bool same_samples(const IMAGEJOB& job) {
  return job.target_bits == job.bits && job.target_components == job.components;
}

// Step 7: the new size from where the image is drawn. False when nothing is to be done.
bool choose_size(const IMAGESETTINGS& s, IMAGEJOB& job, double inv) {
  job.new_width = job.width;
  job.new_height = job.height;
  const bool placed = std::isfinite(inv) && std::fabs(inv) < kTinyInverseDeterminant;
  const double area = double(job.width) * double(job.height) * std::fabs(inv);
  bool resample = false;
  if (job.method != kResampleNone && s.resample_dpi > 0 && placed && area > 0) {
    const double r = 72 * std::sqrt(area);
    if (!(s.resample_limit_dpi > r)) {
      auto scaled = [&](int32_t size) {
        const double v = double(int64_t(size) * s.resample_dpi) / r + 0.5;
        const int32_t n = truncate_real_to_i32(v);
        return n < 1 ? 1 : n > size ? size : n;
      };
      const int32_t w = scaled(job.width), h = scaled(job.height);
      if (w < job.width || h < job.height) {
        job.new_width = w;
        job.new_height = h;
        resample = true;
        debug_print(" ---> Resampling to %d x %d, %g dpi\n", w, h,
                    72 * std::sqrt(std::fabs(double(w) * double(h) * inv)));
      }
    }
  }
  if (placed && area > 0)
    job.resolution =
        72 * std::sqrt(std::fabs(double(job.new_width) * double(job.new_height) * inv));
  else
    job.resolution = 72;
  if (!resample) {
    job.method = kResampleNone;
    return job.compression != kCompressionKeep || !same_samples(job);
  }
  // Indices are picked, never averaged.
  if (job.indexed && job.method != kResampleSubsample) job.method = kResampleSubsample;
  return true;
}

bool averages(uint32_t method) { return method == kResampleAverage || method == kResampleBicubic; }

// The codecs take the samples they can code: JPEG and lossy JPEG 2000 8-bit images that are
// not Indexed, lossless JPEG 2000 8-bit images, CCITT fax and JBIG2 1-bit grey; other pairings
// are written with Flate.
void pair_codec(IMAGEJOB& job) {
  switch (job.compression) {
  case kCompressionJPEG:
    if (job.target_bits != 8) {
      job.compression = kCompressionFlate;
    } else if (job.indexed) {
      debug_print("JPEG vs. Indexed\n");
      job.compression = kCompressionFlate;
    }
    break;
  case kCompressionJPEG2000:
    if (job.target_bits != 8 || (job.indexed && job.quality != 100))
      job.compression = kCompressionFlate;
    break;
  case kCompressionCCITT:
  case kCompressionJBIG2:
    if (job.target_bits != 1 || job.target_components != 1) job.compression = kCompressionFlate;
    break;
  default:
    break;
  }
}

// The samples keep their values: same depth and components, nothing averaged and a lossless
// coding (a colour-key /Mask still matches them).
bool keeps_values(const IMAGEJOB& job) {
  if (!same_samples(job) || averages(job.method)) return false;
  switch (job.compression) {
  case kCompressionJPEG:
    return false;
  case kCompressionJPEG2000:
    return job.quality == 100;
  case kCompressionJBIG2:
    return job.quality >= 98;
  default:
    return true;
  }
}

// /Filter: general filters, then at most one image filter whose decoder the library has, last.
Plan check_filters(IMAGEJOB& job) {
  Value filter = dict_get(job.image, N_Filter);
  resolve_ref(filter);
  if (filter.type() == PDF_NULL) return Plan::kProcess;
  const bool array = filter.type() == PDF_ARRAY;
  if (!array && filter.type() != PDF_NAME) return left_alone(job, "/Filter is no name");
  const int32_t n = array ? value_length(filter) : 1;
  for (int32_t i = 0; i < n; ++i) {
    Value name = array ? array_get(filter, i) : Value(filter);
    resolve_ref(name);
    if (name.type() != PDF_NAME) return left_alone(job, "/Filter entry is no name");
    if (is_general_filter_name(name->u.name)) {
      if (job.source_codec)
        return left_alone(job, "/%s after the image filter", name_text_of(name));
      continue;
    }
    const IMAGECODEC* codec = image_codec_for_filter(name->u.name);
    if (!codec) return left_alone(job, "unknown filter /%s", name_text_of(name));
    if (job.source_codec) return left_alone(job, "two image filters");
    if (!codec->decoder) return left_alone(job, "no /%s decoder", name_text_of(name));
    job.source_codec = codec;
  }
  return Plan::kProcess;
}

// JPEG 2000 data whose opacity channel is the image's soft mask: /SMaskInData 1 or 2 (and no
// /SMask, which would win) over a code stream with an opacity channel.
bool jpx_alpha(const IMAGEJOB& job) {
  Value in_data = dict_get(job.image, N_SMaskInData);
  resolve_ref(in_data);
  int32_t v = 0;
  if (!value_as_int(in_data, v) || (v != 1 && v != 2)) return false;
  Value smask = dict_get(job.image, N_SMask);
  resolve_ref(smask);
  if (smask.type() != PDF_NULL) return false;
  const auto* jpx = dynamic_cast<const JPXDecode*>(job.chain.get());
  return jpx && jpx->has_alpha();
}

bool has_matte(const PDFVALUE& image) {
  Value smask = dict_get(image, N_SMask);
  resolve_ref(smask);
  // Matte is no built-in name: a file that uses it has interned it.
  const PDFNAME* matte = find_name("Matte");
  return matte && smask.type() == PDF_DICT && dict_get(smask, matte).type() != PDF_NULL;
}

ROWPLAN row_plan(const IMAGEJOB& job) {
  ROWPLAN p{};
  p.width = job.width;
  p.height = job.height;
  p.components = job.components;
  p.bits = job.bits;
  p.new_width = job.new_width;
  p.new_height = job.new_height;
  p.target_components = job.target_components;
  p.target_bits = job.target_bits;
  p.method = job.method;
  // Indexed samples are indices and Lab ranges are no sample scale: their /Decode stays.
  p.fold_decode = !job.indexed && !job.lab;
  p.family = job.family;
  return p;
}

bool valid_depth(int32_t bits) {
  return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
}

// Everything before the rows are read: what the image becomes, or why it stays.
Plan plan_image(PDFDOC& doc, IMAGEJOB& job, double inv) {
  read_properties(job);
  choose_targets(doc, job);
  const IMAGESETTINGS* settings = nullptr;
  choose_settings(doc, job, settings);
  if (job.method == kResampleNone && job.compression == kCompressionKeep && same_samples(job))
    return Plan::kNothing;
  if (job.width <= 0 || job.height <= 0)
    return left_alone(job, "size %d x %d", job.width, job.height);
  if (!choose_size(*settings, job, inv)) return Plan::kNothing;
  // Re-encoding loses the opacity of JPEG 2000 data: only a target that cannot keep JPEG 2000
  // makes it, and the opacity then moves into a soft mask where the output allows one.
  job.alpha = job.jpx && jpx_alpha(job);
  if (job.alpha && !job.jpx_fallback) return left_alone(job, "opacity in the JPEG 2000 data");
  // Samples that are unpacked to 8 bits (for colour or a filter) stay 8-bit unless bilevel.
  if ((job.target_components != job.components || averages(job.method)) && job.target_bits != 1)
    job.target_bits = 8;
  pair_codec(job);

  if (job.components != 1 && job.components != 3 && job.components != 4)
    return left_alone(job, "%d colour components", job.components);
  if (!valid_depth(job.bits)) return left_alone(job, "%d bits per component", job.bits);
  if (job.indexed && doc.options.images_to_bw) return left_alone(job, "ImagesToBW on Indexed");
  if (job.indexed && job.bits > 8) return left_alone(job, "Indexed at %d bits", job.bits);
  if (job.components == 1 && job.target_components == 4)
    return left_alone(job, "one component under a CMYK target");
  if (check_filters(job) == Plan::kLeftAlone) return Plan::kLeftAlone;
  if (const IMAGECODEC* codec = image_codec_for_compression(job.compression);
      codec && !codec->encoder)
    return left_alone(job, "no /%s encoder", name_record_text(builtin_name(codec->filter)));
  Value mask = dict_get(job.image, N_Mask);
  resolve_ref(mask);
  if (mask.type() == PDF_ARRAY && !keeps_values(job)) return left_alone(job, "colour-key /Mask");
  // A matted soft mask is made for this image's colours and size.
  const bool resized = job.new_width != job.width || job.new_height != job.height;
  if ((job.target_components != job.components || resized) && has_matte(job.image))
    return left_alone(job, "/SMask with /Matte");
  const uint64_t bytes = row_pipeline_bytes(row_plan(job));
  if (bytes > kMaxPipelineBytes) return left_alone(job, "%" PRIu64 " bytes of row buffers", bytes);
  if (!job.chain) {
    Value copy(job.image);
    job.chain.reset(open_image_decoder(copy));
  }
  IMAGEINFO info{};
  if (!job.jpx && job.chain->image_info(info)) {
    const bool rows_agree = info.height == job.height || info.height == -1;
    if (info.width != job.width || !rows_agree || info.components != job.components ||
        info.bits_per_component != job.bits)
      return left_alone(job, "the decoder reads %d x %d, %d components of %d bits", info.width,
                        info.height, info.components, info.bits_per_component);
  }
  return Plan::kProcess;
}

// The new /ColorSpace for the target components.
void new_colorspace(PDFDOC& doc, int32_t components, Value& out) {
  if (components == 3)
    out = builtin_name_value(N_DeviceRGB);
  else if (components == 4)
    out = builtin_name_value(N_DeviceCMYK);
  else
    gray_target_space(doc, out);
}

struct WorkHolder {
  IMAGEWORK work;
  ~WorkHolder() { imagework_release(work); }
};

// The new data into the stream and its dictionary, all at once.
void rewrite_dictionary(PDFDOC& doc, IMAGEJOB& job, const IMAGEWORK& work,
                        FilterPtr<PDFOSTREAM>& data, Value& parms) {
  PDFVALUE& image = job.image;
  const bool rewrite_cs = job.rewrite_colorspace || work.colour_converted;
  Value colorspace;
  if (rewrite_cs) new_colorspace(doc, job.target_components, colorspace);
  const IMAGECODEC* codec = image_codec_for_compression(job.compression);
  if (job.compression == kCompressionKeep && doc.options.zip_streams) {
    flate_compress_stream(image, data.release(), 0);
  } else {
    set_stream_memory_data(image, data.release());
    if (job.compression == kCompressionFlate)
      dict_put_name(image, N_Filter, N_FlateDecode);
    else if (codec)
      dict_put_name(image, N_Filter, codec->filter);
    else
      dict_remove(image, N_Filter);
    if (parms.type() == PDF_NULL)
      dict_remove(image, N_DecodeParms);
    else
      dict_put(image, N_DecodeParms, parms);
  }
  if (!codec || codec->filter != N_JPXDecode) dict_remove(image, N_SMaskInData);
  if (rewrite_cs) {
    dict_put(image, N_ColorSpace, colorspace);
    dict_remove(image, N_Decode);
  }
  if (work.decode_applied) dict_remove(image, N_Decode);
  if (job.new_width != job.width) dict_put(image, N_Width, int_value(job.new_width));
  if (job.new_height != job.height) dict_put(image, N_Height, int_value(job.new_height));
  const bool bits_changed = job.mask ? job.target_bits != 1 : job.target_bits != job.dict_bits;
  if (rewrite_cs || bits_changed) dict_put(image, N_BitsPerComponent, int_value(job.target_bits));
}

// A new soft mask of the JPEG 2000 data's opacity, at the image's source size: 8-bit
// DeviceGray with Flate. Returns the reference.
Value opacity_soft_mask(PDFDOC& doc, IMAGEJOB& job) {
  auto* jpx = dynamic_cast<JPXDecode*>(job.chain.get());
  if (!jpx) throw_undefinedresult();
  std::unique_ptr<PDFOSTREAM> mem(new PDFOSTREAM);
  std::unique_ptr<uint8_t[]> row(new uint8_t[size_t(job.width)]);
  for (int32_t y = 0; y < job.height; ++y) {
    if (!jpx->alpha_row(y, row.get())) throw_ioerror();
    mem->write(row.get(), unsigned(job.width));
  }
  Value dict;
  new_dict_value(dict, 7);
  dict_put_name(dict, N_Type, N_XObject);
  dict_put_name(dict, N_Subtype, N_Image);
  dict_put(dict, N_Width, int_value(job.width));
  dict_put(dict, N_Height, int_value(job.height));
  dict_put_name(dict, N_ColorSpace, N_DeviceGray);
  dict_put(dict, N_BitsPerComponent, int_value(8));
  // Colours premultiplied with the opacity (/SMaskInData 2) name their matte in the image's
  // dictionary; a soft mask carries it in its own.
  if (find_name("Matte")) {
    PDFNAME* matte = intern_name("Matte");
    Value in_data = dict_get(job.image, N_SMaskInData), m = dict_get(job.image, matte);
    resolve_ref(in_data);
    int32_t v = 0;
    if (value_as_int(in_data, v) && v == 2 && m.type() != PDF_NULL) dict_put(dict, matte, m);
  }
  flate_compress_stream(dict, mem.release(), 1); // takes the memory stream over
  return add_new_object(doc, dict);
}

// Steps 8 to 13: the rows through the pipeline into the encoder, then the stream rewritten.
// Returns false, with the reason, when the image stays as it was.
bool rewrite_image(PDFDOC& doc, IMAGEJOB& job, bool& warn) {
  WorkHolder holder;
  IMAGEWORK& work = holder.work;
  if (!build_row_pipeline(doc, work, job.image, row_plan(job))) {
    left_alone(job, "no colour transform from its colour space");
    return false;
  }
  FilterPtr<PDFOSTREAM> data(new PDFOSTREAM);
  Value parms;
  FilterPtr<> encoder;
  const IMAGECODEC* codec = image_codec_for_compression(job.compression);
  if (job.compression == kCompressionFlate) {
    encoder.reset(new FlateEncode(data.get(), kFlateBuffer));
  } else if (codec) {
    const IMAGEENCODING e{job.new_width,   job.new_height, job.target_components,
                          job.target_bits, job.quality,    job.resolution};
    encoder.reset(codec->encoder(data.get(), e, parms));
  }
  const int32_t needed = rows_needed(work);
  const int32_t rows = run_row_pipeline(work, *job.chain, encoder ? *encoder : *data);
  if (rows < needed) {
    warn = true;
    left_alone(job, "%d of %d rows", rows, needed);
    return false;
  }
  if (encoder) {
    FILTER* e = encoder.release();
    filter_release(&e);
  }
  Value smask;
  if (job.alpha) {
    if (doc.options.max_version >= 4 && !doc.targets.pdfa1)
      smask = opacity_soft_mask(doc, job);
    else
      job.alpha_dropped = true;
  }
  // The chain reads the old data, which the new data replaces (and frees when held in memory).
  job.chain.reset();
  rewrite_dictionary(doc, job, work, data, parms);
  if (smask.type() != PDF_NULL) dict_put(job.image, N_SMask, smask);
  return true;
}

// One image (a reference or a stream); its soft mask when with_soft_mask.
void optimize_one(PDFDOC& doc, const PDFVALUE& image_in, double inv_ctm_det, bool with_soft_mask);

// A target that cannot keep JPEG 2000 data has the soft mask of a drawn image re-encoded as it
// does the image (only images are drawn, so nothing else reaches a JPEG 2000 soft mask).
void optimize_jpx_soft_mask(PDFDOC& doc, const PDFVALUE& image, double inv_ctm_det) {
  if (!doc.targets.pdfa1 && doc.options.max_version > 4) return;
  Value smask = dict_get(image, N_SMask);
  Value body(smask);
  resolve_ref(body);
  if (!value_is_stream(body)) return;
  Value last = last_filter_name(body);
  if (last.type() == PDF_NAME && name_id(last) == N_JPXDecode)
    optimize_one(doc, smask, inv_ctm_det, false);
}

void optimize_one(PDFDOC& doc, const PDFVALUE& image_in, double inv_ctm_det, bool with_soft_mask) {
  Value image(image_in);
  int32_t num = 0, gen = 0;
  if (image.type() == PDF_REF) {
    num = image->u.ref.num;
    gen = image->u.ref.gen;
  }
  const int32_t depth = opp;
  const char* failure = nullptr;
  try {
    resolve_ref(image);
    if (!value_is_stream(image)) return;
    if (with_soft_mask) optimize_jpx_soft_mask(doc, image, inv_ctm_det);
    IMAGEJOB job;
    job.image = image;
    bool warn = false;
    switch (plan_image(doc, job, inv_ctm_det)) {
    case Plan::kNothing:
      return;
    case Plan::kLeftAlone:
      break;
    case Plan::kProcess:
      if (rewrite_image(doc, job, warn)) {
        if (job.alpha_dropped)
          log_warning(doc.log, "Image %d %d R: the opacity of its JPEG 2000 data is dropped", num,
                      gen);
        return;
      }
      break;
    }
    if (warn)
      log_warning(doc.log, "Image %d %d R left unchanged: %s", num, gen, job.reason);
    else
      log_info(doc.log, "Image %d %d R left unchanged: %s", num, gen, job.reason);
    return;
  } catch (const VarnelError& e) {
    failure = return_code_name(e.code);
  } catch (const std::bad_alloc&) {
    failure = return_code_name(LIMITCHECK);
  }
  if (opp > depth) opstack_pop_to(depth);
  log_warning(doc.log, "Image %d %d R left unchanged: %s", num, gen, failure);
}

} // namespace

void optimize_image_at(PDFDOC& doc, const PDFVALUE& image_in, double inv_ctm_det) {
  optimize_one(doc, image_in, inv_ctm_det, true);
}

void optimize_image(PDFDOC& doc, PDFVALUE& image) {
  optimize_image_at(doc, image, doc.gstate.inv_ctm_det);
}

} // namespace varnel
