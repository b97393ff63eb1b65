// The generic refinement region decoder.
//
// Context bits of template 0 (13 pixels), from the most significant: bit 12 the pixel left of
// the current one, bits 11 and 10 the row above at x+1 and x, bit 9 AT pixel 1 of the bitmap;
// bits 8-6 the reference row below the centre at +1, 0, -1, bits 5-3 the centre row at +1, 0,
// -1, bits 2-1 the row above at +1 and 0, bit 0 AT pixel 2 of the reference. Template 1 (10
// pixels): bit 9 the left pixel, bits 8-6 the row above at x+1, x, x-1; bits 5-4 the reference
// row below at +1, 0, bits 3-1 the centre row at +1, 0, -1, bit 0 the row above at 0. Reference
// offsets are relative to its pixel (x - dx, y - dy). Typical prediction shares the context of
// the reference centre (template 0) or its right neighbour (template 1) alone.
#include "jbig2/jbig2/jb2_refinement_dec.h"

#include <cstring>

#include "jbig2/encode/jb2_datasink.h"
#include "jbig2/err/vek_state.h"
#include "jbig2/image/vek_blat.h"
#include "jbig2/image/vek_image.h"
#include "jbig2/jbig2/jb2_dispatch.h"
#include "jbig2/jbig2/jb2_genreg_dec.h"
#include "jbig2/jbig2/jb2_segment.h"

// Reads generic refinement regions and redraws a reference bitmap with corrections coded by the MQ
// coder. Parsing and drawing are separate: jb2DecodeGenRefReg checks the segment, copies its coded
// bytes and notes the reference, and the render functions decode the pixels later. A region is
// drawn either into an image of its own, after the regions it refines, or straight over the page,
// whose current pixels then serve as the reference. Both ways pass through refineInto to one pixel
// loop, compiled once per template. The reference segment is only pointed to, so it must outlive
// the drawing.
#define VEK_FILE "jbig2/jbig2/jb2_refinement_dec"

