#include "fonts/cmap_parse.h"

#include <cstring>

#include "core/check_msg.h"
#include "core/document.h"
#include "core/filter.h"
#include "core/lexer.h"
#include "core/varnel_int.h"
#include "fonts/cmap.h"
#include "fonts/cmap_load.h"
#include "fonts/predefined_cmaps.h"

namespace varnel {

namespace {

// Reads the next token of the parse's input; false at the end of the data. A "]" that closes
// nothing is skipped rather than taken for the end.
bool read_token(PDFDOC& doc) {
  FILTER* in = doc.lexer_input;
  for (;;) {
    if (next_token(doc) == 1) return true;
    if (!in) return false;
    const int c = in->getc();
    if (c < 0) return false;
    in->unget(c);
    doc.lexer_input = in;
  }
}

bool token_is_string(const PDFDOC& doc) { return doc.token.type == PDF_STRING; }

// The end keyword of a block (endcodespacerange, endcidrange, endbfchar, ...): the one token
// that ends a block without being dispatched again.
bool token_ends_block(const PDFDOC& doc) {
  return doc.token.type == PDF_KEYWORD && doc.token.u.name &&
         std::strncmp(name_record_text(doc.token.u.name), "end", 3) == 0;
}

// Reads the two strings of a block's next bounds, the operands of the entry before dropped
// (the stack back to the block's depth): 1 when both came (the low one in low, the high one
// the document's token), 0 when a token that is no string came (the block ends), -1 at the
// end of the data.
int read_bounds(PDFDOC& doc, int32_t depth, Value& low) {
  opstack_pop_to(depth);
  if (!read_token(doc)) return -1;
  if (!token_is_string(doc)) return 0;
  low = Value(doc.token);
  if (!read_token(doc)) return -1;
  return token_is_string(doc) ? 1 : 0;
}

// Ends a block reader: the stack back to the block's depth, the token that ended the block
// pushed again (as when it was read) unless it was the end keyword. True when it is pending.
bool end_block(PDFDOC& doc, int32_t depth) {
  const bool pending = !token_ends_block(doc);
  opstack_pop_to(depth);
  if (pending) opstack_push(doc.token);
  return pending;
}

// The string's bytes as a big-endian number; a string longer than 8 bytes counts as a number
// beyond every code.
uint64_t string_code(const PDFSTRING* s) {
  if (!s) return 0;
  if (s->length > 8) return UINT64_MAX;
  uint64_t v = 0;
  for (int32_t i = 0; i < s->length; ++i)
    v = v << 8 | s->data[i];
  return v;
}

// 256^n: one past the largest code of n bytes (beyond every code for n of 8 or more).
uint64_t code_limit(int32_t n) { return n >= 8 ? UINT64_MAX : uint64_t{1} << (8 * n); }

// Counts one code stored by a range block; LIMITCHECK (ending the parse) when the parse has
// stored as many as it may.
void take_step(CMAPREADER& r) {
  if (--r.steps_left < 0) throw_limitcheck();
}

void store_cid(CMAP& cmap, int64_t code, int64_t cid) {
  const int32_t v = clamp_i32(cid);
  codemap_set(cmap.codes, code < 0 || code > 0xFFFF ? -1 : int32_t(code), v);
  if (v > cmap.max_cid) cmap.max_cid = v;
}

// Adds one to a big-endian byte string; false when the carry leaves its first byte.
bool increment_bytes(uint8_t* b, int32_t n) {
  for (int32_t i = n - 1; i >= 0; --i)
    if (++b[i] != 0) return true;
  return false;
}

// Every code from low to high (as a number of low's length: the walk ends when it would carry
// out of low's first byte) gets the destination: an integer CID that rises by one per code
// unless same is set, or a Unicode string that rises likewise. Codes above 0xFFFF cannot be
// stored, so the walk ends there.
void store_range(CMAPREADER& r, const PDFSTRING* low, const PDFSTRING* high, const PDFVALUE& dest,
                 bool same) {
  const uint64_t first = string_code(low);
  const uint64_t last = string_code(high);
  const uint64_t limit = code_limit(low ? low->length : 0);
  if (dest.type == PDF_INTEGER) {
    int64_t cid = dest.u.i;
    for (uint64_t c = first; c <= last && c < limit && c <= 0xFFFF; ++c) {
      take_step(r);
      store_cid(r.cmap, int64_t(c), cid);
      if (!same && cid < INT64_MAX) ++cid;
    }
    return;
  }
  const PDFSTRING* s = dest.u.string;
  const int32_t n = s ? s->length : 0;
  uint8_t bytes[16] = {};
  // A value longer than 15 bytes is never stored; it still walks the codes.
  const bool storable = n <= 15;
  if (storable && n > 0) std::memcpy(bytes, s->data, size_t(n));
  for (uint64_t c = first; c <= last && c < limit && c <= 0xFFFF; ++c) {
    take_step(r);
    if (storable) cmap_set_unicode(r.cmap, int32_t(c), bytes, n);
    if (!same && (!storable || !increment_bytes(bytes, n))) break;
  }
}

void store_char(CMAP& cmap, int64_t code, const PDFVALUE& dest) {
  if (dest.type == PDF_STRING) {
    if (code < 0 || code > 0xFFFF || !dest.u.string) return;
    cmap_set_unicode(cmap, int32_t(code), dest.u.string->data, dest.u.string->length);
  } else if (dest.type == PDF_INTEGER) {
    store_cid(cmap, code, dest.u.i);
  }
}

// The range blocks: low, high and a destination (a string or an integer, or with arrays
// allowed "[" and a string per code).
bool read_range_block(CMAPREADER& r, bool notdef) {
  PDFDOC& doc = r.doc;
  const int32_t depth = opp;
  for (;;) {
    Value low;
    const int bounds = read_bounds(doc, depth, low);
    if (bounds < 0) return false;
    if (bounds == 0) break;
    Value high(doc.token);
    if (!read_token(doc)) return false;
    const PDFVALUE& dest = doc.token;
    if (dest.type == PDF_STRING || dest.type == PDF_INTEGER) {
      Value d(dest);
      store_range(r, low->u.string, high->u.string, d, notdef);
      continue;
    }
    if (notdef || dest.type != PDF_MARK || !is_array_mark(dest)) break;
    // One string per code from low upwards, up to the token that is no string; the mark stays
    // below them so that "]" folds.
    const int32_t mark_top = opp;
    int64_t code = int64_t(string_code(low->u.string) & 0x7FFFFFFF);
    for (;;) {
      opstack_pop_to(mark_top);
      if (!read_token(doc)) return false;
      if (!token_is_string(doc)) break;
      Value d(doc.token);
      store_char(r.cmap, code, d);
      if (code <= 0xFFFF) ++code;
    }
    if (doc.token.type != PDF_ARRAY) break; // the block ended inside the array
  }
  return end_block(doc, depth);
}

// Which operator a token dispatches to (names and keywords alike).
int32_t dispatch_id(const PDFDOC& doc) {
  const uint8_t t = doc.token.type;
  return t == PDF_KEYWORD || t == PDF_NAME ? name_id(doc.token) : -1;
}

// Keeps the operands the text leaves between its operators from piling up: above this many,
// all but the top one are dropped (only usecmap reads an operand, the one just below it).
constexpr int32_t kMaxLooseOperands = 1024;

void trim_operands(int32_t depth) {
  if (opp - depth <= kMaxLooseOperands) return;
  Value top;
  opstack_pop_into(top.get());
  opstack_pop_to(depth);
  opstack_push(top);
}

void run_usecmap(PDFDOC& doc, VALUEMAP& cache, int32_t host_lookup, CMAP& cmap, int32_t depth) {
  if (opp <= depth) return;
  Value name(opstack_operand(1));
  opstack_pop(1);
  // The load reads the target with the lexer and gives the parse its input back.
  CMAP* parent = load_cmap(doc, cache, name, host_lookup);
  if (parent) {
    cmap_copy(cmap, *parent);
  } else if (doc.targets.pdfa2plus && !is_predefined_cmap(name)) {
    report_check_msg(doc, kMsgError, 20);
  }
}

void parse_text(PDFDOC& doc, VALUEMAP& cache, int32_t host_lookup, CMAP& cmap, int32_t depth) {
  CMAPREADER r{doc, cmap, limits::kMaxCMapRangeCodes};
  bool have_token = opp > depth;
  for (;;) {
    if (!have_token && !read_token(doc)) return;
    have_token = false;
    const int32_t id = dispatch_id(doc);
    if (doc.token.type == PDF_KEYWORD && opp > depth) opstack_pop(1);
    switch (id) {
    case N_WMode:
      if (!read_token(doc)) return;
      cmap.wmode = opstack_pop_int();
      break;
    case N_begincodespacerange:
      have_token = read_codespace_ranges(r);
      break;
    case N_begincidrange:
    case N_beginbfrange:
      have_token = read_cmap_ranges(r);
      break;
    case N_beginnotdefrange:
      have_token = read_notdef_ranges(r);
      break;
    case N_begincidchar:
    case N_beginbfchar:
    case N_beginnotdefchar:
      have_token = read_cmap_char_block(r);
      break;
    case N_usecmap:
      run_usecmap(doc, cache, host_lookup, cmap, depth);
      break;
    default:
      break;
    }
    trim_operands(depth);
  }
}

} // namespace

bool read_codespace_ranges(CMAPREADER& r) {
  PDFDOC& doc = r.doc;
  const int32_t depth = opp;
  for (;;) {
    Value low;
    const int bounds = read_bounds(doc, depth, low);
    if (bounds < 0) return false;
    if (bounds == 0) break;
    const PDFSTRING* lo = low->u.string;
    const PDFSTRING* hi = doc.token.u.string;
    const int32_t n = lo ? lo->length : 0;
    if (!hi || hi->length != n || n < 1 || n > 4) throw_rangecheck();
    cmap_add_range(r.cmap, lo->data, hi->data, n);
    if (r.cmap.range_count >= kMaxCodespaceRanges) {
      opstack_pop_to(depth);
      return false;
    }
  }
  return end_block(doc, depth);
}

bool read_cmap_ranges(CMAPREADER& r) { return read_range_block(r, false); }

bool read_notdef_ranges(CMAPREADER& r) { return read_range_block(r, true); }

bool read_cmap_char_block(CMAPREADER& r) {
  PDFDOC& doc = r.doc;
  const int32_t depth = opp;
  for (;;) {
    opstack_pop_to(depth);
    if (!read_token(doc)) return false;
    if (!token_is_string(doc)) break;
    Value source(doc.token);
    if (!read_token(doc)) return false;
    if (!token_is_string(doc) && doc.token.type != PDF_INTEGER) break;
    read_cmap_chars(r.cmap, source, doc.token);
  }
  return end_block(doc, depth);
}

void read_cmap_chars(CMAP& cmap, const PDFVALUE& source, const PDFVALUE& destination) {
  int64_t code;
  if (source.type == PDF_INTEGER)
    code = source.u.i;
  else if (source.type == PDF_STRING)
    code = int64_t(uint32_t(string_to_int(source.u.string)));
  else
    return;
  store_char(cmap, code, destination);
}

CMAP* parse_cmap(PDFDOC& doc, VALUEMAP& cache, int32_t host_lookup, int32_t depth) {
  const int32_t id = opp > depth && doc.token.type == PDF_KEYWORD ? name_id(doc.token) : -1;
  if (id == N_MarnIte || id == N_Marnite) {
    opstack_pop_to(depth);
    FILTER* in = doc.lexer_input;
    if (!in) return nullptr;
    try {
      in->seek(0);
    } catch (const VarnelError&) {
      return nullptr;
    }
    return id == N_MarnIte ? read_cmap_file(doc, cache, host_lookup, *in) : read_cidunifile(*in);
  }
  CMAP* cmap = cmap_new();
  {
    MarkFloorGuard marks(depth);
    try {
      parse_text(doc, cache, host_lookup, *cmap, depth);
    } catch (const VarnelError&) {
    } catch (...) {
      opstack_pop_to(depth);
      free_cmap(cmap);
      throw;
    }
  }
  opstack_pop_to(depth);
  return cmap;
}

} // namespace varnel
