/*
 * Turns the binary table of a cross-reference stream into sections of the document's section
 * chain. The dictionary is parsed first and gives the three field widths and the subsection
 * ranges, then the decoded data is read once, front to back, across all subsections. Each
 * subsection that yields entries becomes one section, linked behind a moving tail so that sections
 * keep the order in which they were read. The first section linked also receives the dictionary as
 * its trailer, once the data filter is closed.
 */
#include "core/xref_stream.h"

#include <algorithm>
#include <vector>

#include "core/builtin_names.h"
#include "core/checked.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/limits.h"
#include "core/opstack.h"
#include "core/parser.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/streamrec.h"
#include "core/value_access.h"

namespace varnel {

namespace {

struct RawEntry {
  uint64_t type, field2, field3;
};

// One field of width bytes, big-endian; a field wider than 8 bytes keeps its last 64 bits.
// False at the end of the data.
bool read_field(FILTER* in, int width, uint64_t& out) {
  // A width of 0 reads nothing and gives 0. When the data ends inside a field, out keeps its
  // former value and the caller drops the whole entry.
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) {
    int c = in->getc();
    if (c < 0) return false;
    v = (v << 8) | uint64_t(c);
  }
  out = v;
  return true;
}

} // namespace

void link_section(PDFDOC& doc, XREFSECTION*& tail, XREFSECTION* section) {
  if (!tail) {
    xref_chain_append(doc.xref, section);
  } else {
    // The section goes between tail and its successor, so sections already further down the chain
    // stay behind it. Moving tail afterwards keeps a run of calls in call order.
    section->next = tail->next;
    tail->next = section;
  }
  tail = section;
}

int64_t xref_entry_cap(PDFDOC& doc) {
  int64_t length = doc.pdffile ? doc.pdffile->length() : 0;
  // The cap grows with the file length, so a count declared in a tiny file cannot ask for a huge
  // table. Without a file only the fixed allowance remains.
  int64_t cap = length * limits::kXrefEntriesPerFileByte + limits::kXrefEntriesAllowance;
  return std::min<int64_t>(cap, INT32_MAX);
}