namespace {

Vek_State* stateOf(const Jb2File* file, const Jb2DataSource* source) {
  return file != nullptr ? file->state : source->state;
}

// Each value has just one bit set, that of the reference pixel at (x - dx, y - dy): bit 4 in
// template 0, bit 2 in template 1. The same context also codes ordinary pixels, so both adapt it.
constexpr uint32_t kTpgronContext[2] = {0x0010, 0x0004};

// A packed image read with every pixel outside it 0.
struct Plane {
  const VekImage* im;
  int64_t width, height;
  // Rows above or below the image give NULL, which at() reads as 0, so callers need no edge cases.
  const uint32_t* row(int64_t y) const {
    return y >= 0 && y < height ? VekImage_packedRow(im, static_cast<int32_t>(y)) : nullptr;
  }
  // The leftmost pixel is the top bit of a word: x = 35 is word 1, shifted right by 28.
  static uint32_t at(const uint32_t* row, int64_t x, int64_t width) {
    if (row == nullptr || x < 0 || x >= width) return 0;
    return (row[x >> 5] >> (31 - (x & 31))) & 1u;
  }
};

// Rebuilds the whole context for each pixel, in raster order, from rows already decoded and from
// the reference. Only pixels of value 1 are written, so image must be all 0 on entry. The contexts
// array must have the size that jb2GenRefRegNumContexts gives for template T.
template <int T>
int decodeRefinement(VekImage* image, const VekImage* reference, int64_t dx, int64_t dy,
                     const Jb2RefinementCoding* params, MqContext* cx, MqDecoder* dec) {
  const int64_t width = image->header.width, height = image->header.height;
  const Plane cur{image, width, height};
  const Plane ref{reference, reference->header.width, reference->header.height};
  const int64_t rw = ref.width;
  const int at1x = params->at_x[0], at1y = params->at_y[0];
  const int at2x = params->at_x[1], at2y = params->at_y[1];
  // AT pixel 1 at or after the current pixel has not been decoded: it reads 0.
  const bool at1_usable = at1y < 0 || (at1y == 0 && at1x < 0);
  // The limit given to mqdOverrun grows with the bitmap: 8 bytes per row and 100 rows give 800.
  const uint64_t allowance = uint64_t(image->header.bytes_per_row) * uint64_t(height);
  int ltp = 0;
  for (int64_t y = 0; y < height; ++y) {
    if (mqdOverrun(dec, allowance))
      return VEK_REPORT_MSG(dec->state, "arithDecodeRefinement", VEK_ERR_COMPRESSION,
                            "MQ data exhausted");
    // The decoded bit toggles the mode and does not set it: bits 1, 0, 1 over three rows give on,
    // on, off. It comes before the row's pixels in the data, so it must be decoded first.
    if (params->tpgron) ltp ^= mqdDecode(dec, &cx[kTpgronContext[T]]);
    uint32_t* row = VekImage_packedRow(image, static_cast<int32_t>(y));
    const uint32_t* up = cur.row(y - 1);
    // With at1y 0 this is the row being decoded; the pixels to the left are already in it.
    const uint32_t* at1 = at1_usable ? cur.row(y + at1y) : nullptr;
    // With dy = 2, row 5 of the image looks at reference rows 2, 3 and 4.
    const int64_t ry = y - dy;
    const uint32_t* r_up = ref.row(ry - 1);
    const uint32_t* r_mid = ref.row(ry);
    const uint32_t* r_down = ref.row(ry + 1);
    const uint32_t* r_at2 = T == 0 ? ref.row(ry + at2y) : nullptr;
    for (int64_t x = 0; x < width; ++x) {
      // The check at the start of a row is not enough for very wide rows, so it is repeated every
      // 4096 pixels, first at x = 4095.
      if ((x & 4095) == 4095 && mqdOverrun(dec, allowance))
        return VEK_REPORT_MSG(dec->state, "arithDecodeRefinement", VEK_ERR_COMPRESSION,
                              "MQ data exhausted");
      const int64_t rx = x - dx;
      if (ltp) {
        // Typical prediction: a uniform 3 x 3 reference neighbourhood gives the pixel.
        const uint32_t* rows[3] = {r_up, r_mid, r_down};
        // Pixels outside the reference count as 0, so at its edges the sum cannot reach 9 and only
        // a 0 can be predicted there.
        uint32_t ones = 0;
        for (const uint32_t* r : rows)
          for (int64_t k = -1; k <= 1; ++k)
            ones += Plane::at(r, rx + k, rw);
        // A predicted pixel takes no decision from the MQ data. A mixed neighbourhood, with a sum
        // of 1 to 8, falls through to normal decoding.
        if (ones == 0) continue;
        if (ones == 9) {
          row[x >> 5] |= 0x80000000u >> (x & 31);
          continue;
        }
      }
      uint32_t ctx;
      if constexpr (T == 0) {
        // Example: with only the left pixel and the reference centre set, the context is 4096 + 16
        // = 4112. The thirteen bits keep it below 8192.
        ctx = Plane::at(row, x - 1, width) << 12 | Plane::at(up, x + 1, width) << 11 |
              Plane::at(up, x, width) << 10 |
              (at1_usable ? Plane::at(at1, x + at1x, width) : 0) << 9 |
              Plane::at(r_down, rx + 1, rw) << 8 | Plane::at(r_down, rx, rw) << 7 |
              Plane::at(r_down, rx - 1, rw) << 6 | Plane::at(r_mid, rx + 1, rw) << 5 |
              Plane::at(r_mid, rx, rw) << 4 | Plane::at(r_mid, rx - 1, rw) << 3 |
              Plane::at(r_up, rx + 1, rw) << 2 | Plane::at(r_up, rx, rw) << 1 |
              Plane::at(r_at2, rx + at2x, rw);
      } else {
        // The same two pixels give 512 + 4 = 516 here; ten bits keep the context below 1024. This
        // template reads no AT pixels.
        ctx = Plane::at(row, x - 1, width) << 9 | Plane::at(up, x + 1, width) << 8 |
              Plane::at(up, x, width) << 7 | Plane::at(up, x - 1, width) << 6 |
              Plane::at(r_down, rx + 1, rw) << 5 | Plane::at(r_down, rx, rw) << 4 |
              Plane::at(r_mid, rx + 1, rw) << 3 | Plane::at(r_mid, rx, rw) << 2 |
              Plane::at(r_mid, rx - 1, rw) << 1 | Plane::at(r_up, rx, rw);
      }
      // The bit is stored at once because the next pixel reads it back as its left neighbour.
      if (mqdDecode(dec, &cx[ctx])) row[x >> 5] |= 0x80000000u >> (x & 31);
    }
  }
  return 0;
}

// Tells intermediate regions by bits of the type: 36 and 40 pass, 38 and 42 fail on bit 1, and 16
// fails because neither bit of 0x0C is set.
bool isIntermediateRegion(uint8_t type) {
  return type < 48 && (type & 0x0C) != 0 && (type & 2) == 0;
}

// Decodes a refinement of reference (offsets 0, 0) into a new image of the region's size.
int refineInto(Vek_State* state, const Jb2Segment* segment, const VekImage* reference,
               VekImage** out) {
  // The caller owns the new image; on failure *out is left untouched. Offsets 0, 0 require the
  // reference to be aligned with the region's top left corner.
  static const char kFunc[] = "jb2RenderGenRefReg";
  const Jb2RefinementRegion& g = segment->part.refinement;
  VekImage* image = nullptr;
  VEK_PASS(
      state, kFunc,
      VekImage_new(state, VEK_TAG_PACKED, segment->region.width, segment->region.height, &image));
  // The contexts start at zero for each region, so nothing learned in another segment carries
  // over. The element size of 1 ties this to a one-byte MqContext.
  auto* contexts = static_cast<MqContext*>(state->calloc_fn(jb2GenRefRegNumContexts(&g.params), 1));
  if (contexts == nullptr) {
    VekImage_free(image);
    return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
  }
  MqDecoder dec;
  // The decoder reads the segment's own copy of the data, which must stay allocated until the
  // decoding ends.
  mqdInit(&dec, g.data, g.length, nullptr, nullptr, state);
  int rc = jb2ArithDecodeRefinementPacked(image, reference, 0, 0, &g.params, contexts, &dec);
  state->free_fn(contexts);
  if (rc != 0) {
    VekImage_free(image);
    return VEK_REPORT(state, kFunc, rc);
  }
  *out = image;
  return 0;
}

// Draws one refinement whose reference has been drawn.
int renderOne(Jb2File* file, Jb2Segment* segment) {
  static const char kFunc[] = "jb2RenderGenRefReg";
  Vek_State* state = file->state;
  // owns_image doubles as the mark that the segment has been drawn.
  if (segment->owns_image) return 0;
  // Without a reference segment the page itself is refined, which only jb2RenderGenRefRegIntoPage
  // can do.
  Jb2Segment* reference = segment->part.refinement.reference;
  if (reference == nullptr)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION,
                          "refinement of the page has no image of its own");
  // For the first link of a chain this may draw a region of another kind; later links find their
  // reference already drawn by the step before.
  VEK_PASS(state, kFunc, jb2RenderRegion(file, reference));
  if (reference->image == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_COMPRESSION);
  VekImage* image = nullptr;
  VEK_PASS(state, kFunc, refineInto(state, segment, reference->image, &image));
  segment->image = image;
  segment->owns_image = 1;
  return 0;
}

