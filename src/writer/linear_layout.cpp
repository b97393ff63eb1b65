#include "writer/linear_layout.h"

#include <string>
#include <vector>

#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/opstack.h"
#include "core/resolve.h"
#include "core/targets.h"
#include "core/xref.h"
#include "fonts/font_services.h"
#include "image/color_convert.h"
#include "pdfa/file_id.h"
#include "tagged/tagging.h"
#include "writer/hint_tables.h"
#include "writer/linear_order.h"
#include "writer/output_security.h"
#include "writer/page_pass.h"
#include "writer/plain_writer.h"
#include "writer/prepasses.h"
#include "writer/serialise.h"
#include "writer/trailer_id.h"
#include "writer/write_order.h"
#include "xmp/xmpdoc.h"

namespace varnel {

namespace {

constexpr uint32_t kProfileNoTarget = 214;
// Longest magic comment written: the first line and the linearisation dictionary must stay
// well inside the first 1,024 bytes.
constexpr size_t kMaxMagicComment = 256;

std::string bytes_of(const PDFOSTREAM& s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

// The magic comment as one line: line ends become spaces, the length is capped.
std::string magic_line(const char* text) {
  std::string s;
  for (const char* p = text; *p && s.size() < kMaxMagicComment; ++p)
    s += (*p == '\r' || *p == '\n') ? ' ' : *p;
  return s;
}

struct Layout {
  int64_t front = 0;      // bytes reserved for the header and the linearisation dictionary
  int64_t first_xref = 0; // bytes reserved for the first-page table and trailer
  int64_t hint_length = 0;
  int64_t first_page_end = 10000000;
  int64_t main_xref = 10000000;
  int64_t first_main_entry = 10000000;
  int64_t file_length = 10000000;
  int64_t hint_offset = 10000000;
  int32_t first_page_number = 0;
};

XREFENTRY& slot(PDFDOC& doc, int32_t p) { return *doc.writer.slots.ptr[p]; }

bool is_free(const XREFENTRY& e) { return e.generation >= kFreeGeneration; }

std::string spaces_to(int64_t at, int64_t p) {
  if (at >= p) return std::string();
  return std::string(size_t(p - 1 - at), ' ') + "\n";
}

std::string header_text(PDFDOC& doc, XREFENTRY& lin_dict, const Layout& l) {
  clamp_output_version(doc);
  int32_t v = doc.version_index;
  PDFOSTREAM out;
  out.printf("%%PDF-%d.%d\n%%\xC2\x98\xDF\x96\n", v / 10 + 1, v % 10);
  if (doc.magic_comment) {
    std::string line = "%" + magic_line(doc.magic_comment) + "\n";
    out.write(line.data(), unsigned(line.size()));
  }
  Value d;
  new_dict_value(d, 8);
  dict_put(d, intern_name("Linearized"), int_value(1));
  dict_put(d, N_L, int_value(l.file_length));
  Value h;
  PDFARRAY* a = new_array_value(h, 2);
  a->elems[0] = int_value(l.hint_offset);
  a->elems[1] = int_value(l.hint_length);
  dict_put(d, N_H, h);
  dict_put(d, N_O, int_value(l.first_page_number));
  dict_put(d, N_E, int_value(l.first_page_end));
  dict_put(d, N_N, int_value(doc.page_count));
  dict_put(d, N_T, int_value(l.first_main_entry - 1));
  assign_value(lin_dict.value, d);
  clear_encryption_numbers(doc);
  doc.writer.separator = 0;
  write_indirect_object(doc, lin_dict, out, 0);
  return bytes_of(out);
}

void put_entry(PDFOSTREAM& out, const XREFENTRY& e) {
  if (is_free(e))
    out.printf("0000000000 65535 f\r\n");
  else
    out.printf("%010lld 00000 n\r\n", static_cast<long long>(e.offset));
}

void write_trailer_dict(PDFDOC& doc, PDFOSTREAM& out, const PDFVALUE& dict) {
  clear_encryption_numbers(doc);
  doc.writer.separator = 0;
  write_value(doc, dict, out, 0);
}

std::string first_xref_text(PDFDOC& doc, const Layout& l) {
  WRITERSTATE& w = doc.writer;
  PDFOSTREAM out;
  out.printf("xref\n%d %d\n", w.main_count, w.first_page_count);
  for (int32_t p = 0; p < w.first_page_count; ++p)
    put_entry(out, slot(doc, p));
  out.printf("trailer\n");
  Value d;
  new_dict_value(d, 8);
  dict_put(d, N_Size, int_value(int64_t(w.main_count) + w.first_page_count));
  dict_put(d, N_Root, doc.root);
  dict_put(d, N_ID, w.output_id);
  dict_put(d, N_Prev, int_value(l.main_xref));
  PDFVALUE& trailer = doc.xref->trailer;
  Value enc = dict_get(trailer, N_Encrypt);
  if (resolved_type(enc) != PDF_NULL) dict_put(d, N_Encrypt, enc);
  Value info = dict_get(trailer, N_Info);
  if (info.get().type != PDF_NULL) dict_put(d, N_Info, info);
  write_trailer_dict(doc, out, d);
  out.printf("\nstartxref\n0\n%%%%EOF\n");
  return bytes_of(out);
}

std::string main_xref_text(PDFDOC& doc, Layout& l) {
  WRITERSTATE& w = doc.writer;
  PDFOSTREAM out;
  out.printf("xref\n0 %d\n", w.main_count);
  l.first_main_entry = l.main_xref + int64_t(out.size());
  out.printf("0000000000 65535 f\r\n");
  for (int32_t i = 1; i < w.main_count; ++i)
    put_entry(out, slot(doc, w.first_page_count + i));
  Value d;
  new_dict_value(d, 3);
  dict_put(d, N_Size, int_value(w.main_count));
  dict_put(d, N_ID, w.output_id);
  out.printf("trailer\n");
  write_trailer_dict(doc, out, d);
  out.printf("\nstartxref\n%lld\n%%%%EOF\n", static_cast<long long>(l.front));
  return bytes_of(out);
}

void run_prepasses(PDFDOC& doc) {
  const VARNEL_OPTIONS& o = doc.options;
  set_target(doc, kProfileNoTarget);
  if (o.remove_tags) untag_document(doc);
  if (o.convert_to_gray) convert_document_colors(doc);
  clear_write_fields(doc);
  prepare_objects_for_write(doc);
  prepass_streams(doc);
  prepass_pages(doc);
  subset_type0_cmaps(doc);
  convert_fonts_to_cid(doc);
  if (o.subset_fonts) subset_fonts(doc);
  sync_metadata_for_write(doc);
  doc.writer.hint_length = 0;
  setup_output_security(doc);
}

void write_body(PDFDOC& doc, FILTER& out) {
  LINEARSTATE lin;
  struct Free {
    LINEARSTATE& l;
    ~Free() { free_linear_state(l); }
  } free_lin{lin};
  XREFENTRY* ld = nullptr;
  XREFENTRY* hs = nullptr;
  order_objects_linearized(doc, lin, &ld, &hs);
  if (doc.alloc_section) {
    doc.alloc_section->count = doc.next_object_number - doc.alloc_section->first;
    doc.alloc_section = nullptr;
  }
  WRITERSTATE& w = doc.writer;
  const int32_t M = w.main_count, F = w.first_page_count, C = w.slot_count;
  if (F < 2 || C != M + F) throw_undefinedresult();
  if (w.output_id.type == PDF_NULL && is_valid_file_id(doc.file_id))
    assign_value(w.output_id, doc.file_id);
  if (w.output_id.type == PDF_NULL) {
    make_trailer_id(doc);
    Value id;
    opstack_pop_into(id);
    opstack_pop(1);
  }

  // The objects, each part written once into memory; offsets are placed afterwards.
  PDFOSTREAM first_part, main_part;
  std::vector<int64_t> rel(size_t(C), 0);
  std::vector<uint8_t> part(size_t(C), 0);
  int64_t object1 = -1;
  for (int32_t p = 0; p < C; ++p) {
    if (p == 0 || p == F - 1) continue;
    PDFOSTREAM& o = p < F ? first_part : main_part;
    XREFENTRY& e = slot(doc, p);
    part[size_t(p)] = p < F ? 1 : 2;
    rel[size_t(p)] = int64_t(o.size());
    if (is_free(e) || e.write_position != p) continue;
    if (output_number_of_position(doc, p) == 1) object1 = int64_t(o.size());
    write_indirect_object(doc, e, o, kWriteStreamData);
  }

  Layout l;
  l.first_page_number = M;
  l.front = int64_t(header_text(doc, *ld, l).size()) + 10;
  l.first_xref = int64_t(first_xref_text(doc, l).size()) + 49;
  std::string header, first_xref, main_xref;
  PDFOSTREAM hint;
  for (int attempt = 0;; ++attempt) {
    if (attempt >= 8) throw_limitcheck();
    const int64_t base = l.front + l.first_xref;
    const int64_t first_size = int64_t(first_part.size());
    for (int32_t p = 0; p < C; ++p) {
      if (!part[size_t(p)]) continue;
      slot(doc, p).offset = base + rel[size_t(p)] + (part[size_t(p)] == 2 ? first_size : 0);
    }
    // The hint tables describe the file without the hint stream in it.
    hs->offset = base + first_size;
    lin.end_offset = base + first_size + int64_t(main_part.size());
    lin.hint_adjust = 0;
    hint.close();
    write_hint_stream(doc, lin, *hs, hint);
    l.hint_length = int64_t(hint.size());
    l.hint_offset = base;
    for (int32_t p = 0; p < C; ++p)
      if (part[size_t(p)]) slot(doc, p).offset += l.hint_length;
    hs->offset = base;
    l.first_page_number = lin.first_page_number;
    l.main_xref = lin.end_offset + l.hint_length;
    l.first_page_end = object1 >= 0 ? base + l.hint_length + first_size + object1 : l.main_xref;
    main_xref = main_xref_text(doc, l);
    l.file_length = l.main_xref + int64_t(main_xref.size());
    header = header_text(doc, *ld, l);
    first_xref = first_xref_text(doc, l);
    // The front is laid out again when the final values outgrow the room kept for them.
    bool fits = int64_t(header.size()) <= l.front && int64_t(first_xref.size()) <= l.first_xref;
    if (fits) break;
    l.front = std::max<int64_t>(l.front, int64_t(header.size()) + 16);
    l.first_xref = std::max<int64_t>(l.first_xref, int64_t(first_xref.size()) + 16);
  }
  ld->offset = int64_t(header.find(" 0 obj")) - std::to_string(M).size();
  auto put = [&](const std::string& s) {
    if (!s.empty() && out.write(s.data(), unsigned(s.size())) != int(s.size())) throw_ioerror();
  };
  auto put_stream = [&](const PDFOSTREAM& s) {
    const uint8_t* d = s.data();
    for (size_t at = 0; at < s.size();) {
      unsigned n = unsigned(std::min<size_t>(s.size() - at, size_t(1) << 30));
      if (out.write(d + at, n) != int(n)) throw_ioerror();
      at += n;
    }
  };
  put(header);
  put(spaces_to(int64_t(header.size()), l.front));
  put(first_xref);
  put(spaces_to(l.front + int64_t(first_xref.size()), l.hint_offset));
  put_stream(hint);
  put_stream(first_part);
  put_stream(main_part);
  put(main_xref);
  doc.startxref = l.front;
  w.hint_offset = l.hint_offset;
  w.hint_length = l.hint_length;
  w.first_page_end = l.first_page_end;
  w.main_xref_offset = l.main_xref;
}

void release_output(PDFDOC& doc) {
  if (!doc.output) return;
  FILTER* f = doc.output;
  doc.output = nullptr;
  filter_release(&f);
}

} // namespace

void write_linearized_file(PDFDOC& doc, FILTER* out) {
  // A page tree that yields no first page (a loop where its pages should be) has nothing to
  // lay out page by page: it is written as a plain file, like a document without pages.
  if (doc.page_count <= 0 || !has_first_page(doc)) {
    write_document(doc, out);
    return;
  }
  if (doc.output && doc.output != out) {
    FILTER* old = doc.output;
    doc.output = nullptr;
    old->write_mode = false;
    old->fd = -1; // its file is not touched
    filter_release(&old);
  }
  doc.output = out;
  if (!out) return;
  try {
    run_prepasses(doc);
    write_body(doc, *out);
  } catch (...) {
    doc.writer.slot_count = 0;
    try {
      release_output(doc);
    } catch (...) {
    }
    throw;
  }
  doc.writer.slot_count = 0;
  release_output(doc);
}

} // namespace varnel
