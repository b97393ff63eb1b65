#include "fonts/type3_widths.h"

#include "core/document.h"
#include "core/lexer.h"
#include "core/stream_open.h"
#include "core/varnel_int.h"
#include "fonts/encodings.h"
#include "fonts/font_record.h"
#include "fonts/font_usage.h"

namespace varnel {

namespace {

// Operands left between operators beyond this many are dropped: no operator of a glyph
// procedure takes more, and d1 reads only its sixth.
constexpr int32_t kMaxProcedureOperands = 64;

// The n-th operand from the top as a number (TYPECHECK for another kind).
double operand_number(int32_t n) {
  PDFVALUE& v = opstack_operand(n);
  if (v.type == PDF_INTEGER) return double(v.u.i);
  if (v.type == PDF_REAL) return v.u.r;
  throw_typecheck();
}

double read_advance(PDFDOC& doc, FILTER* input, int32_t depth) {
  doc.lexer_input = input;
  while (next_token(doc) == 1) {
    doc.lexer_input = input;
    if (doc.token.type != PDF_KEYWORD) {
      if (opp - depth > kMaxProcedureOperands) {
        Value top;
        opstack_pop_into(top.get());
        opstack_pop_to(depth);
        opstack_push(top);
      }
      continue;
    }
    const int32_t id = name_id(doc.token);
    opstack_pop(1);
    if (id == N_d0 && opp - depth >= 2) return operand_number(2);
    if (id == N_d1 && opp - depth >= 6) return operand_number(6);
    if (id == N_d0 || id == N_d1) return kNoWidth;
    opstack_pop_to(depth);
  }
  return kNoWidth;
}

} // namespace

int32_t type3_glyph_width(PDFDOC& doc, const PDFVALUE& procedure) {
  double result = kNoWidth;
  LexerInputScope input_scope(doc);
  const int32_t depth = opp;
  try {
    Value stream(procedure);
    if (resolve_ref(stream) == PDF_DICT && value_is_stream(stream)) {
      FilterPtr<> data(open_stream(stream, 1));
      MarkFloorGuard marks(depth);
      if (data) result = read_advance(doc, data.get(), depth);
    }
  } catch (const VarnelError&) {
  }
  opstack_pop_to(depth);
  return truncate_real_to_i32(result);
}

void check_type3_encoding(PDFDOC& doc, FONTINFO& fi) {
  Value encoding = dict_get(fi.font, N_Encoding);
  if (resolve_ref(encoding) != PDF_DICT) return;
  Value diffs = dict_get(encoding, N_Differences);
  if (resolve_ref(diffs) != PDF_ARRAY) return;
  FONTUSAGE* usage = new_font_usage(1);
  try {
    register_font_usage(doc, fi.font, usage);
  } catch (...) {
    fontusage_delete(usage);
    throw;
  }
  fi.usage = usage;
  Value procs = dict_get(fi.font, N_CharProcs);
  // Names before the first code number count from 256: they name no code.
  walk_differences_array(diffs, 256, [&](int64_t code, const PDFNAME* name) {
    if (code < 0 || code >= 256) return;
    Value procedure = dict_get(procs, name);
    codemap_set(usage->widths, int32_t(code), type3_glyph_width(doc, procedure));
  });
}

} // namespace varnel