bool isRefinement(uint8_t type) { return type >= 40 && type <= 43; }

} // namespace

// Template 1 has no AT pixels, so its offsets must all be 0; template 0 accepts every offset that
// fits the fields.
bool checkRABParams(const Jb2RefinementCoding* params) {
  if (params->gr_template > 1) return false;
  if (params->gr_template == 0) return true;
  return params->at_x[0] == 0 && params->at_x[1] == 0 && params->at_y[0] == 0 &&
         params->at_y[1] == 0;
}

// Two to the number of context pixels: 2^13 for template 0, 2^10 for template 1. It must agree
// with the contexts built in decodeRefinement.
uint32_t jb2GenRefRegNumContexts(const Jb2RefinementCoding* params) {
  return params->gr_template == 0 ? 8192 : 1024;
}

// gr_template must be set before the call, since it decides whether AT bytes follow. The bytes
// read are added to *count, which is not reset: a caller that starts at 18 gets 22 for template 0
// and 18 for template 1.
int jb2DecodeRABParams(Jb2File* file, Jb2DataSource* source, Jb2RefinementCoding* params,
                       uint64_t* count) {
  static const char kFunc[] = "jb2DecodeRABParams";
  Vek_State* state = stateOf(file, source);
  for (int i = 0; i < 2; ++i)
    params->at_x[i] = params->at_y[i] = 0;
  if (params->gr_template == 0) {
    for (int i = 0; i < 2; ++i) {
      uint8_t b[2];
      if (dsRead(source, 2, b, nullptr) != 0) return VEK_REPORT(state, kFunc, VEK_ERR_FILE_LENGTH);
      // The offsets are signed bytes: 0xFF is -1, the row above or the column to the left.
      params->at_x[i] = static_cast<int8_t>(b[0]);
      params->at_y[i] = static_cast<int8_t>(b[1]);
      *count += 2;
    }
  }
  if (!checkRABParams(params)) return VEK_REPORT_MSG(state, kFunc, VEK_ERR_PARAM, "bad RAT params");
  return 0;
}

