#include "image/content_colors.h"

#include <cstring>
#include <memory>
#include <vector>

#include "content/color_ops.h"
#include "content/default_colorspace.h"
#include "content/gstate.h"
#include "content/inline_image.h"
#include "content/resources.h"
#include "core/check_msg.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/filter.h"
#include "core/lexer.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/opstack.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/value_access.h"
#include "image/color_converter.h"
#include "image/form_colors.h"
#include "image/image_colors.h"
#include "image/inline_colors.h"
#include "image/replaced_spaces.h"
#include "image/shading_colors.h"
#include "pdfa/fix_gate.h"
#include "writer/serialise.h"

namespace varnel {

namespace {

// Where a token on the operand stack stands in the input: from its first byte to its end
// without trailing white space; -1 for operands that came from before this stream.
struct SPAN {
  int64_t start = -1;
  int64_t end = -1;
};

bool is_content_space(uint8_t c) {
  return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

// One rewrite: the decoded text read token by token, copied to the output in runs, each
// converted colour operator written in its place.
class ColourRewrite {
public:
  ColourRewrite(PDFDOC& doc, const uint8_t* data, size_t size)
      : doc_(doc), data_(data), size_(int64_t(size)), limit_(size_),
        in_(const_cast<uint8_t*>(data), size), out_(new PDFOSTREAM()), floor_(opp) {}

  void run() {
    for (;;) {
      doc_.lexer_input = &in_;
      skip_whitespace(doc_);
      // The text in front of an operand list goes out when no operand of this stream waits.
      if (opp <= floor_) {
        floor_ = opp;
        copy_to(pos());
      }
      span(opp).start = pos();
      if (next_token(doc_) != 1) {
        // The end of the data, or a "]" that closed nothing (its text goes with the next run).
        doc_.lexer_input = &in_;
        const int c = in_.getc();
        if (c < 0) break;
        in_.unget(c);
        continue;
      }
      doc_.lexer_input = &in_;
      if (opp <= 0) continue;
      SPAN& s = span(opp - 1);
      int64_t end = pos();
      while (end > s.start && is_content_space(data_[end - 1]))
        --end;
      s.end = end;
      const PDFVALUE& top = opstack_operand(1);
      // A lone minus sign, read as the number 0, is the operator "-": it is dropped and leaves
      // its operands for the next operator.
      if (top.type == PDF_INTEGER && doc_.token.type == PDF_INTEGER &&
          doc_.token_text_length == 1 && doc_.token_text.ptr[0] == '-') {
        opstack_pop(1);
        continue;
      }
      if (top.type != PDF_KEYWORD) continue;
      const int32_t id = name_id(top);
      opstack_pop(1);
      if (!run_operator(id)) break;
    }
    // Operands with no operator after them stay as they were written.
    if (limit_ > copied_) {
      dump_hex(data_ + copied_, size_t(limit_ - copied_), "left");
      copy_to(limit_);
    }
  }

  bool changed() const {
    return out_->size() != size_t(size_) ||
           (out_->size() > 0 && std::memcmp(out_->data(), data_, out_->size()) != 0);
  }
  PDFOSTREAM* take_output() { return out_.release(); }
  int32_t rewritten() const { return rewritten_; }

private:
  int64_t pos() { return in_.tell(); }

  SPAN& span(int32_t index) {
    if (size_t(index) >= spans_.size()) spans_.resize(size_t(index) + 16);
    return spans_[size_t(index)];
  }

  void copy_to(int64_t end) {
    if (end <= copied_) return;
    out_->write(data_ + copied_, unsigned(end - copied_));
    copied_ = end;
  }

  // Runs one operator (popped; its operands on the stack). False: the stream ends here.
  bool run_operator(int32_t id) {
    GSTATE& gs = doc_.gstate;
    const int64_t op_end = span(opp).end;
    switch (id) {
    case N_BI:
      // The image's keys and values collect above the mark until ID.
      opstack_push(mark_value(false));
      return true;
    case N_ID:
      inline_image();
      break;
    case N_CS:
      lookup_colorspace();
      set_colorspace(gs.stroke);
      break;
    case N_cs:
      lookup_colorspace();
      set_colorspace(gs.fill);
      break;
    case N_G:
      set_name_value(gs.stroke.colorspace, builtin_name(N_DeviceGray));
      set_color_components(gs.stroke);
      break;
    case N_g:
      set_name_value(gs.fill.colorspace, builtin_name(N_DeviceGray));
      set_color_components(gs.fill);
      break;
    case N_RG:
    case N_K:
      set_name_value(gs.stroke.colorspace, builtin_name(id == N_RG ? N_DeviceRGB : N_DeviceCMYK));
      colour(gs.stroke, true, op_end);
      break;
    case N_rg:
    case N_k:
      set_name_value(gs.fill.colorspace, builtin_name(id == N_rg ? N_DeviceRGB : N_DeviceCMYK));
      colour(gs.fill, false, op_end);
      break;
    case N_SC:
    case N_SCN:
      colour_or_pattern(gs.stroke, true, op_end);
      break;
    case N_sc:
    case N_scn:
      colour_or_pattern(gs.fill, false, op_end);
      break;
    case N_gs:
      extgstate();
      break;
    case N_q:
      save_gstate(doc_);
      break;
    case N_Q:
      restore_gstate(doc_);
      break;
    case N_Do:
      draw_xobject();
      break;
    case N_sh:
      shading();
      break;
    case N_endstream:
      // Data read past the end of the content: the stream ends before the keyword.
      limit_ = span(opp).start;
      return false;
    case N_dash:
      return true;
    default:
      break;
    }
    opstack_pop(opp);
    floor_ = opp;
    copy_to(pos());
    return true;
  }

  // CS and cs: the space looked up in the resources; an entry that this walk replaced in shared
  // resources is read as the content was written, in the original space.
  void lookup_colorspace() {
    if (opp <= 0) return;
    Value name(opstack_operand(1));
    resolve_ref(name);
    lookup_resource(doc_, N_ColorSpace);
    if (doc_.replaced_spaces.count == 0) return;
    Value original;
    if (name.type() == PDF_NAME) {
      Value spaces = dict_get(doc_.current_resources, N_ColorSpace);
      if (replaced_space_original(doc_, spaces, name, original)) {
        assign_value(opstack_operand(1), original);
        return;
      }
    }
    Value found(opstack_operand(1));
    if (replaced_space_original(doc_, found, Value(), original))
      assign_value(opstack_operand(1), original);
  }

  // RG rg K k, and SC SCN sc scn without a pattern name: the components in the target space
  // and the target's operator in place of the operands and the operator. An operator with
  // fewer operands than its space has components stays as it is.
  void colour(COLORSTATE& c, bool stroke, int64_t op_end) {
    COLORCONVERTER& cv = doc_.converter;
    PDFVALUE space;
    copy_value(space, c.colorspace);
    if (converter_set_source(cv, space) && opp >= cv.in_channels) {
      converter_convert_operands(cv, *out_, 0);
      const char* letter = cv.out_channels == 4 ? (stroke ? "K" : "k") : (stroke ? "G" : "g");
      out_->write(letter, 1);
      copied_ = op_end;
      copy_to(pos());
      ++rewritten_;
    }
    set_color_components(c);
  }

  void colour_or_pattern(COLORSTATE& c, bool stroke, int64_t op_end) {
    if (resolve_operand(1) == PDF_NAME)
      pattern(c);
    else
      colour(c, stroke, op_end);
  }

  // A pattern colour: the components below the pattern name (an uncoloured pattern's colour
  // in the underlying space) converted, the name and the operator kept.
  void pattern(COLORSTATE& c) {
    lookup_resource(doc_, N_Pattern);
    if (!is_pattern_space(c)) set_name_value(c.colorspace, builtin_name(N_Pattern));
    COLORCONVERTER& cv = doc_.converter;
    // The components are in the underlying space: one that is the target already (a pattern
    // base this walk or an earlier one converted) has nothing to convert.
    Value underlying(c.colorspace);
    if (resolve_ref(underlying) == PDF_ARRAY && value_length(underlying) >= 2)
      underlying = array_get(underlying, 1);
    else
      underlying = Value(c.colorspace);
    PDFVALUE space = underlying.release();
    if (converter_set_source(cv, space) && opp >= cv.in_channels + 1) {
      int64_t start = span(opp - 1).start;
      if (start < copied_) start = copied_;
      converter_convert_operands(cv, *out_, 1);
      copied_ = start;
      copy_to(pos());
      ++rewritten_;
    }
    set_color_components(c);
  }

  // gs: the graphics state follows the ExtGState found; a name the resources do not have sets
  // nothing.
  void extgstate() {
    if (opp <= 0) return;
    lookup_resource(doc_, N_ExtGState);
    if (resolve_operand(1) == PDF_DICT) set_extgstate(doc_);
  }

  void draw_xobject() {
    if (opp <= 0) return;
    lookup_resource(doc_, N_XObject);
    Value xobject(opstack_operand(1));
    Value subtype = dict_get(xobject, N_Subtype);
    switch (name_id(subtype)) {
    case N_Form:
      opstack_pop(1);
      convert_form(doc_, xobject);
      break;
    case N_Image:
      convert_image_colors(doc_);
      break;
    default:
      break;
    }
  }

  void shading() {
    if (opp <= 0) return;
    lookup_resource(doc_, N_Shading);
    next_content_element(doc_.loc, kElementShading);
    Value shading;
    opstack_pop_into(shading.get());
    convert_shading(doc_, shading);
  }

  // ID: the image's data is read through (and converted when it can be); the text up to the
  // EI then goes with the default copy.
  void inline_image() {
    doc_.loc.element_kind = kElementImage;
    const int32_t space_token = colorspace_token();
    expand_inline_image_keys(doc_);
    Value dict;
    if (opp > 0) opstack_pop_into(dict.get());
    if (space_token >= 0) indexed_palette(dict, span(space_token));
    if (convert_inline_image(doc_, dict, in_, *out_)) {
      ++rewritten_;
      copied_ = pos();
    } else {
      copy_to(pos());
    }
    find_inline_image_end(&in_);
  }

  // The stack index of the value of the image's /CS (or /ColorSpace) between BI and ID, -1
  // when it has none or its text is not in this input.
  int32_t colorspace_token() {
    int32_t mark = opp - 1;
    while (mark >= 0 && opstack.ptr[mark].type != PDF_MARK)
      --mark;
    if (mark < floor_) return -1;
    for (int32_t k = mark + 1; k + 1 < opp; k += 2) {
      const PDFVALUE& key = opstack.ptr[k];
      if (key.type != PDF_NAME) continue;
      const int32_t id = name_id(key);
      if (id == N_CS || id == N_ColorSpace) return span(k + 1).start >= 0 ? k + 1 : -1;
    }
    return -1;
  }

  // An Indexed image's palette in the target space: base and lookup table in place of the old
  // ones in the image's text, every other entry as written. The data stays as it is.
  void indexed_palette(const PDFVALUE& dict, SPAN where) {
    Value space = dict_get(dict, N_ColorSpace);
    if (space.type() != PDF_ARRAY || value_length(space) < 2) return;
    const int32_t family = name_id(array_get(space, 0));
    if (family != N_Indexed && family != N_I) return;
    Value base = array_get(space, 1);
    // A tint base (its components convert where its alternate does) has no inline form.
    const int32_t base_family =
        resolved_type(base) == PDF_ARRAY ? name_id(array_get(base, 0)) : name_id(base);
    if (base_family == N_Separation || base_family == N_DeviceN) return;
    const int32_t components = colorspace_components(base);
    const bool gray = doc_.options.convert_to_gray != 0;
    if (gray ? components <= 1 : components != 3) return;
    Value before = array_get(space, 3);
    // The abbreviation is converted as the space it stands for and written as it was.
    if (family == N_I) array_put(space, 0, builtin_name_value(N_Indexed));
    convert_colorspace(doc_, space);
    if (family == N_I) array_put(space, 0, builtin_name_value(N_I));
    Value after = array_get(space, 3);
    const bool same = after.type() != PDF_STRING ||
                      (before.type() == PDF_STRING && before->u.string == after->u.string);
    if (same) return;
    COLORCONVERTER& cv = doc_.converter;
    array_put(space, 1, builtin_name_value(cv.out_channels == 4 ? N_CMYK : N_G));
    copy_to(where.start);
    write_value(doc_, space, *out_, kWriteHexStrings);
    copied_ = where.end;
  }

  PDFDOC& doc_;
  const uint8_t* data_;
  int64_t size_;
  int64_t limit_; // where the text ends: the data's end, or a stray endstream
  MEMSTREAM in_;
  std::unique_ptr<PDFOSTREAM> out_;
  std::vector<SPAN> spans_;
  int64_t copied_ = 0;
  // Operands below this stack depth came from before this stream (the page's previous stream,
  // the content that draws this one): their text is not in this input.
  int32_t floor_;
  int32_t rewritten_ = 0;
};

// The grey target space as /DefaultGray of the current resources, which are made (and given to
// the owner) when there are none.
void register_default_gray(PDFDOC& doc) {
  if (has_resource_colorspace(doc, builtin_name(N_DefaultGray))) return;
  if (resolved_type(doc.current_resources) != PDF_DICT) {
    Value fresh;
    new_dict_value(fresh, 3);
    assign_value(doc.current_resources, fresh);
    if (resolved_type(doc.resource_owner) == PDF_DICT)
      dict_put(doc.resource_owner, N_Resources, fresh);
    log_warning(doc.log, "Inserting Resources");
  }
  Value spaces = dict_get(doc.current_resources, N_ColorSpace);
  if (resolved_type(spaces) != PDF_DICT) {
    new_dict_value(spaces, 3);
    dict_put(doc.current_resources, N_ColorSpace, spaces);
  }
  Value gray;
  gray_target_space(doc, gray);
  dict_put(spaces, N_DefaultGray, gray);
}

} // namespace

void rewrite_content_colors(PDFDOC& doc, const PDFVALUE& stream_in) {
  Value stream(stream_in);
  resolve_ref(stream);
  if (!value_is_stream(stream)) return;
  // Once per walk: content that several pages, fonts or arrays share is converted where it is
  // met first (converted text read again would be taken for colour still to convert).
  PDFDICT* body = stream->u.dict;
  if (body->pass_stamp == doc.pass_stamp) return;
  body->pass_stamp = doc.pass_stamp;
  PDFOSTREAM text;
  {
    Value copy(stream);
    FilterPtr<> d(open_stream(copy, 1));
    text.copy_from(d.get(), 0x7fffffff);
  }
  LexerInputScope input_scope(doc);
  ColourRewrite r(doc, text.data(), text.size());
  r.run();
  if (!r.changed()) return;
  flate_compress_stream(stream, r.take_output(), 0);
  if (!doc.targets.pdfx1a && r.rewritten() > 0) register_default_gray(doc);
}

} // namespace varnel
