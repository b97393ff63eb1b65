#include "core/xref_read.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/builtin_names.h"
#include "core/check_msg.h"
#include "core/checked.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/lexer.h"
#include "core/limits.h"
#include "core/object_load.h"
#include "core/object_locate.h"
#include "core/opstack.h"
#include "core/parser.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "core/xref_repair.h"
#include "core/xref_stream.h"
#include "pdfa/fix_gate.h"

namespace varnel {

namespace {

constexpr int kHeaderLimit = 2048; // the header must end within the first 2,047 bytes
constexpr int kMaxForwardPrev = 256;
constexpr int kMergeAbove = 4;

void report(PDFDOC& doc, int32_t code) { report_check_msg(doc, kMsgFixable, code); }

void read_header(PDFDOC& doc) {
  FILTER* in = doc.pdffile;
  in->seek(0);
  static const char kPattern[] = "%PDF-1.";
  int matched = 0;
  int count = 0;
  int major = 1;
  while (matched < 7) {
    if (count + 1 >= kHeaderLimit) throw_syntaxerror();
    int c = in->getc();
    if (c == -1) throw_syntaxerror();
    ++count;
    if (matched == 5) {
      major = (c >= '1' && c <= '9') ? c - '0' : c;
      ++matched;
      continue;
    }
    if (c == kPattern[matched]) {
      ++matched;
    } else {
      matched = c == '%' ? 1 : 0;
    }
  }
  const int header_offset = count - 7;
  if (doc.targets.pdfa && header_offset != 0) report(doc, 141);
  int c = in->getc();
  if (c < '0' || c > '9') throw_syntaxerror();
  const int minor = c - '0';
  log_info(doc.log, "PDF version: %d.%d", major, minor);
  int index = 10 * major + minor - 10;
  if (index < 0 || index > 19 || index == 8 || index == 9) {
    report(doc, 483);
    index = 7;
  }
  doc.version_index = index;

  if (doc.targets.pdfa) {
    bool ok = true;
    int b = in->getc();
    if (b == 13) {
      int d = in->getc();
      if (d != 10) in->unget(d);
    } else if (b != 10) {
      in->unget(b);
      ok = false;
    }
    if (ok && in->getc() != '%') ok = false;
    for (int i = 0; ok && i < 4; ++i)
      if (in->getc() < 128) ok = false;
    if (!ok) report(doc, 133);
  }
}

// An integer, or a real rounded; anything else (after following references) 0.
int64_t offset_value(const PDFVALUE& v) {
  Value c(v);
  int t = resolve_ref(c.get());
  if (t == PDF_INTEGER) return c->u.i;
  if (t == PDF_REAL) {
    double r = c->u.r;
    if (!(r > -9e18 && r < 9e18)) return 0;
    return static_cast<int64_t>(std::floor(r + 0.5));
  }
  return 0;
}

// The trailer of the section linked first after the given one.
PDFVALUE trailer_after(PDFDOC& doc, XREFSECTION* before) {
  XREFSECTION* s = before ? before->next : doc.xref;
  return s ? s->trailer : PDFVALUE{};
}

// A reference to the last object of the file whose /Type is /Catalog and that has /Pages;
// null when there is none. Only for files whose trailers name no catalog.
Value find_catalog(PDFDOC& doc) {
  Value found;
  int64_t best_offset = -1;
  for (XREFSECTION* s = doc.xref; s; s = s->next) {
    for (int32_t i = 0; i < s->count; ++i) {
      XREFENTRY& e = s->entries[i];
      if (e.generation < 0 || e.generation >= kFreeGeneration || e.offset <= best_offset) continue;
      if (e.value.type == PDF_MISSING && entry_load_state(e) != kLoadAtOffset &&
          entry_load_state(e) != kLoadAtOffsetStream)
        continue;
      Value ref = Value::adopt(ref_value(e.objnum, e.generation, &doc));
      Value obj(ref);
      try {
        if (resolve_ref(obj.get()) != PDF_DICT) continue;
      } catch (const VarnelError&) {
        continue;
      }
      Value type = dict_get(obj, N_Type);
      if (type.type() == PDF_NAME && type->u.name == builtin_name(N_Catalog) &&
          dict_get(obj, N_Pages).type() != PDF_NULL) {
        found = ref;
        best_offset = e.offset;
      }
    }
  }
  return found;
}

} // namespace

int64_t read_startxref(PDFDOC& doc) {
  doc.lexer_input = doc.pdffile;
  FILTER* in = doc.pdffile;
  skip_whitespace(doc);
  int64_t value = 0;
  int c;
  for (;;) {
    c = in->getc();
    if (c < '0' || c > '9') break;
    int d = c - '0';
    value = value > (INT64_MAX - d) / 10 ? INT64_MAX : value * 10 + d;
  }
  while (is_pdf_space(c))
    c = in->getc();
  static const char kEof[] = "%%EOF";
  bool ok = true;
  for (int i = 0; i < 5; ++i) {
    if (c != kEof[i]) {
      ok = false;
      break;
    }
    c = in->getc();
  }
  if (ok) {
    if (c == 13) c = in->getc();
    if (c == 10) c = in->getc();
  }
  if (doc.targets.pdfa && (!ok || c != -1)) report(doc, 23);
  return value;
}

int probe_xref_kind(PDFDOC& doc, int64_t offset) {
  doc.xref_is_stream = 0;
  FILTER* in = doc.pdffile;
  in->seek(offset);
  // The last bytes read, newest at the end.
  char window[8] = {};
  auto ends_with = [&](const char* text) {
    size_t n = std::strlen(text);
    return std::memcmp(window + sizeof window - n, text, n) == 0;
  };
  for (;;) {
    int c = in->getc();
    if (c == -1) return 0;
    std::memmove(window, window + 1, sizeof window - 1);
    window[sizeof window - 1] = static_cast<char>(c);
    if (ends_with("xref") || ends_with("endobj")) return 0;
    if (ends_with("/XRef")) {
      int next = in->getc();
      if (next == 'S') continue;
      doc.xref_is_stream = 1;
      return 1;
    }
  }
}

int read_xref_table(PDFDOC& doc, XREFSECTION*& tail, int64_t offset) {
  if (!find_keyword(doc, offset, "xref", 1)) {
    rebuild_xref(doc);
    return 0;
  }
  FILTER* in = doc.pdffile;
  doc.lexer_input = in;
  skip_whitespace(doc);
  if (doc.targets.pdfa && doc.whitespace_word != 10 && doc.whitespace_word != 13) report(doc, 142);

  const int32_t depth = opp;
  XREFSECTION* first_made = nullptr;
  int linked = 0;
  const int64_t length = in->length();
  for (;;) {
    int64_t first = read_xref_integer(doc);
    if (first < 0) break;
    int64_t count = read_xref_integer(doc);
    if (count < 0) continue;
    if (doc.targets.pdfa && !doc.targets.pdfa4 && doc.whitespace_word != 32) report(doc, 143);
    if (first > INT32_MAX || first + count > int64_t(INT32_MAX) + 1) {
      report(doc, 180);
      continue;
    }
    if (count == 0) continue;
    skip_whitespace(doc);
    if (doc.targets.pdfa) {
      int last = doc.whitespace_word & 0xFF;
      if (doc.whitespace_word == -1 || (last != 13 && last != 10)) report(doc, 180);
    }
    // Each entry takes at least a few bytes: a count beyond what the rest of the file can
    // hold is cut before the section is allocated.
    const int64_t room = (length - in->tell()) / 4 + 1;
    count = std::min({count, room, xref_entry_cap(doc)});
    XREFSECTION* s = xref_section_new(int32_t(first), int32_t(count));
    for (int32_t i = 0; i < s->count; ++i)
      s->entries[i].generation = kFreeGeneration;
    link_section(doc, tail, s);
    if (!first_made) {
      first_made = s;
      s->offset = offset;
    }
    ++linked;
    bool truncated = false;
    for (int32_t i = 0; i < s->count; ++i) {
      XREFENTRY& e = s->entries[i];
      int64_t off = read_xref_integer(doc);
      if (off < 0) {
        // The entries end early: the rest of the subsection stays free.
        truncated = true;
        break;
      }
      // Only the separators around the generation are judged: the white space before the
      // offset is the end of the previous line (or of the subsection header), which may be
      // any end-of-line.
      int64_t gen = read_xref_integer(doc);
      if (doc.targets.pdfa && doc.whitespace_word != 32) report(doc, 180);
      skip_whitespace(doc);
      if (doc.targets.pdfa && doc.whitespace_word != 32) report(doc, 180);
      int c = in->getc();
      if (c == 'n') {
        if (gen < 0 || gen > kFreeGeneration) {
          e.offset = 0;
          e.generation = kFreeGeneration;
        } else {
          e.offset = off <= 0 ? 1 : off;
          e.generation = int32_t(gen);
        }
        set_entry_load_state(e, kLoadAtOffset);
      } else {
        if (c != 'f') {
          report(doc, 180);
          if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z')) in->unget(c);
        }
        e.offset = 0;
        e.generation = kFreeGeneration;
      }
    }
    doc.object_count = std::max<int32_t>(doc.object_count, clamp_i32(first + s->count));
    if (truncated) break;
  }

  // "trailer" and its dictionary: the keyword is looked for after the entries, so that text
  // left between damaged entries does not hide it.
  static const char kTrailer[] = "trailer";
  int matched = 0;
  while (matched < 7) {
    int c = in->getc();
    if (c == -1) break;
    matched = c == kTrailer[matched] ? matched + 1 : (c == 't' ? 1 : 0);
  }
  doc.lexer_input = in;
  try {
    if (matched < 7) throw_syntaxerror(); // no trailer after the table
    read_trailer_dict(doc);
  } catch (const VarnelError&) {
    // A trailer that cannot be read, or none: the table's sections stay, the trailer is looked
    // for by a scan of the file.
    opstack_pop_to(depth);
    rebuild_xref(doc);
  }
  if (!first_made) {
    XREFSECTION* s = xref_section_new(0, 1);
    s->entries[0].generation = kFreeGeneration;
    s->offset = offset;
    link_section(doc, tail, s);
    first_made = s;
    ++linked;
  }
  if (opp > depth) opstack_pop_into(first_made->trailer);
  opstack_pop_to(depth);
  return linked;
}

void merge_xref_sections(PDFDOC& doc) {
  int64_t sections = 0, entries = 0;
  for (XREFSECTION* s = doc.xref; s; s = s->next) {
    ++sections;
    entries += s->count;
  }
  if (sections <= kMergeAbove || doc.object_count <= 0) return;
  // A merged section as long as the object count must not cost far more than the entries
  // it merges (a lone section at a huge number would make the object count huge).
  if (doc.object_count > 2 * entries + limits::kXrefEntriesAllowance) return;

  std::vector<XREFSECTION*> oldest_first;
  for (XREFSECTION* s = doc.xref; s; s = s->next)
    oldest_first.push_back(s);
  std::reverse(oldest_first.begin(), oldest_first.end());

  XREFSECTION* merged = xref_section_new(0, doc.object_count);
  for (int32_t i = 0; i < merged->count; ++i) {
    merged->entries[i].value = PDFVALUE{};
    merged->entries[i].generation = kFreeGeneration;
  }
  copy_value(merged->trailer, doc.xref->trailer);

  XREFSECTION* kept = nullptr; // newest first
  for (XREFSECTION* s : oldest_first) {
    bool all_moved = true;
    for (int32_t i = 0; i < s->count; ++i) {
      XREFENTRY& e = s->entries[i];
      const int32_t num = e.objnum;
      bool moves =
          num >= 0 && num < merged->count && e.generation >= 0 && e.generation < kFreeGeneration;
      if (moves) {
        XREFENTRY& m = merged->entries[num];
        moves = m.generation >= kFreeGeneration || m.generation == e.generation;
        if (moves) {
          release_value(m.value);
          m = e;
          m.objnum = num;
          e.value = PDFVALUE{};
          e.generation = kFreeGeneration;
          e.offset = 0;
        }
      }
      if (!moves) all_moved = false;
    }
    s->next = nullptr;
    if (all_moved) {
      xref_section_free(s);
    } else {
      s->next = kept;
      kept = s;
    }
  }
  if (merged->count > 0) {
    release_value(merged->entries[0].value);
    merged->entries[0].value = PDFVALUE{};
    merged->entries[0].generation = kFreeGeneration;
    merged->entries[0].offset = 0;
  }
  merged->next = kept;
  doc.xref = merged;
}

int read_xref(PDFDOC& doc) {
  read_header(doc);

  FILTER* in = doc.pdffile;
  const int64_t length = in->length();
  int64_t startxref = 0;
  if (find_keyword(doc, std::max<int64_t>(length - 40, 0), "startxref", kSearchWindows))
    startxref = read_startxref(doc);
  if (startxref < 16) {
    startxref = 16;
    report(doc, 180);
  }
  doc.startxref = startxref;

  XREFSECTION* tail = nullptr;
  for (XREFSECTION* s = doc.xref; s; s = s->next)
    tail = s;
  int64_t offset = startxref;
  int64_t last_forward = -1;
  int forward_steps = 0;
  while (offset >= 10) {
    const int64_t current = offset;
    XREFSECTION* before = tail;
    // Each section is read by the reader of its own kind, so chains that mix tables and
    // streams open as they are.
    const bool stream = probe_xref_kind(doc, current) != 0;
    int linked =
        stream ? read_xref_stream(doc, tail, current) : read_xref_table(doc, tail, current);
    if (linked == 0) break;
    Value trailer(trailer_after(doc, before));
    if (!stream) {
      Value xrefstm = dict_get(trailer, N_XRefStm);
      int64_t at = offset_value(xrefstm);
      if (at != 0) {
        const int32_t depth = opp;
        try {
          read_xref_stream(doc, tail, at);
        } catch (const VarnelError&) {
          opstack_pop_to(depth);
          report(doc, 180);
        }
      }
    }
    Value prev = dict_get(trailer, N_Prev);
    if (prev.type() != PDF_INTEGER) break;
    const int64_t p = prev->u.i;
    if (p < current) {
      offset = p;
    } else if (p == current) {
      break;
    } else {
      if (p == last_forward || ++forward_steps >= kMaxForwardPrev) break;
      last_forward = p;
      offset = p;
    }
  }
  if (!doc.xref) throw_typecheck();

  Value root = get_trailer_value(doc, builtin_name(N_Root));
  if (root.type() != PDF_REF) {
    // No trailer names the catalog: rebuild once, then take the catalog the file holds.
    if (!(doc.repair_counter & 0x10000000)) {
      rebuild_xref(doc);
      root = get_trailer_value(doc, builtin_name(N_Root));
    }
    if (root.type() != PDF_REF) root = find_catalog(doc);
    if (root.type() != PDF_REF) throw_typecheck();
    dict_put(doc.xref->trailer, N_Root, root);
  }
  assign_value(doc.root, root);
  assign_value(doc.catalog, root);

  Value id = get_trailer_value(doc, builtin_name(N_ID));
  if (id.type() == PDF_ARRAY) {
    if (id->u.array->length < 2) throw_rangecheck();
    for (int32_t i = 0; i < id->u.array->length; ++i)
      if (resolved_type(id->u.array->elems[i]) != PDF_STRING) throw_typecheck();
  }
  assign_value(doc.file_id, id);

  doc.next_object_number = doc.object_count;
  merge_xref_sections(doc);
  return 1;
}

} // namespace varnel