int arithDecodeRefinementT13(VekImage* image, const VekImage* reference, int64_t dx, int64_t dy,
                             const Jb2RefinementCoding* params, MqContext* contexts,
                             MqDecoder* dec) {
  return decodeRefinement<0>(image, reference, dx, dy, params, contexts, dec);
}

int arithDecodeRefinementT10(VekImage* image, const VekImage* reference, int64_t dx, int64_t dy,
                             const Jb2RefinementCoding* params, MqContext* contexts,
                             MqDecoder* dec) {
  return decodeRefinement<1>(image, reference, dx, dy, params, contexts, dec);
}

// Picks the loop for the template and refuses a template above 1. The contexts and the decoder
// belong to the caller and keep their adapted state, so several bitmaps can be decoded one after
// another from the same data.
int jb2ArithDecodeRefinementPacked(VekImage* image, const VekImage* reference, int64_t dx,
                                   int64_t dy, const Jb2RefinementCoding* params,
                                   MqContext* contexts, MqDecoder* dec) {
  static const char kFunc[] = "jb2ArithDecodeRefinementPacked";
  Vek_State* state = image->header.state;
  if (params->gr_template == 0)
    VEK_PASS(state, kFunc,
             arithDecodeRefinementT13(image, reference, dx, dy, params, contexts, dec));
  else if (params->gr_template == 1)
    VEK_PASS(state, kFunc,
             arithDecodeRefinementT10(image, reference, dx, dy, params, contexts, dec));
  else
    return VEK_REPORT(state, kFunc, VEK_ERR_PARAM);
  return 0;
}

// Works on raw rows of words by wrapping them as images for the duration of the call. With
// contexts NULL a zeroed set is made and dropped again; otherwise the caller's set is used and
// goes on adapting.
int jb2ArithDecodeRefinement(uint32_t* bits, int32_t width, int32_t height, int32_t words_per_row,
                             const uint32_t* reference, int32_t reference_width,
                             int32_t reference_height, int32_t reference_words_per_row, int64_t dx,
                             int64_t dy, const Jb2RefinementCoding* params, MqContext* contexts,
                             Jb2File* file, MqDecoder* dec) {
  static const char kFunc[] = "jb2ArithDecodeRefinement";
  Vek_State* state = file->state;
  VekImage* image = nullptr;
  VekImage* ref = nullptr;
  VEK_PASS(state, kFunc, VekImage_wrap(state, bits, width, height, words_per_row, &image));
  // The const_cast is only for wrapping: the decoder reads the reference and never writes it.
  int rc = VekImage_wrap(state, const_cast<uint32_t*>(reference), reference_width, reference_height,
                         reference_words_per_row, &ref);
  MqContext* own = nullptr;
  if (rc == 0 && contexts == nullptr) {
    own = static_cast<MqContext*>(state->calloc_fn(jb2GenRefRegNumContexts(params), 1));
    if (own == nullptr) rc = VEK_ERR_NOMEM;
    contexts = own;
  }
  if (rc == 0) rc = jb2ArithDecodeRefinementPacked(image, ref, dx, dy, params, contexts, dec);
  if (own != nullptr) state->free_fn(own);
  // Unwrapping hands the pixel memory back to the caller, on failure too. The returned pointer is
  // ignored because the caller already holds it.
  uint32_t* back = nullptr;
  VekImage_unwrap(image, &back);
  if (ref != nullptr) VekImage_unwrap(ref, &back);
  if (rc != 0) return VEK_REPORT(state, kFunc, rc);
  return 0;
}

