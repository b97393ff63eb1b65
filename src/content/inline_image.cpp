/*
 * Turns the operands of an inline image into a dictionary with full key and filter names, has it
 * checked, and moves the input past the image data to just after its EI. The dictionary decides
 * how the data is passed over: by draining its decoders, by /Length, or by the size computed from
 * width, height, bits and colour space. Only then is EI searched for, because binary samples may
 * hold the same two letters. Two things outlast an image, the LZW count and the list of removed
 * keys in the document; interpret_content reads both after the stream has run to decide whether to
 * rewrite it.
 */
#include "content/inline_image.h"

#include "content/color_ops.h"
#include "content/colorspace_check.h"
#include "content/resources.h"
#include "content/xobjects.h"
#include "core/checked.h"
#include "core/codec_base.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/names.h"
#include "core/opstack.h"
#include "core/parser.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/value_access.h"
#include "core/value_text.h"
#include "pdfa/check_services.h"

namespace varnel {

namespace {

// Gives -1 for a name that is already full as well as for an unknown one, so callers leave the key
// as it stands.
int32_t full_key(int32_t id) {
  switch (id) {
  case N_BPC:
    return N_BitsPerComponent;
  case N_CS:
    return N_ColorSpace;
  case N_D:
    return N_Decode;
  case N_DP:
    return N_DecodeParms;
  case N_F:
    return N_Filter;
  case N_H:
    return N_Height;
  case N_IM:
    return N_ImageMask;
  case N_I:
    return N_Interpolate;
  case N_W:
    return N_Width;
  case N_L:
    return N_Length;
  default:
    return -1;
  }
}

int32_t full_filter(int32_t id) {
  switch (id) {
  case N_AHx:
    return N_ASCIIHexDecode;
  case N_A85:
    return N_ASCII85Decode;
  case N_LZW:
    return N_LZWDecode;
  case N_Fl:
    return N_FlateDecode;
  case N_RL:
    return N_RunLengthDecode;
  case N_CCF:
    return N_CCITTFaxDecode;
  case N_DCT:
    return N_DCTDecode;
  default:
    return -1;
  }
}

// An integer, or a real rounded with floor(x + 0.5).
bool int_of(const PDFVALUE& v_in, int64_t& out) {
  Value v(v_in);
  resolve_ref(v);
  if (v.type() == PDF_INTEGER) {
    out = v->u.i;
    return true;
  }
  if (v.type() == PDF_REAL) {
    out = clamp_real_to_i32(v->u.r);
    return true;
  }
  return false;
}

int64_t saturate(__int128 x) {
  if (x > INT64_MAX) return INT64_MAX;
  if (x < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(x);
}

// An EI followed by a letter or digit, as in EIx, does not match and is read on as image data.
bool is_eol_or_delimiter(int c) {
  switch (c) {
  case 0:
  case 9:
  case 10:
  case 12:
  case 13:
  case 32:
  case '%':
  case '(':
  case '<':
  case '[':
    return true;
  default:
    return false;
  }
}

} // namespace

namespace {

void expand_filter_names_at(PDFDOC& doc, PDFVALUE& v, int32_t depth) {
  if (v.type == PDF_NAME) {
    const int32_t id = name_id(v);
    const int32_t full = full_filter(id);
    if (full >= 0) set_name_value(v, builtin_name(full));
    // Tests the id taken before the replacement, so the short and the full spelling both count. A
    // filter array with two LZW entries adds 2.
    if (doc.targets.pdfa && (id == N_LZW || id == N_LZWDecode)) {
      report_check_msg(doc, kMsgFixable, 50);
      ++doc.lzw_inline_images;
    }
  } else if (v.type == PDF_ARRAY && v.u.array) {
    const int32_t inner = nested_level(depth);
    PDFARRAY* a = v.u.array;
    for (int32_t i = 0; i < a->length; ++i)
      expand_filter_names_at(doc, a->elems[i], inner);
  }
}

} // namespace

void expand_filter_names(PDFDOC& doc, PDFVALUE& v) { expand_filter_names_at(doc, v, 0); }

void expand_inline_image_keys(PDFDOC& doc) {
  for (int32_t i = opp - 1; i >= 0; --i) {
    // With the mark at index 0, keys lie at 1, 3, 5 and values at 2, 4, 6. resolve_operand counts
    // from 1 at the top: with opp 5, the key at index 3 is operand 2. A key that is no name is
    // left for build_dict to reject.
    if (i & 1) {
      if (resolve_operand(opp - i) != PDF_NAME) continue;
      PDFVALUE& key = opstack.ptr[i];
      const int32_t full = full_key(name_id(key));
      if (full >= 0) set_name_value(key, builtin_name(full));
      // Runs after the key was expanded, so F and Filter both get here. The bound covers a last
      // key that has no value above it.
      if (name_id(key) == N_Filter && i + 1 < opp) expand_filter_names(doc, opstack.ptr[i + 1]);
    } else if (opstack.ptr[i].type == PDF_MARK) {
      break;
    }
  }
  build_dict(2);
}

int64_t inline_image_length(PDFDOC& doc, const PDFVALUE& dict) {
  int64_t components = 1, bits = 1;
  Value mask = dict_get(dict, N_ImageMask);
  resolve_ref(mask);
  // A mask keeps the starting 1 component and 1 bit, whatever /BitsPerComponent or /ColorSpace
  // say.
  if (!values_equal(mask, bool_value(true))) {
    Value cs = dict_get(dict, N_ColorSpace);
    resolve_ref(cs);
    switch (cs.type() == PDF_NAME ? name_id(cs) : -1) {
    case N_G:
    case N_DeviceGray:
    case N_I:
      components = 1;
      break;
    case N_RGB:
    case N_DeviceRGB:
      components = 3;
      break;
    case N_CMYK:
    case N_DeviceCMYK:
      components = 4;
      break;
    // Also reached by arrays and by a missing colour space, since anything but a name switches on
    // -1.
    default: {
      OpstackGuard guard;
      opstack_push(cs);
      lookup_resource(doc, N_ColorSpace);
      Value space;
      opstack_pop_into(space.get());
      components = colorspace_components(space);
      if (components <= 0) components = 1;
      break;
    }
    }
    Value bpc = dict_get(dict, N_BitsPerComponent);
    if (!int_of(bpc, bits)) bits = 1;
  }
  int64_t width, height;
  if (!int_of(dict_get(dict, N_Width), width) || !int_of(dict_get(dict, N_Height), height))
    throw_typecheck();
  const __int128 bits_per_row = static_cast<__int128>(components) * width * bits;
  // Rows are padded to whole bytes: 10 gray pixels at 1 bit give (10 + 7) / 8 = 2 bytes, 10 RGB
  // pixels at 8 bits give 30.
  const int64_t row = saturate((bits_per_row + 7) / 8);
  if (debug_bit(4))
    debug_print("Width: %d, Height: %d, Rowsize: %d\n", clamp_i32(width), clamp_i32(height),
                clamp_i32(row));
  // A negative size must not get out, because skip_bytes takes a negative count as "read
  // everything".
  if (row <= 0 || height <= 0) return 0;
  return saturate(static_cast<__int128>(row) * height);
}

// Slides a two-byte window over the input, so in "EEI " the second E still pairs with the I. No
// white space is needed before the E. If the data ends first, it returns with nothing pushed back.
void find_inline_image_end(FILTER* s) {
  int before2 = -1, before1 = -1;
  for (;;) {
    const int c = s->getc();
    if (c < 0) return;
    if (before2 == 'E' && before1 == 'I' && is_eol_or_delimiter(c)) {
      if (debug_bit(4)) debug_print("EI terminator: %02X\n", c);
      s->unget(c);
      return;
    }
    before2 = before1;
    before1 = c;
  }
}

void skip_bytes(FILTER* s, int64_t count) {
  uint8_t buf[4096];
  while (count != 0) {
    const int want = count < 0 || count > int64_t(sizeof buf) ? int(sizeof buf) : int(count);
    const int got = s->read(buf, want);
    if (got <= 0) return;
    if (count > 0) count -= got;
    // A short read counts as the end of the data. A count of 5000 takes one read of 4096 and one
    // of 904.
    if (got < want) return;
  }
}

void release_inline_chain(FILTER* top, FILTER* s) {
  if (!top || top == s) return;
  // Find the decoder that reads s and cut s loose, so that deleting the chain leaves it open.
  for (FILTER* f = top; f && f != s;) {
    auto* dec = dynamic_cast<DECODINGFILTER*>(f);
    if (!dec) break;
    if (dec->source == s) {
      dec->source = nullptr;
      break;
    }
    f = dec->source;
  }
  filter_release(&top);
}

FILTER* open_inline_chain(FILTER* s, const PDFVALUE& dict, int32_t count) {
  Value source(dict);
  if (count >= 0) {
    // A dictionary naming only the first count filters (and their parameters).
    Value filter = dict_get(dict, N_Filter);
    resolve_ref(filter);
    Value parms = dict_get(dict, N_DecodeParms);
    resolve_ref(parms);
    Value limited;
    new_dict_value(limited, 3);
    if (filter.type() == PDF_ARRAY) {
      Value names, params;
      new_array_value(names, count);
      for (int32_t i = 0; i < count; ++i)
        array_put(names, i, array_get(filter, i));
      dict_put(limited, N_Filter, names);
      // Parameters are matched to filters by position, so both arrays are cut to the same count.
      if (parms.type() == PDF_ARRAY) {
        new_array_value(params, count);
        for (int32_t i = 0; i < count; ++i)
          array_put(params, i, array_get(parms, i));
        dict_put(limited, N_DecodeParms, params);
      } else if (parms.type() != PDF_NULL) {
        dict_put(limited, N_DecodeParms, parms);
      }
    } else {
      // With a count of 0 the dictionary names no filter.
      if (count > 0) dict_put(limited, N_Filter, filter);
      if (count > 0 && parms.type() != PDF_NULL) dict_put(limited, N_DecodeParms, parms);
    }
    source = limited;
  }
  FILTER* top = s;
  try {
    Value copy(source);
    build_filter_chain(&top, copy);
  } catch (...) {
    // Decoders stacked before the failure are deleted here, while s stays open for the caller.
    release_inline_chain(top, s);
    throw;
  }
  return top;
}

int32_t inline_image_full_key(int32_t id) {
  const int32_t full = full_key(id);
  return full >= 0 ? full : id;
}

void note_inline_key_removed(PDFDOC& doc, int32_t key) {
  INLINEEDITS& e = doc.inline_edits;
  // images was already raised for the current image, so during the third one it is 3 and the index
  // stored is 2. Before the first image nothing is recorded.
  if (e.images > 0) e.removed.emplace_back(e.images - 1, key);
}

void skip_inline_image_data(PDFDOC& doc, const PDFVALUE& dict, FILTER* s) {
  Value filter = dict_get(dict, N_Filter);
  if (filter.type() != PDF_NULL) {
    if (debug_bit(4)) debug_print("Inline image filter %s\n", value_to_text(filter));
    FILTER* top = open_inline_chain(s, dict);
    if (top != s) {
      try {
        // The decoded bytes are thrown away; what matters is that the decoders pull their encoded
        // input from s and so move it forward.
        skip_bytes(top, -1);
      } catch (...) {
        release_inline_chain(top, s);
        throw;
      }
      release_inline_chain(top, s);
    } else {
      // No decoder for the first filter (an image filter such as DCT or CCITT): a given
      // /Length says where the data ends, so an EI inside the data is not taken for the end.
      int64_t length;
      // Without a positive /Length nothing is skipped, and the EI search starts at the first data
      // byte.
      if (int_of(dict_get(dict, N_Length), length) && length > 0) skip_bytes(s, length);
    }
  } else {
    skip_bytes(s, inline_image_length(doc, dict));
  }
}

void read_inline_image(PDFDOC& doc, FILTER* s) {
  doc.loc.element_kind = kElementImage;
  // Must come before the checks, since note_inline_key_removed derives the image's index from it.
  ++doc.inline_edits.images;
  expand_inline_image_keys(doc);
  {
    // The inline-image role holds for this check only and is taken back on both ways out, so later
    // operators do not run with it.
    const uint32_t roles = doc.color.content_roles;
    doc.color.content_roles |= CSROLE_INLINE_IMAGE;
    try {
      check_image_use(doc);
    } catch (...) {
      doc.color.content_roles = roles;
      throw;
    }
    doc.color.content_roles = roles;
  }
  Value dict;
  if (opp > 0) opstack_pop_into(dict.get());
  {
    Value copy(dict);
    check_inline_image_filters(doc, copy);
  }
  skip_inline_image_data(doc, dict, s);
  find_inline_image_end(s);
}

} // namespace varnel