int read_xref_stream(PDFDOC& doc, XREFSECTION*& tail, int64_t offset) {
  const int32_t depth = opp;
  doc.pdffile->seek(offset);
  doc.lexer_input = doc.pdffile;
  {
    OpstackGuard guard;
    read_trailer_dict(doc);
  }
  if (opp <= depth) return 0;
  Value dict(opstack_operand(1));
  opstack_pop_to(depth);

  Value type = dict_get_typed(dict, builtin_name(N_Type), PDF_NAME);
  if (type->u.name != builtin_name(N_XRef)) throw_syntaxerror();
  Value w = dict_get_typed(dict, builtin_name(N_W), PDF_ARRAY);
  if (w->u.array->length != 3) throw_rangecheck();
  int widths[3];
  for (int i = 0; i < 3; ++i) {
    int64_t x = value_integer(w->u.array->elems[i]);
    if (x < 0 || x > 255) throw_rangecheck();
    widths[i] = int(x);
  }
  Value own(dict);
  resolve_ref(own.get());
  Value index;
  if (own.type() == PDF_DICT) index = dict_get(own, N_Index);
  std::vector<std::pair<int64_t, int64_t>> subsections;
  if (index.type() != PDF_NULL) {
    if (resolve_ref(index.get()) != PDF_ARRAY) throw_typecheck();
    int32_t n = index->u.array->length;
    if (n == 0 || n % 2 != 0) throw_rangecheck();
    for (int32_t i = 0; i < n; i += 2)
      subsections.emplace_back(value_integer(index->u.array->elems[i]),
                               value_integer(index->u.array->elems[i + 1]));
  } else {
    Value size = dict_get(dict, N_Size);
    if (resolve_ref(size.get()) == PDF_NULL) throw_undefined();
    subsections.emplace_back(0, value_integer(size));
  }

  Value consumed(dict);
  FilterPtr<> data(open_stream(consumed.get(), 1));
  const int64_t cap = xref_entry_cap(doc);
  const int entry_width = widths[0] + widths[1] + widths[2];
  int linked = 0;
  XREFSECTION* first_linked = nullptr;
  bool data_left = true;
  for (const auto& [first, declared] : subsections) {
    if (first < 0 || declared < 0 || first > INT32_MAX) throw_rangecheck();
    // The last term keeps the highest object number, first + count - 1, within INT32_MAX: with
    // first = 2147483647 at most one entry is left.
    int64_t count = std::min({declared, cap, int64_t(INT32_MAX) + 1 - first});
    // Entries come from the data: a count beyond the data makes a shorter section.
    std::vector<RawEntry> raw;
    for (int64_t i = 0; i < count && data_left; ++i) {
      RawEntry r{1, 0, 0};
      // With all three widths 0 no data is consumed and each entry stays {1, 0, 0}, so here only
      // count ends the loop.
      if (entry_width > 0) {
        if ((widths[0] && !read_field(data.get(), widths[0], r.type)) ||
            !read_field(data.get(), widths[1], r.field2) ||
            !read_field(data.get(), widths[2], r.field3)) {
          // The flag outlives this subsection: the subsections share one run of data, so those
          // after this one get no entries and link nothing.
          data_left = false;
          break;
        }
        if (widths[0] == 0) r.type = 1;
      }
      raw.push_back(r);
    }
    if (raw.empty()) continue;
    XREFSECTION* s = xref_section_new(int32_t(first), int32_t(raw.size()));
    for (size_t i = 0; i < raw.size(); ++i) {
      XREFENTRY& e = s->entries[i];
      const RawEntry& r = raw[i];
      if (r.type == 1) {
        // With widths 1 2 1 the bytes 01 03 E8 00 give offset 1000 and generation 0. Values too
        // large for the entry's fields are clamped instead of wrapping to negative numbers.
        e.offset = r.field2 > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(r.field2);
        e.generation = r.field3 > uint64_t(kFreeGeneration) ? kFreeGeneration : int32_t(r.field3);
        set_entry_load_state(e, kLoadAtOffsetStream);
      } else if (r.type == 2 && r.field2 >= 1 && r.field2 <= uint64_t(INT32_MAX)) {
        // An object held in an object stream stores that stream's number negated: field2 = 12
        // becomes offset -12. The third field is not kept.
        e.offset = -int64_t(r.field2);
        e.generation = 0;
        set_entry_load_state(e, kLoadInObjStm);
      } else {
        // Type 0, unknown types and a type 2 entry whose stream number is out of range all end up
        // as free entries.
        e.offset = 0;
        e.generation = kFreeGeneration;
        e.value = PDFVALUE{};
      }
    }
    link_section(doc, tail, s);
    if (linked == 0) {
      s->offset = offset;
      first_linked = s;
    }
    ++linked;
    // The count is one past the highest number listed: first = 10 with 5 entries raises it to at
    // least 15. It is never lowered.
    doc.object_count = std::max<int32_t>(doc.object_count, clamp_i32(first + s->count));
  }
  if (linked == 0) {
    // No entries at all: one free entry carries the dictionary.
    XREFSECTION* s = xref_section_new(0, 1);
    s->entries[0].generation = kFreeGeneration;
    s->offset = offset;
    link_section(doc, tail, s);
    first_linked = s;
    linked = 1;
  }
  // The filter was opened from this dictionary's stream, so it is closed before the stream record
  // is freed below.
  data.reset();
  // The trailer keeps only the dictionary: its stream record is detached.
  Value trailer(dict);
  resolve_ref(trailer.get());
  if (trailer.type() == PDF_DICT && trailer->u.dict->stream) {
    streamrec_free(trailer->u.dict->stream);
    trailer->u.dict->stream = nullptr;
  }
  assign_value(first_linked->trailer, trailer);
  return linked;
}

} // namespace varnel
