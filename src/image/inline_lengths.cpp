// The inline-image length pass of PDF 2.0 targets: every inline image of every content stream
// states the length of its data as /L; a missing or wrong one is reported and the image's
// dictionary written again with the length found. Everything else is copied byte for byte.
// (rewrite_content_stream and walk_content_streams are declared in image/color_convert.h.)
#include <cstring>
#include <memory>
#include <vector>

#include "content/gstate.h"
#include "content/inline_image.h"
#include "content/interpreter.h"
#include "content/resources.h"
#include "core/check_msg.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/errors.h"
#include "core/lexer.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/object_load.h"
#include "core/opstack.h"
#include "core/page_walk.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/value_access.h"
#include "image/color_convert.h"
#include "pdfa/fix_gate.h"

namespace varnel {

namespace {

constexpr int32_t kMsgInlineNoLength = 428;    // inline image without a data length
constexpr int32_t kMsgInlineLengthWrong = 429; // inline image data length wrong

bool is_content_space(int c) {
  return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

// Fixed images of the running pass, for its closing log line.
int32_t g_inline_images = 0;

// One stream: its text read token by token, each inline image's length checked at ID.
class LengthRewrite {
public:
  LengthRewrite(PDFDOC& doc, const uint8_t* data, size_t size)
      : doc_(doc), data_(data), size_(int64_t(size)), limit_(size_),
        in_(const_cast<uint8_t*>(data), size), floor_(opp) {}

  void run() {
    for (;;) {
      doc_.lexer_input = &in_;
      skip_whitespace(doc_);
      if (opp <= floor_) {
        floor_ = opp;
        copy_to(pos());
      }
      span(opp) = pos();
      if (next_token(doc_) != 1) {
        doc_.lexer_input = &in_;
        const int c = in_.getc();
        if (c < 0) break;
        in_.unget(c);
        continue;
      }
      doc_.lexer_input = &in_;
      if (opp <= 0) continue;
      const PDFVALUE& top = opstack_operand(1);
      if (top.type != PDF_KEYWORD) continue;
      const int32_t id = name_id(top);
      opstack_pop(1);
      if (!run_operator(id)) break;
    }
    copy_to(limit_);
  }

  bool changed() const {
    return int64_t(out_->size()) != size_ ||
           (out_->size() > 0 && std::memcmp(out_->data(), data_, out_->size()) != 0);
  }
  PDFOSTREAM* take_output() { return out_.release(); }
  int32_t rewritten() const { return rewritten_; }

private:
  int64_t pos() { return in_.tell(); }

  int64_t& span(int32_t index) {
    if (size_t(index) >= spans_.size()) spans_.resize(size_t(index) + 16, -1);
    return spans_[size_t(index)];
  }

  void copy_to(int64_t end) {
    if (end <= copied_) return;
    out_->write(data_ + copied_, unsigned(end - copied_));
    copied_ = end;
  }

  bool run_operator(int32_t id) {
    switch (id) {
    case N_BI:
      opstack_push(mark_value(false));
      return true;
    case N_ID:
      inline_image();
      break;
    case N_Do:
      if (opp > floor_) {
        lookup_resource(doc_, N_XObject);
        Value xobject(opstack_operand(1));
        if (name_id(dict_get(xobject, N_Subtype)) == N_Form) {
          opstack_pop(1);
          normalize_form(xobject);
        }
      }
      break;
    case N_endstream:
      limit_ = span(opp);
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

  void normalize_form(const PDFVALUE& form);

  // ID: spans from the BI mark to the ID token (its index: opp now), the data from here on.
  void inline_image() {
    doc_.loc.element_kind = kElementImage;
    const int32_t id_index = opp;
    int32_t mark = opp - 1;
    while (mark >= floor_ && opstack.ptr[mark].type != PDF_MARK)
      --mark;
    // Length keys as the text writes them, found before the keys are expanded.
    std::vector<int32_t> dropped;
    for (int32_t k = mark + 1; mark >= floor_ && k + 1 < id_index; k += 2) {
      const int32_t key = name_id(opstack.ptr[k]);
      if (opstack.ptr[k].type == PDF_NAME && (key == N_L || key == N_Length)) dropped.push_back(k);
    }
    expand_inline_image_keys(doc_);
    Value dict;
    if (opp > 0) opstack_pop_into(dict.get());
    fix_inline_image_length(dict, mark, id_index, dropped);
  }

  void fix_inline_image_length(const PDFVALUE& dict, int32_t mark, int32_t id_index,
                               const std::vector<int32_t>& dropped) {
    const int64_t start = pos();
    int64_t declared = -1;
    bool fix = false;
    int32_t n;
    if (!value_as_int(dict_get(dict, N_Length), n)) {
      report_check_msg(doc_, kMsgFixable, kMsgInlineNoLength);
      fix = true;
    } else if (n < 0) {
      // No data has a negative length: it is wrong, whatever the data.
      report_check_msg(doc_, kMsgFixable, kMsgInlineLengthWrong);
      fix = true;
      declared = 0;
    } else {
      declared = n;
    }
    if (dict_get(dict, N_Filter).type() == PDF_NULL) {
      const int64_t computed = inline_image_length(doc_, dict);
      if (declared < computed) {
        if (declared >= 0) report_check_msg(doc_, kMsgFixable, kMsgInlineLengthWrong);
        fix = true;
        declared = computed;
      }
      // An "EI" inside the samples is no end; data running past the text is evidently shorter
      // than its size says, and its end is searched from its start.
      if (computed > 0 && computed <= limit_ - start) skip_bytes(&in_, computed);
    } else {
      // Filtered data ends where its decoders end, as the interpreter reads it: an "EI" inside
      // compressed bytes is no end either.
      skip_inline_image_data(doc_, dict, &in_);
    }
    const int64_t data_end = pos(); // where the data's own size or decoders end
    find_inline_image_end(&in_);
    const int64_t end = pos();
    int64_t found = end - start;
    if (end - start >= 2 && data_[end - 2] == 'E' && data_[end - 1] == 'I') {
      found -= 2;
      // A space before EI separates it from the data, unless the data's own size or decoders
      // reach the EI: then that byte is the last byte of the data.
      if (found > 0 && start + found != data_end && is_content_space(data_[start + found - 1]))
        --found;
    }
    if (declared < 0) {
      declared = found;
    } else if (declared > found && !fix) {
      report_check_msg(doc_, kMsgFixable, kMsgInlineLengthWrong);
    }
    if (declared < found) {
      for (int64_t i = found - 1; i >= declared; --i) {
        if (is_content_space(data_[start + i])) continue;
        if (!fix) report_check_msg(doc_, kMsgFixable, kMsgInlineLengthWrong);
        fix = true;
        break;
      }
    }
    if (fix && mark >= floor_) {
      ++rewritten_;
      for (int32_t k = mark; k < id_index; ++k) {
        bool skip = false;
        for (int32_t d : dropped)
          skip = skip || k == d || k == d + 1;
        if (skip) continue;
        const int64_t from = span(k), to = span(k + 1);
        if (from >= copied_ && to > from) out_->write(data_ + from, unsigned(to - from));
      }
      out_->printf("/L %lld ", static_cast<long long>(found));
      copied_ = span(id_index);
    }
    copy_to(pos());
  }

  PDFDOC& doc_;
  const uint8_t* data_;
  int64_t size_;
  int64_t limit_;
  MEMSTREAM in_;
  std::unique_ptr<PDFOSTREAM> out_{new PDFOSTREAM()};
  std::vector<int64_t> spans_; // start of the token at each stack index
  int64_t copied_ = 0;
  int32_t floor_; // operands below this depth came from before this stream
  int32_t rewritten_ = 0;
};

bool first_visit(PDFDOC& doc, const PDFVALUE& entry) {
  XREFENTRY* x = find_ref_entry(entry);
  if (!x) return true;
  if (x->pass_stamp == doc.pass_stamp) return false;
  x->pass_stamp = doc.pass_stamp;
  return true;
}

void normalize_type3_inline_images(PDFDOC& doc, const PDFVALUE& font);

// Tiling patterns and Type 3 glyph procedures of the current resources, once per pass.
void normalize_resource_inline_images(PDFDOC& doc) {
  Value resources(doc.current_resources);
  if (resolve_ref(resources) != PDF_DICT) return;
  PDFDICT* body = resources->u.dict;
  if (body->pass_stamp == doc.pass_stamp) return;
  body->pass_stamp = doc.pass_stamp;
  Value patterns = dict_get(resources, N_Pattern);
  if (first_visit(doc, patterns) && resolve_ref(patterns) == PDF_DICT) {
    for (int32_t i = 0; i < dict_slot_count(patterns); ++i) {
      Value pattern = array_get(patterns, i);
      if (resolve_ref(pattern) != PDF_DICT) continue;
      int32_t type;
      if (!value_as_int(dict_get(pattern, N_PatternType), type)) throw_typecheck();
      if (type == 1) normalize_form_inline_images(doc, pattern);
    }
  }
  Value fonts = dict_get(resources, N_Font);
  if (first_visit(doc, fonts) && resolve_ref(fonts) == PDF_DICT) {
    for (int32_t i = 0; i < dict_slot_count(fonts); ++i) {
      Value font = array_get(fonts, i);
      if (resolve_ref(font) != PDF_DICT) continue;
      if (name_id(dict_get(font, N_Subtype)) == N_Type3) normalize_type3_inline_images(doc, font);
    }
  }
}

void normalize_type3_inline_images(PDFDOC& doc, const PDFVALUE& font) {
  Value procs = dict_get(font, N_CharProcs);
  if (resolve_ref(procs) != PDF_DICT || doc.scope_depth >= kMaxContentNesting) return;
  Value resources = dict_get(font, N_Resources);
  ResourceScope scope(doc, resources, font);
  struct Location {
    PDFDOC& doc;
    CHECKLOC saved;
    ~Location() { doc.loc = saved; }
  } location{doc, doc.loc};
  doc.loc.element = kElementParked;
  for (int32_t i = 0; i < dict_slot_count(procs); ++i) {
    Value glyph = array_get(procs, i);
    if (resolve_ref(glyph) != PDF_DICT) continue;
    Value copy(glyph);
    PDFVALUE consumed = copy.release();
    rewrite_content_stream(doc, consumed);
    drop_stack_leftovers(doc);
  }
  normalize_resource_inline_images(doc);
}

void normalize_appearance_inline_images(PDFDOC& doc, const PDFVALUE& annotation) {
  Value ap = dict_get(annotation, N_AP);
  if (resolve_ref(ap) != PDF_DICT) return;
  for (int32_t i = 0; i < dict_slot_count(ap); ++i) {
    Value entry = array_get(ap, i);
    resolve_ref(entry);
    if (value_is_stream(entry)) {
      normalize_form_inline_images(doc, entry);
    } else if (entry.type() == PDF_DICT) {
      for (int32_t k = 0; k < dict_slot_count(entry); ++k) {
        Value state = array_get(entry, k);
        resolve_ref(state);
        if (value_is_stream(state)) normalize_form_inline_images(doc, state);
      }
    }
  }
}

void normalize_annotation_inline_images(PDFDOC& doc, const PDFVALUE& page) {
  Value annots = dict_get(page, N_Annots);
  if (resolve_ref(annots) != PDF_ARRAY) return;
  for (int32_t i = 0; i < value_length(annots); ++i) {
    Value annotation = array_get(annots, i);
    if (resolve_ref(annotation) == PDF_DICT) normalize_appearance_inline_images(doc, annotation);
  }
}

void normalize_page(PDFDOC& doc, const PDFVALUE& page) {
  Value contents = dict_get(page, N_Contents);
  resolve_ref(contents);
  Value resources = get_inherited_attr(page, builtin_name(N_Resources));
  assign_value(doc.inherited_resources, resources);
  ResourceScope scope(doc, resources, page);
  reset_gstate(doc);
  auto rewrite = [&](const Value& stream) {
    Value copy(stream);
    PDFVALUE consumed = copy.release();
    rewrite_content_stream(doc, consumed);
  };
  if (contents.type() == PDF_ARRAY) {
    for (int32_t k = 0; k < value_length(contents); ++k)
      rewrite(array_get(contents, k));
  } else if (value_is_stream(contents)) {
    rewrite(contents);
  }
  drop_stack_leftovers(doc);
  normalize_annotation_inline_images(doc, page);
  normalize_resource_inline_images(doc);
}

void LengthRewrite::normalize_form(const PDFVALUE& form) {
  normalize_form_inline_images(doc_, form);
  doc_.lexer_input = &in_;
}

} // namespace

void normalize_form_inline_images(PDFDOC& doc, const PDFVALUE& form_in) {
  Value form(form_in);
  if (resolve_ref(form) != PDF_DICT) return;
  // Once per pass: a form drawn again (by itself included) is not entered twice.
  if (form->u.dict->pass_stamp == doc.pass_stamp || doc.scope_depth >= kMaxContentNesting) return;
  form->u.dict->pass_stamp = doc.pass_stamp;
  Value resources = dict_get(form, N_Resources);
  ResourceScope scope(doc, resources, form);
  Value copy(form);
  PDFVALUE consumed = copy.release();
  rewrite_content_stream(doc, consumed);
  drop_stack_leftovers(doc);
  normalize_resource_inline_images(doc);
}

void rewrite_content_stream(PDFDOC& doc, PDFVALUE& stream_in) {
  Value stream = Value::adopt(stream_in);
  stream_in = PDFVALUE{};
  resolve_ref(stream);
  if (!value_is_stream(stream)) return;
  PDFOSTREAM text;
  {
    Value copy(stream);
    FilterPtr<> d(open_stream(copy, 1));
    text.copy_from(d.get(), 0x7fffffff);
  }
  LexerInputScope input_scope(doc);
  LengthRewrite r(doc, text.data(), text.size());
  r.run();
  g_inline_images += r.rewritten();
  if (r.changed()) flate_compress_stream(stream, r.take_output(), 0);
}

void walk_content_streams(PDFDOC& doc) {
  g_inline_images = 0;
  ++doc.pass_stamp;
  for_each_page_with_progress(doc, [&](Value& page) { normalize_page(doc, page); });
  if (g_inline_images != 0) log_info(doc.log, "inline images: %d", g_inline_images);
}

} // namespace varnel
