#include "core/object_stream.h"

#include <algorithm>
#include <vector>

#include "core/builtin_names.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/lexer.h"
#include "core/limits.h"
#include "core/memstream.h"
#include "core/object_load.h"
#include "core/opstack.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/value_access.h"

namespace varnel {

namespace {

// Debug bit that traces the objects taken from object streams.
constexpr uint32_t kTraceLoading = 0x2;
// Most pairs an object stream's header may announce (two operands each must fit the stack).
constexpr int64_t kMaxObjectStreamPairs = limits::kOperandStackDepth / 2 - 1;

// Object streams being expanded now, innermost last (an object stream's dictionary may name
// objects of another object stream, or of itself).
std::vector<int32_t> g_expanding;

bool expanding(int32_t number) {
  return std::find(g_expanding.begin(), g_expanding.end(), number) != g_expanding.end();
}

struct ExpandingScope {
  explicit ExpandingScope(int32_t number) {
    if (int32_t(g_expanding.size()) >= limits::kMaxNestedObjectStreams) throw_limitcheck();
    g_expanding.push_back(number);
  }
  ~ExpandingScope() { g_expanding.pop_back(); }
};

// The whole decoded data of the stream (the decoders cap it).
std::vector<uint8_t> read_all(FILTER* in) {
  std::vector<uint8_t> data;
  uint8_t chunk[16384];
  for (;;) {
    int n = in->read(chunk, sizeof chunk);
    if (n <= 0) break;
    data.insert(data.end(), chunk, chunk + n);
  }
  return data;
}

} // namespace

void parse_stream_object(PDFDOC& doc, FILTER* stream) {
  const int32_t start = opp;
  MarkFloorGuard floor(start);
  for (;;) {
    doc.lexer_input = stream;
    if (!next_token(doc)) return;
    if (doc.token.type == PDF_KEYWORD) {
      opstack_pop(1);
      const int32_t id = doc.token.u.name ? doc.token.u.name->id : -1;
      if (id == N_R || id == N_obj) {
        if (opp - start < 2) throw_typecheck();
        const PDFVALUE& a = opstack_operand(2);
        const PDFVALUE& b = opstack_operand(1);
        if (a.type != PDF_INTEGER || b.type != PDF_INTEGER) throw_typecheck();
        const bool valid = a.u.i >= 1 && a.u.i <= INT32_MAX && b.u.i >= 0 && b.u.i <= 0xFFFF;
        if (id == N_R) {
          PDFVALUE ref =
              valid ? ref_value(int32_t(a.u.i), int32_t(b.u.i), &doc) : ref_value(0, 0, &doc);
          opstack_pop(2);
          opstack_push(ref);
        } else if (debug_bit(kTraceLoading)) {
          debug_print("bulk loading %d %d obj\n", valid ? int32_t(a.u.i) : 0,
                      valid ? int32_t(b.u.i) : 0);
        }
      } else if (id != N_endobj) {
        throw_syntaxerror();
      }
    }
    if (opp > start && opstack.ptr[start].type != PDF_MARK) return;
  }
}

void load_object_stream(PDFDOC& doc, int32_t number) {
  if (number < 1) return;
  XREFENTRY* own = find_xref_entry(doc, number, 0);
  // The stream is expanded whenever a member still waits for it, also when its own object was
  // loaded before for another reason; only not again while it is being expanded.
  if (!own || expanding(number)) return;
  if (own->value.type == PDF_MISSING && entry_load_state(*own) == kLoadInObjStm) {
    // An object stream cannot lie in an object stream: look for it in the file instead.
    own->offset = doc.pdffile->length();
    set_entry_load_state(*own, kLoadAtOffset);
  }
  ExpandingScope scope(number);

  Value stream = Value::adopt(ref_value(number, 0, &doc));
  if (resolve_ref(stream.get()) != PDF_DICT) throw_typecheck();
  Value type = dict_get_typed(stream, builtin_name(N_Type), PDF_NAME);
  if (type->u.name != builtin_name(N_ObjStm)) throw_typecheck();
  int64_t n = value_integer(dict_get_typed(stream, builtin_name(N_N), PDF_INTEGER));
  int64_t first = value_integer(dict_get_typed(stream, builtin_name(N_First), PDF_INTEGER));
  if (n < 0 || n > kMaxObjectStreamPairs || first < 0) throw_rangecheck();

  std::vector<uint8_t> data;
  {
    Value consumed(stream);
    FilterPtr<> decoded(open_stream(consumed.get(), 1));
    data = read_all(decoded.get());
  }
  FilterPtr<> in(new_memory_filter(data.data(), data.size()));

  const int32_t d0 = opp;
  struct Restore {
    PDFDOC& doc;
    int32_t depth, object, generation;
    ~Restore() {
      doc.lexer_input = doc.pdffile;
      opstack_pop_to(depth);
      doc.loc.object = object;
      doc.loc.generation = generation;
    }
  } restore{doc, d0, doc.loc.object, doc.loc.generation};
  doc.loc.object = number;
  doc.loc.generation = 0;

  const int32_t header_end = d0 + static_cast<int32_t>(2 * n);
  while (opp < header_end) {
    int32_t before = opp;
    parse_stream_object(doc, in.get());
    if (opp == before) break;
  }
  if (opp != header_end) throw_rangecheck();

  const int64_t size = static_cast<int64_t>(data.size());
  for (int64_t i = 0; i < n; ++i) {
    int64_t objnum = value_integer(opstack.ptr[d0 + 2 * i]);
    int64_t offset = value_integer(opstack.ptr[d0 + 2 * i + 1]);
    XREFENTRY* e = nullptr;
    if (objnum > 0 && objnum <= INT32_MAX) e = find_xref_entry(doc, int32_t(objnum), 0);
    if (!e || e->offset != -int64_t(number) || e->value.type != PDF_MISSING ||
        entry_load_state(*e) != kLoadInObjStm)
      continue;
    // Members are read at their own offsets, in whatever order the header lists them.
    if (offset < 0 || offset > size - first) continue;
    in->seek(first + offset);
    parse_stream_object(doc, in.get());
    if (opp > header_end) {
      PDFVALUE top{};
      opstack_pop_into(top);
      release_value(e->value);
      e->value = top;
    }
    opstack_pop_to(header_end);
  }
}

} // namespace varnel
