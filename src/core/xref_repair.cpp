#include "core/xref_repair.h"

#include <algorithm>
#include <vector>

#include "core/builtin_names.h"
#include "core/checked.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/limits.h"
#include "core/object_load.h"
#include "core/object_locate.h"
#include "core/opstack.h"
#include "core/parser.h"
#include "core/resolve.h"

namespace varnel {

namespace {

constexpr int32_t kRingSize = 4096;
constexpr int32_t kBlock = 4096;

struct Ring {
  uint8_t bytes[kRingSize];
  int64_t count = 0; // bytes read so far
  Ring() { std::fill(bytes, bytes + kRingSize, uint8_t{128}); }
  void put(int c) { bytes[count++ % kRingSize] = static_cast<uint8_t>(c); }
  // The byte k places before the last one (0: the last); 128 outside the ring.
  int back(int64_t k) const {
    if (k < 0 || k >= kRingSize || k >= count) return 128;
    return bytes[(count - 1 - k) % kRingSize];
  }
};

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The kept trailer: the last one with /Root.
void try_trailer(PDFDOC& doc, const Ring& ring, Value& kept) {
  if (ring.back(0) != '<' || ring.back(1) != '<') return;
  int64_t k = 2;
  while (k < kRingSize && is_pdf_space(ring.back(k)))
    ++k;
  static const char kWord[] = "reliart"; // "trailer" backwards
  for (int i = 0; i < 7; ++i)
    if (ring.back(k + i) != kWord[i]) return;
  if (!is_pdf_space(ring.back(k + 7))) return;

  FILTER* in = doc.pdffile;
  const int64_t resume = ring.count;
  const int32_t depth = opp;
  try {
    in->seek(resume - 2);
    doc.lexer_input = in;
    read_trailer_dict(doc);
    if (opp > depth) {
      Value top(opstack_operand(1));
      if (top.type() == PDF_DICT && dict_get(top, N_Root).type() != PDF_NULL) kept = top;
    }
  } catch (const VarnelError&) {
    // A trailer that cannot be read is skipped.
  }
  opstack_pop_to(depth);
  in->seek(resume);
}

// A decimal run of at most 10 digits ending k places back; returns its value (or -1) and
// moves k to the byte before it.
int64_t number_before(const Ring& ring, int64_t& k) {
  int64_t digits = 0;
  while (is_digit(ring.back(k + digits)) && digits <= 10)
    ++digits;
  if (digits == 0 || digits > 10) return -1;
  int64_t value = 0;
  for (int64_t i = digits - 1; i >= 0; --i)
    value = value * 10 + (ring.back(k + i) - '0');
  k += digits;
  return value;
}

struct Rebuild {
  PDFDOC& doc;
  int64_t entry_budget;
  std::vector<PDFVALUE> retired; // old bodies of entries the scan reset (references owned)
  ~Rebuild() {
    for (PDFVALUE& v : retired)
      release_value(v);
  }
};

// Keeps the retired bodies alive until the document is closed: they go into a section that no
// lookup matches (generation -1) at the end of the chain, which the document frees.
void park_retired(Rebuild& rb) {
  if (rb.retired.empty()) return;
  XREFSECTION* s = xref_section_new(0, narrow_i32(int64_t(rb.retired.size())));
  for (size_t i = 0; i < rb.retired.size(); ++i) {
    XREFENTRY& e = s->entries[i];
    e.value = rb.retired[i];
    e.generation = kRetiredGeneration;
    e.offset = 0;
  }
  rb.retired.clear();
  xref_chain_append(rb.doc.xref, s);
}

void note_header(Rebuild& rb, const Ring& ring) {
  // ring.back(0) is the byte after "obj".
  int c = ring.back(0);
  if (is_digit(c) || (c >= 'A' && c <= 'Z')) return;
  if (ring.back(1) != 'j' || ring.back(2) != 'b' || ring.back(3) != 'o') return;
  int64_t k = 4;
  if (!is_pdf_space(ring.back(k))) return;
  while (is_pdf_space(ring.back(k)))
    ++k;
  int64_t gen = number_before(ring, k);
  if (gen < 0 || !is_pdf_space(ring.back(k))) return;
  while (is_pdf_space(ring.back(k)))
    ++k;
  int64_t num = number_before(ring, k);
  if (num < 0 || !is_pdf_space(ring.back(k))) return;
  if (num < 1 || num > INT32_MAX || gen > kFreeGeneration) return;
  // The object number's first digit is k - 1 places before the last byte read.
  const int64_t offset = ring.count - k;

  PDFDOC& doc = rb.doc;
  XREFENTRY* e = find_xref_entry(doc, int32_t(num), int32_t(gen));
  if (!e) {
    if (rb.entry_budget < kBlock) return;
    rb.entry_budget -= kBlock;
    const int32_t first = int32_t(num) & ~(kBlock - 1);
    XREFSECTION* s = xref_section_new(first, kBlock);
    for (int32_t i = 0; i < kBlock; ++i) {
      XREFENTRY& b = s->entries[i];
      b.value = PDFVALUE{};
      b.offset = 1;
      b.generation = int32_t(gen);
    }
    xref_chain_append(doc.xref, s);
    const int64_t end = int64_t(first) + kBlock;
    doc.object_count = std::max(doc.object_count, clamp_i32(end));
    e = &s->entries[int32_t(num) - first];
  }
  e->offset = offset;
  // A body handed out before stays valid for the rest of the run: it is parked, not released.
  if (e->value.type != PDF_MISSING && e->value.type != PDF_NULL && e->value.type != PDF_INTEGER &&
      e->value.type != PDF_REAL && e->value.type != PDF_BOOLEAN) {
    rb.retired.push_back(e->value);
    e->value = PDFVALUE{};
  }
  set_entry_load_state(*e, kLoadAtOffset);
}

} // namespace

void rebuild_xref(PDFDOC& doc) {
  debug_print("rebuilding xref\n");
  FILTER* in = doc.pdffile;
  if (!in) throw_syntaxerror();
  const int64_t length = in->length();
  Rebuild rb{doc, length / limits::kRebuildBytesPerEntry + limits::kRebuildEntriesAllowance, {}};
  Ring ring;
  Value kept;
  FILTER* saved_input = doc.lexer_input;
  in->seek(0);
  for (;;) {
    int c = in->getc();
    if (c == -1) break;
    ring.put(c);
    try_trailer(doc, ring, kept);
    note_header(rb, ring);
  }
  doc.lexer_input = saved_input ? saved_input : in;
  park_retired(rb);

  if (!doc.xref) throw_syntaxerror();
  XREFSECTION* head = doc.xref;
  if (kept.type() == PDF_DICT) {
    // A copy: the body may be shared with values handed out before.
    Value fresh = clone_shallow(kept);
    dict_remove(fresh, N_XRefStm);
    dict_remove(fresh, N_Prev);
    kept = fresh;
  }
  // Keys the new trailer lacks stay as the old trailer had them, so that a file whose
  // trailers were all stream dictionaries keeps its catalog, identifier and encryption.
  for (BUILTIN_NAME key : {N_Root, N_Info, N_ID, N_Encrypt}) {
    if (dict_get(kept, key).type() != PDF_NULL) continue;
    Value old = get_trailer_value(doc, builtin_name(key));
    if (old.type() != PDF_NULL) dict_put(kept, key, old);
  }
  assign_value(head->trailer, kept);
  doc.repair_counter = 0x10000000;
  // The catalog taken before the rebuild is a body the scan retired: the writers read the root
  // afresh, so the catalog the later passes change is taken again from the rebuilt data.
  if (doc.root.type == PDF_REF) {
    assign_value(doc.catalog, doc.root);
    if (resolve_ref(doc.catalog) != PDF_DICT) new_dict_value(doc.catalog, 3);
  }
}

} // namespace varnel