// Parses the region header, flags and AT pixels, then copies the coded bytes without decoding
// them. The first entry of referred is looked at only when the segment refers to exactly one
// other.
int jb2DecodeGenRefReg(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment,
                       Jb2Segment** referred) {
  static const char kFunc[] = "jb2DecodeGenRefReg";
  Vek_State* state = stateOf(file, source);
  Jb2RefinementRegion& g = segment->part.refinement;
  // Clearing the record first means that after an early error data is NULL and jb2FreeGenRefReg
  // has nothing to free.
  std::memset(&g, 0, sizeof g);
  if (segment->type == JB2_SEG_REFINE_INTERMEDIATE) {
    if (segment->referred_count != 1)
      return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION,
                            "intermediate refinement refers to != 1 segments");
  } else if (segment->referred_count > 1) {
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION,
                          "immediate refinement refers to != (0,1) segments");
  }
  Jb2Segment* reference = segment->referred_count == 1 ? referred[0] : nullptr;
  if (segment->referred_count == 1 &&
      (reference == nullptr || !isIntermediateRegion(reference->type)))
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION,
                          "refinement refers to non-intermediate region segment");
  VEK_PASS(state, kFunc, jb2DecodeRegSegment(file, source, &segment->region));
  if (reference != nullptr) {
    // Position, size and operator must be equal because the refinement is later decoded with
    // offsets 0, 0 against the reference's image.
    const Jb2RegionInfo& a = segment->region;
    const Jb2RegionInfo& b = reference->region;
    if (a.width != b.width || a.height != b.height || a.x != b.x || a.y != b.y ||
        (a.flags & 7) != (b.flags & 7))
      return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION,
                            "refinement segment doesn't match segment it's refining");
  }
  uint8_t flags = 0;
  if (jb2GetU8(source, &flags) != 0) return VEK_REPORT(state, kFunc, VEK_ERR_FILE_LENGTH);
  g.params.gr_template = flags & 1;
  g.params.tpgron = (flags >> 1) & 1;
  // 17 bytes of region information and 1 byte of flags; AT pixels add 4 more for template 0.
  uint64_t header = 18;
  VEK_PASS(state, kFunc, jb2DecodeRABParams(file, source, &g.params, &header));
  // Checked before the subtraction, which is unsigned and would wrap. Example: length 122 with
  // template 0 leaves 122 - 22 = 100 coded bytes.
  if (segment->data_length == JB2_UNKNOWN_LENGTH || segment->data_length < header)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "bad refinement region data length");
  const uint64_t n = segment->data_length - header;
  // At least one byte is requested, so that NULL means out of memory even when no coded data
  // follows.
  auto* data = static_cast<uint8_t*>(state->malloc_fn(n > 0 ? n : 1));
  if (data == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
  uint64_t got = 0;
  if (dsRead(source, n, data, &got) != 0 || got != n) {
    state->free_fn(data);
    return VEK_REPORT(state, kFunc, VEK_ERR_FILE_LENGTH);
  }
  // The segment takes over the buffer only once it is completely read; jb2FreeGenRefReg releases
  // it.
  g.data = data;
  g.length = n;
  g.reference = reference;
  return 0;
}

