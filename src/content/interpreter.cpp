#include "content/interpreter.h"

#include "content/color_ops.h"
#include "content/colorspace_check.h"
#include "content/gstate.h"
#include "content/inline_image.h"
#include "content/lzw_inline.h"
#include "content/operators.h"
#include "content/xobjects.h"
#include "core/checked.h"
#include "core/codec_base.h"
#include "core/debug.h"
#include "core/decode_budget.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/lexer.h"
#include "core/names.h"
#include "core/opstack.h"
#include "core/page_walk.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/value_access.h"
#include "core/value_text.h"
#include "image/color_convert.h"
#include "pdfa/check_services.h"
#include "pdfa/fix_gate.h"
#include "pdfa/page_rules.h"
#include "tagged/tagging.h"

namespace varnel {

int32_t& clip_counter() {
  static int32_t counter = 0;
  return counter;
}

ResourceScope::ResourceScope(PDFDOC& doc, const PDFVALUE& resources, const PDFVALUE& owner)
    : doc_(doc), resources_(doc.current_resources), owner_(doc.resource_owner) {
  ++doc.scope_depth;
  assign_value(doc.current_resources, resources);
  assign_value(doc.resource_owner, owner);
}

ResourceScope::~ResourceScope() {
  assign_value(doc_.current_resources, resources_);
  assign_value(doc_.resource_owner, owner_);
  --doc_.scope_depth;
}

double pop_number() {
  if (opp <= 0) throw_stackunderflow();
  resolve_operand(1);
  const PDFVALUE& v = opstack_operand(1);
  double r;
  if (v.type == PDF_INTEGER || v.type == PDF_INTEGER2)
    r = static_cast<double>(v.u.i);
  else if (v.type == PDF_REAL)
    r = v.u.r;
  else
    throw_typecheck();
  opstack_pop(1);
  return r;
}

int32_t pop_integer() {
  if (opp <= 0) throw_stackunderflow();
  resolve_operand(1);
  const PDFVALUE& v = opstack_operand(1);
  int32_t r;
  if (v.type == PDF_INTEGER)
    r = clamp_i32(v.u.i);
  else if (v.type == PDF_REAL)
    r = clamp_real_to_i32(v.u.r);
  else
    throw_typecheck();
  opstack_pop(1);
  return r;
}

void read_matrix(double m[6]) {
  if (opp < 6) throw_stackunderflow();
  for (int i = 0; i < 6; ++i) {
    resolve_operand(6 - i);
    const PDFVALUE& v = opstack_operand(6 - i);
    if (v.type == PDF_INTEGER || v.type == PDF_INTEGER2)
      m[i] = static_cast<double>(v.u.i);
    else if (v.type == PDF_REAL)
      m[i] = v.u.r;
    else
      throw_typecheck();
  }
  opstack_pop(6);
}

void drop_stack_leftovers(PDFDOC& doc) {
  if (opp <= 0) return;
  // A keyword is shown as its text alone.
  const char* last =
      doc.token.type == PDF_KEYWORD ? name_record_text(doc.token.u.name) : value_to_text(doc.token);
  debug_print("Stack not empty (%d objects, last token: %s)\n", opp, last);
  for (int32_t i = 0; i < opp; ++i)
    debug_print("  STACK[%d] = %s\n", i, value_to_text(opstack.ptr[i]));
  opstack_pop(opp);
}

namespace {

// What a content run changes in the document and gives back when it ends, also when a
// handler throws: the lexer's input, the stream's LZW inline-image count (a form drawn from
// the stream counts its own) and the roles that d0 and d1 set.
class StreamScope {
public:
  explicit StreamScope(PDFDOC& doc)
      : doc_(doc), input_(doc), lzw_(doc.lzw_inline_images), roles_(doc.color.content_roles) {
    doc.lzw_inline_images = 0;
    edits_.swap(doc.inline_edits);
  }
  ~StreamScope() {
    doc_.lzw_inline_images = lzw_;
    doc_.color.content_roles = roles_;
    doc_.inline_edits.swap(edits_);
  }
  StreamScope(const StreamScope&) = delete;
  StreamScope& operator=(const StreamScope&) = delete;

private:
  PDFDOC& doc_;
  LexerInputScope input_;
  int32_t lzw_;
  COLORROLE roles_;
  INLINEEDITS edits_; // those of the stream that drew this one
};

// Reads the next token of the stream: true when one was read. A "]" that closes nothing is
// skipped rather than taken for the end of the data.
bool next_content_token(PDFDOC& doc, FILTER* d) {
  for (;;) {
    doc.lexer_input = d;
    if (next_token(doc) == 1) return true;
    int c = d->getc();
    if (c < 0) return false;
    d->unget(c);
  }
}

using OPERATOR_TABLE = bool (*)(PDFDOC& doc, int32_t id, FILTER* d);

// True when the innermost open mark below the operator token is an array's "[": an operator
// met there belongs to the array (viewers keep collecting the array and skip the operator, so
// a TJ array with operators inside still shows all its strings). Only the top entries are
// looked at, so an array left open does not make each operator scan the whole stack; past them
// the operator runs as it would outside an array.
bool inside_open_array() {
  constexpr int32_t kArrayScan = 64;
  int32_t floor = mark_floor() > 0 ? mark_floor() : 0;
  if (opp - 1 - kArrayScan > floor) floor = opp - 1 - kArrayScan;
  for (int32_t i = opp - 2; i >= floor; --i)
    if (opstack.ptr[i].type == PDF_MARK) return is_array_mark(opstack.ptr[i]);
  return false;
}

// Runs the stream's operators through the table; a false return ends the stream.
void run_stream(PDFDOC& doc, FILTER* d, OPERATOR_TABLE table) {
  while (next_content_token(doc, d)) {
    // The lexer reads a lone minus sign as the number 0; in content it is the operator "-",
    // which leaves the operands before it for the next operator.
    if (doc.token.type == PDF_INTEGER && doc.token_text_length == 1 &&
        doc.token_text.ptr[0] == '-') {
      opstack_pop(1);
      continue;
    }
    if (doc.token.type == PDF_KEYWORD && opp > 0) {
      const int32_t id = doc.token.u.name ? doc.token.u.name->id : -1; // name_id of a keyword
      if (id != N_endstream && inside_open_array()) {
        debug_print("Operator %s inside an array skipped\n", name_record_text(doc.token.u.name));
        opstack_pop(1);
        continue;
      }
      opstack_pop(1);
      bool go_on = table(doc, id, d);
      doc.lexer_input = d;
      if (!go_on) break;
    }
  }
}

// Calls run on each stream of a page's /Contents: one stream, or an array whose elements that
// are not streams are skipped.
template <typename Run> void each_content_stream(Value& contents, Run run) {
  if (contents.type() == PDF_ARRAY) {
    const int32_t n = value_length(contents);
    for (int32_t k = 0; k < n; ++k) {
      Value element = array_get(contents, k);
      resolve_ref(element);
      if (value_is_stream(element)) run(element);
    }
  } else if (value_is_stream(contents)) {
    Value copy(contents);
    run(copy);
  }
}

// Under a conformance target: the stream's data was found broken while it was read.
void report_broken_data(PDFDOC& doc, const Value& stream, const FILTER* decoded) {
  if (!doc.targets.any_target || !decoding_chain_broken(decoded)) return;
  const CHECKLOC saved = doc.loc;
  doc.loc.element = -1;
  doc.loc.element_kind = -1;
  if (stream.type() == PDF_REF) {
    doc.loc.object = stream->u.ref.num;
    doc.loc.generation = stream->u.ref.gen;
  }
  report_check_msg(doc, kMsgError, kMsgContentNotDecodable);
  doc.loc = saved;
}

} // namespace

void interpret_content(PDFDOC& doc, PDFVALUE& stream_in, CONTENTREAD* read) {
  Value stream = Value::adopt(stream_in);
  stream_in = PDFVALUE{};
  if (doc.content_runs_off) return;
  StreamScope scope(doc);
  FilterPtr<> d;
  {
    Value copy(stream);
    d.reset(open_stream(copy, 1));
  }
  {
    BudgetedRead budget(doc, d.get());
    run_stream(doc, d.get(), run_content_operator);
  }
  report_broken_data(doc, stream, d.get());
  const bool lzw = doc.lzw_inline_images != 0;
  if (read) {
    if (auto* decoding = dynamic_cast<DECODINGFILTER*>(d.get())) read->decoded = decoding->position;
    read->rewritten = lzw || !doc.inline_edits.removed.empty();
  }
  if (lzw || !doc.inline_edits.removed.empty()) {
    {
      Value copy(stream);
      rewrite_lzw_inline_images(doc, copy);
    }
    if (lzw && doc.targets.pdf20) {
      Value copy(stream);
      rewrite_content_stream(doc, copy);
    }
  }
}

void check_content_stream(PDFDOC& doc, PDFVALUE& stream_in) {
  Value stream = Value::adopt(stream_in);
  stream_in = PDFVALUE{};
  StreamScope scope(doc);
  FilterPtr<> d;
  {
    Value copy(stream);
    d.reset(open_stream(copy, 1));
  }
  BudgetedRead budget(doc, d.get());
  run_stream(doc, d.get(), run_reduced_operator);
  report_broken_data(doc, stream, d.get());
}

void interpret_page(PDFDOC& doc, const PDFVALUE& page_in, int32_t page_index) {
  Value page(page_in);
  resolve_ref(page);
  if (page.type() != PDF_DICT) return;
  Value contents = dict_get(page, N_Contents);
  resolve_ref(contents);
  Value inherited = get_inherited_attr(page, builtin_name(N_Resources));
  assign_value(doc.inherited_resources, inherited);
  Value saved_resources(doc.current_resources), saved_owner(doc.resource_owner);
  ++doc.scope_depth;
  assign_value(doc.current_resources, inherited);
  assign_value(doc.resource_owner, page);
  doc.loc.page = page_index;
  doc.loc.element = -1;
  doc.loc.element_kind = -1;
  reset_gstate(doc);
  begin_page_marked_content(doc);
  auto restore = [&] {
    assign_value(doc.current_resources, saved_resources);
    assign_value(doc.resource_owner, saved_owner);
    --doc.scope_depth;
  };
  try {
    each_content_stream(contents, [&](Value& stream) { interpret_content(doc, stream); });
    drop_stack_leftovers(doc);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

void check_page_contents(PDFDOC& doc) {
  doc.images_drawn = 0;
  // A damaged page tree: an entry that is no dictionary is reported and the pages after it
  // are still checked.
  auto not_dictionary = [&doc](int32_t i) {
    doc.scope_depth = 0;
    report_page_not_dictionary(doc, i);
  };
  for_each_page_with_progress(
      doc,
      [&doc](Value& page) {
        doc.scope_depth = 0;
        Value contents = dict_get(page, N_Contents);
        resolve_ref(contents);
        ++doc.pass_stamp;
        Value inherited = get_inherited_attr(page, builtin_name(N_Resources));
        assign_value(doc.inherited_resources, inherited);
        ++doc.scope_depth;
        Value saved_resources(doc.current_resources), saved_owner(doc.resource_owner);
        assign_value(doc.current_resources, doc.inherited_resources);
        assign_value(doc.resource_owner, page);
        doc.loc.object = 0;
        doc.loc.generation = 0;
        reset_gstate(doc);
        doc.loc.element = -1;
        doc.loc.element_kind = -1;
        auto restore = [&] {
          release_value(doc.tags.mcid_table);
          doc.loc.element = -1;
          doc.loc.element_kind = -1;
          assign_value(doc.current_resources, saved_resources);
          assign_value(doc.resource_owner, saved_owner);
          --doc.scope_depth;
        };
        try {
          each_content_stream(contents, [&](Value& stream) { check_content_stream(doc, stream); });
        } catch (...) {
          restore();
          throw;
        }
        drop_stack_leftovers(doc);
        restore();
      },
      not_dictionary);
}

} // namespace varnel
