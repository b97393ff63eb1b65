// Object parsers on top of the lexer: array and dictionary folding, object bodies, the keyword
// stream, trailer dictionaries and built-in texts.
#include "core/parser.h"

#include <cstring>
#include <limits>
#include <vector>

#include "core/check_msg.h"
#include "core/debug.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/lexer.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/object_crypt.h"
#include "core/opstack.h"
#include "core/security_handler.h"
#include "core/streamrec.h"
#include "core/value_text.h"

namespace varnel {

namespace {

// Debug bit that traces every object body parsed.
constexpr uint32_t kTraceLoading = 0x2;

// Index of the topmost mark above the mark floor, or -1.
int32_t find_mark() {
  for (int32_t i = opp - 1; i >= mark_floor() && i >= 0; --i)
    if (opstack.ptr[i].type == PDF_MARK) return i;
  return -1;
}

// Replaces the mark at index m, and the operands above it, with the value (whose reference
// is handed over).
void replace_from_mark(int32_t m, PDFVALUE& folded) {
  opstack_pop_to(m + 1);
  release_value(opstack.ptr[m]);
  opstack.ptr[m] = folded;
  folded = PDFVALUE{};
}

// The reference that the integers num and gen make, or null when they name no object: the
// object number must be 1 or more and fit in 32 bits, the generation 0 to 0xFFFF. The 64-bit
// values are checked before anything is narrowed.
PDFVALUE make_reference(PDFDOC& doc, int64_t num, int64_t gen) {
  if (num < 1 || num > std::numeric_limits<int32_t>::max() || gen < 0 || gen > 0xFFFF)
    return null_value();
  return ref_value(static_cast<int32_t>(num), static_cast<int32_t>(gen), &doc);
}

// R: the two operands above the start depth below the keyword become a reference.
void fold_reference(PDFDOC& doc, int32_t start) {
  if (opp - start < 2) throw_syntaxerror();
  const PDFVALUE& num = opstack_operand(2);
  const PDFVALUE& gen = opstack_operand(1);
  if (num.type != PDF_INTEGER || gen.type != PDF_INTEGER) throw_typecheck();
  PDFVALUE ref = make_reference(doc, num.u.i, gen.u.i);
  opstack_pop(2);
  opstack_push(ref);
}

// Reports a finding of an object body located at the object.
void report_at_object(PDFDOC& doc, int32_t code, int32_t objnum, int32_t gen) {
  int32_t saved_object = doc.loc.object;
  int32_t saved_generation = doc.loc.generation;
  doc.loc.object = objnum;
  doc.loc.generation = gen;
  report_check_msg(doc, kMsgFixable, code);
  doc.loc.object = saved_object;
  doc.loc.generation = saved_generation;
}

bool is_line_end(int32_t byte) { return byte == 10 || byte == 13; }

// While a document's object or trailer is parsed, its dictionaries keep the pairs that read.
struct ReadablePairsGuard {
  PDFDOC& doc;
  uint32_t saved;
  explicit ReadablePairsGuard(PDFDOC& d) : doc(d), saved(d.lexer_flags) {
    d.lexer_flags |= kLexerKeepReadablePairs;
  }
  ~ReadablePairsGuard() { doc.lexer_flags = saved; }
};

} // namespace

bool build_array() {
  int32_t m = find_mark();
  if (m < 0) return false;
  int32_t n = opp - 1 - m;
  if (n > kMaxFoldOperands) throw_limitcheck();
  PDFVALUE folded;
  PDFARRAY* a = new_array_value(folded, n);
  // The operands move into the array: their references go with them.
  for (int32_t i = 0; i < n; ++i) {
    a->elems[i] = opstack.ptr[m + 1 + i];
    opstack.ptr[m + 1 + i] = PDFVALUE{};
  }
  opp = m + 1;
  replace_from_mark(m, folded);
  return true;
}

namespace {

// Operand indexes (from the mark) of the keys of the pairs a dictionary keeps. A pair whose
// key is not a name is skipped, the rest kept: with an even count the operands pair up in
// order; with an odd one a key position that holds no name is passed over alone and a last key
// without a value is dropped. Each skip is traced.
std::vector<int32_t> readable_pairs(const PDFVALUE* operands, int32_t n) {
  std::vector<int32_t> keys;
  auto is_key = [&](int32_t i) { return operands[i].type == PDF_NAME && operands[i].u.name; };
  auto skip = [&](int32_t i, const char* why) {
    debug_print("Dictionary %s: %s skipped\n", why, value_to_text(operands[i]));
  };
  if (n % 2 == 0) {
    for (int32_t i = 0; i < n; i += 2) {
      if (is_key(i))
        keys.push_back(i);
      else
        skip(i, "key that is not a name");
    }
    return keys;
  }
  for (int32_t i = 0; i < n;) {
    if (!is_key(i)) {
      skip(i, "key that is not a name");
      ++i;
    } else if (i + 1 == n) {
      skip(i, "key without a value");
      ++i;
    } else {
      keys.push_back(i);
      i += 2;
    }
  }
  return keys;
}

} // namespace

bool build_dict(int32_t spare, bool keep_readable) {
  int32_t m = find_mark();
  if (m < 0) return false;
  int32_t n = opp - 1 - m;
  PDFVALUE* operands = opstack.ptr + m + 1;
  bool well_formed = n % 2 == 0;
  if (!well_formed && !keep_readable) throw_rangecheck();
  for (int32_t i = 0; well_formed && i < n; i += 2)
    if (operands[i].type != PDF_NAME || !operands[i].u.name) well_formed = false;
  if (!well_formed && !keep_readable) throw_typecheck();
  std::vector<int32_t> keys;
  if (!well_formed) keys = readable_pairs(operands, n);
  const int32_t pairs = well_formed ? n / 2 : int32_t(keys.size());
  if (pairs > kMaxFoldOperands) throw_limitcheck();
  auto key_index = [&](int32_t k) { return well_formed ? 2 * k : keys[size_t(k)]; };

  if (spare < 0) spare = 0;
  PDFVALUE folded;
  PDFDICT* d = new_dict_value(folded, spare + pairs);
  // The pairs are taken from the last to the first, so the first time a key is met is its
  // last pair, which wins; a key already stamped in this build is an earlier duplicate and
  // its slot stays empty. One pass, whatever the number of duplicates. The key and value of a
  // pair kept move into the slot with their references; the operands left are released below.
  const int32_t stamp = next_dict_stamp();
  for (int32_t i = pairs - 1; i >= 0; --i) {
    const int32_t at = key_index(i);
    PDFNAME* key = operands[at].u.name;
    PDFVALUE& value = operands[at + 1];
    if (key->stamp == stamp) continue;
    key->stamp = stamp;
    if (value.type == PDF_NULL) continue;
    d->slots[i].key = key;
    operands[at] = PDFVALUE{};
    d->slots[i].value = value;
    value = PDFVALUE{};
  }
  d->rehash();
  replace_from_mark(m, folded);
  return true;
}

void dump_operands(PDFDOC& doc, int32_t n) {
  if (n < 0) n = 0;
  if (n + 1 > opp) n = opp - 1;
  debug_print("Extra objects (%d objects, last token: %s)\n", n, value_to_text(doc.token));
  for (int32_t i = n + 1; i >= 1; --i)
    debug_print("  OBJ[%d] = %s\n", i, value_to_text(opstack_operand(i)));
  opstack_pop(n);
}

void read_stream_keyword(PDFDOC& doc, int32_t objnum, int32_t gen) {
  if (opp <= mark_floor() || resolve_operand(1) != PDF_DICT) throw_typecheck();
  if (doc.targets.pdfa && doc.token_delimiter != 10) report_at_object(doc, 140, objnum, gen);
  FILTER* in = doc.lexer_input;
  int32_t delim = doc.token_delimiter;
  if (delim != -1 && delim != 10 && delim != 13) {
    for (;;) {
      int c = in->getc();
      if (c == -1 || c == 10) break;
      if (c == 13) {
        int d = in->getc();
        if (d != 10) in->unget(d);
        break;
      }
    }
  }
  PDFDICT* dict = opstack_operand(1).u.dict;
  auto* rec = new STREAMREC;
  rec->source = in;
  rec->data_offset = in->tell();
  rec->objnum = objnum;
  rec->gen = gen;
  rec->doc = &doc;
  streamrec_free(dict->stream);
  dict->stream = rec;
}

namespace {

// Keywords that stand only between objects: a body that meets one has lost its endobj.
bool stands_between_objects(const char* text) {
  return std::strcmp(text, "xref") == 0 || std::strcmp(text, "trailer") == 0 ||
         std::strcmp(text, "startxref") == 0;
}

// Folds the arrays and dictionaries a body leaves open (the innermost first), so that what was
// read of them is kept.
void close_open_containers(int32_t objnum, int32_t gen) {
  for (int32_t m = find_mark(); m >= 0; m = find_mark()) {
    const bool array = opstack.ptr[m].u.bytes[0] != 0;
    debug_print("Object %d %d: unclosed %s closed\n", objnum, gen, array ? "array" : "dictionary");
    if (array)
      build_array();
    else
      build_dict(2, true);
  }
}

} // namespace

void parse_object_body(PDFDOC& doc, int32_t objnum, int32_t gen) {
  if (debug_bit(kTraceLoading)) debug_print("loading %d %d obj\n", objnum, gen);
  const int32_t start = opp;
  MarkFloorGuard floor(start);
  ReadablePairsGuard readable(doc);
  // An object that loses its end (endobj missing before the next object, the table, or the
  // end of the file; an unknown keyword inside) is read as far as it parses.
  for (;;) {
    doc.lexer_input = doc.pdffile;
    const int32_t delimiter_before = doc.token_delimiter;
    if (!next_token(doc)) {
      if (opp == start) {
        opstack_push(null_value());
        return;
      }
      debug_print("Object %d %d: no endobj before the end of the data\n", objnum, gen);
      break;
    }
    if (doc.token.type == PDF_STRING) {
      // The strings of the encryption dictionary itself are never encrypted.
      if (doc.string_key.method != kCryptNone && object_strings_encrypted(doc, objnum))
        decrypt_string_operand(objnum, gen, doc.string_key);
      continue;
    }
    if (doc.token.type != PDF_KEYWORD) continue;
    opstack_pop(1);
    const int32_t id = doc.token.u.name ? doc.token.u.name->id : -1;
    if (id == N_R) {
      fold_reference(doc, start);
      continue;
    }
    if (id == N_endobj) {
      int32_t before = doc.whitespace_word == -1 ? delimiter_before : (doc.whitespace_word & 0xFF);
      doc.whitespace_word = before;
      if (doc.targets.pdfa) {
        if (!is_line_end(before)) report_at_object(doc, 137, objnum, gen);
        if (!is_line_end(doc.token_delimiter)) report_at_object(doc, 135, objnum, gen);
      }
    } else if (id == N_endstream) {
      // the body ends
    } else if (id == N_obj) {
      report_at_object(doc, 180, objnum, gen);
      // The next object's number and generation are not part of this one.
      if (opp - start >= 2 && opstack_operand(1).type == PDF_INTEGER &&
          opstack_operand(2).type == PDF_INTEGER)
        opstack_pop(2);
    } else if (id == N_stream) {
      read_stream_keyword(doc, objnum, gen);
    } else {
      const char* text = doc.token.u.name ? doc.token.u.name->text : "";
      if (std::strncmp(text, "endobj", 6) == 0) {
        if (doc.targets.pdfa) report_at_object(doc, 135, objnum, gen);
      } else if (stands_between_objects(text)) {
        debug_print("Object %d %d: no endobj before %s\n", objnum, gen, text);
      } else {
        debug_print("Object %d %d: unknown keyword %s skipped\n", objnum, gen, text);
        continue;
      }
    }
    break;
  }
  close_open_containers(objnum, gen);
  // An empty body reads as null, so the caller never takes one of its own operands for it.
  if (opp == start) opstack_push(null_value());
  if (opp - start > 1) dump_operands(doc, opp - start - 1);
}

void read_trailer_dict(PDFDOC& doc) {
  const int32_t start = opp;
  MarkFloorGuard floor(start);
  ReadablePairsGuard readable(doc);
  int32_t noted_num = 0;
  int32_t noted_gen = 0;
  auto require_dict_on_top = [&] {
    if (opp <= start || resolve_operand(1) != PDF_DICT) throw_typecheck();
  };
  for (;;) {
    doc.lexer_input = doc.pdffile;
    if (!next_token(doc)) return;
    if (doc.token.type != PDF_KEYWORD) continue;
    opstack_pop(1);
    const int32_t id = doc.token.u.name ? doc.token.u.name->id : -1;
    if (id == N_R) {
      fold_reference(doc, start);
    } else if (id == N_obj) {
      if (opp - start < 2) throw_typecheck();
      const PDFVALUE& num = opstack_operand(2);
      const PDFVALUE& g = opstack_operand(1);
      if (num.type != PDF_INTEGER || g.type != PDF_INTEGER) throw_typecheck();
      PDFVALUE ref = make_reference(doc, num.u.i, g.u.i);
      noted_num = ref.type == PDF_REF ? ref.u.ref.num : 0;
      noted_gen = ref.type == PDF_REF ? ref.u.ref.gen : 0;
    } else if (id == N_stream) {
      read_stream_keyword(doc, noted_num, noted_gen);
      return;
    } else if (id == N_startxref) {
      require_dict_on_top();
      return;
    } else {
      if (opp == start) return;
      require_dict_on_top();
      return;
    }
  }
}

void parse_object_text(PDFDOC& doc, const char* text) {
  FilterPtr<> source(
      new_memory_filter(reinterpret_cast<const uint8_t*>(text), text ? std::strlen(text) : 0));
  LexerInputScope input_scope(doc, source.get());
  MarkFloorGuard floor(opp);
  while (next_token(doc)) {
    if (doc.token.type == PDF_KEYWORD) throw_syntaxerror();
  }
}

Value parse_text_value(PDFDOC& doc, const char* text) {
  OpstackGuard guard;
  parse_object_text(doc, text);
  Value v;
  if (opp > guard.depth()) opstack_pop_into(v);
  opstack_pop_to(guard.depth());
  return v;
}

} // namespace varnel