// Gives the segment an image of its own, first drawing whatever it depends on. A second call
// returns at once.
int jb2RenderGenRefReg(Jb2File* file, Jb2Segment* segment) {
  static const char kFunc[] = "jb2RenderGenRefReg";
  Vek_State* state = file->state;
  if (segment->owns_image) return 0;
  // A chain of refinements is drawn from its start, one link after another.
  uint64_t links = 0;
  // The count stops at a link already drawn, at a region of another type, or where there is no
  // further reference.
  for (Jb2Segment* s = segment; s != nullptr && isRefinement(s->type) && !s->owns_image;
       s = s->part.refinement.reference)
    ++links;
  auto* chain = static_cast<Jb2Segment**>(state->malloc_fn(links * sizeof(Jb2Segment*)));
  if (chain == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
  uint64_t i = 0;
  // Filled from the newest link back. If C refines B and B refines the generic region A, the chain
  // is C, B; counting i down draws B first, with A on the way, then C.
  for (Jb2Segment* s = segment; i < links; s = s->part.refinement.reference)
    chain[i++] = s;
  int rc = 0;
  // After an error the links already drawn keep their images, so a later call would start behind
  // them.
  while (rc == 0 && i > 0)
    rc = renderOne(file, chain[--i]);
  state->free_fn(chain);
  if (rc != 0) return VEK_REPORT(state, kFunc, rc);
  return 0;
}

int jb2RenderGenRefRegIntoPage(Jb2File* file, Jb2Segment* segment, VekImage* page) {
  static const char kFunc[] = "jb2RenderGenRefRegIntoPage";
  Vek_State* state = file->state;
  const Jb2RegionInfo& r = segment->region;
  // The sums are made in 64 bits so that a large x plus width cannot overflow before the
  // comparison.
  if (r.x < 0 || r.y < 0 || static_cast<int64_t>(r.x) + r.width > page->header.width ||
      static_cast<int64_t>(r.y) + r.height > page->header.height)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "region extends off page");
  // Operator values 5 to 7 fall back to entry 0 of the table.
  const int op = VekBlat_combinationOps[(r.flags & 7) <= 4 ? (r.flags & 7) : 0];
  // The image stays with the segment after it is combined with the page.
  if (segment->part.refinement.reference != nullptr) {
    VEK_PASS(state, kFunc, jb2RenderGenRefReg(file, segment));
    VEK_PASS(state, kFunc, VekBlat_blitPackedOp(page, segment->image, r.x, r.y, op));
    return 0;
  }
  // Here the operator must be 4, because the result already contains the page's old pixels and has
  // to take their place.
  if ((r.flags & 7) != 4)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION,
                          "refinement segment applying to page needs REPLACE");
  if (r.width <= 0 || r.height <= 0) return 0;
  // The page's pixels under the region are the reference; the result replaces them.
  VekImage* reference = nullptr;
  VEK_PASS(state, kFunc, VekImage_new(state, VEK_TAG_PACKED, r.width, r.height, &reference));
  // The negative offsets move the region's corner to 0, 0: for a region at (100, 40), page pixel
  // (100, 40) lands on reference pixel (0, 0).
  int rc = VekBlat_blitPackedOp(reference, page, -r.x, -r.y, VEK_BLIT_REPLACE);
  VekImage* image = nullptr;
  if (rc == 0) rc = refineInto(state, segment, reference, &image);
  VekImage_free(reference);
  // The page changes only after the whole region has been decoded, so a decoding error leaves it
  // as it was.
  if (rc == 0) rc = VekBlat_blitPackedOp(page, image, r.x, r.y, VEK_BLIT_REPLACE);
  if (image != nullptr) VekImage_free(image);
  if (rc != 0) return VEK_REPORT(state, kFunc, rc);
  return 0;
}

// Frees the coded bytes only. The reference belongs to another segment, and a drawn image is not
// released here. Clearing the pointer lets a repeated call do nothing.
int jb2FreeGenRefReg(Jb2Segment* segment, Vek_State* state) {
  Jb2RefinementRegion& g = segment->part.refinement;
  if (g.data != nullptr) state->free_fn(g.data);
  g.data = nullptr;
  g.length = 0;
  return 0;
}
