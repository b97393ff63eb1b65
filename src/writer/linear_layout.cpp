#include "writer/linear_layout.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/object_load.h"
#include "core/opstack.h"
#include "core/page_list.h"
#include "core/resolve.h"
#include "core/targets.h"
#include "core/xref.h"
#include "fonts/font_services.h"
#include "image/color_convert.h"
#include "pdfa/file_id.h"
#include "tagged/tagging.h"
#include "writer/byte_insert.h"
#include "writer/hint_tables.h"
#include "writer/linear_order.h"
#include "writer/object_streams.h"
#include "writer/output_owner.h"
#include "writer/output_security.h"
#include "writer/page_pass.h"
#include "writer/plain_writer.h"
#include "writer/prepasses.h"
#include "writer/serialise.h"
#include "writer/trailer_id.h"
#include "writer/write_order.h"
#include "writer/xref_write.h"
#include "xmp/metadata_streams.h"

namespace varnel {

namespace {

constexpr uint32_t kProfileNoTarget = 214;
// Longest magic comment written: the first line and the linearisation dictionary must stay
// well inside the first 1,024 bytes.
constexpr size_t kMaxMagicComment = 256;
// Rounds of laying out the first-page cross-reference stream and the hint stream before the
// lengths must have settled (they take slack after a few rounds, so a few always suffice).
constexpr int kMaxLayoutRounds = 32;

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
    std::string line = magic_line(doc.magic_comment);
    out.write("%", 1);
    out.write(line.data(), unsigned(line.size()));
    out.write("\n", 1);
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
    out.write("0000000000 65535 f\r\n", 20);
  else
    put_in_use_entry(out, e.offset);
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
  out.write("0000000000 65535 f\r\n", 20);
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
  mend_page_tree(doc);
  if (o.retag)
    autotag_document(doc);
  else if (o.remove_tags)
    untag_document(doc);
  if (o.convert_to_gray) convert_document_colors(doc);
  clear_write_fields(doc);
  prepare_objects_for_write(doc);
  prepass_streams(doc);
  prepass_pages(doc);
  subset_type0_cmaps(doc);
  convert_fonts_to_cid(doc);
  if (o.subset_fonts) subset_fonts(doc);
  // A conversion's re-check has synchronised the metadata already.
  if (o.conformance == 0) sync_metadata_for_write(doc);
  doc.writer.hint_length = 0;
  setup_output_security(doc);
}

// Objects created during the run end their allocation section: later numbers start a new one.
void close_alloc_section(PDFDOC& doc) {
  if (!doc.alloc_section) return;
  doc.alloc_section->count = doc.next_object_number - doc.alloc_section->first;
  doc.alloc_section = nullptr;
}

// The trailers carry the input's /ID (made an array by the output security) or a new one.
void take_input_id(PDFDOC& doc) {
  WRITERSTATE& w = doc.writer;
  if (w.output_id.type == PDF_NULL && is_valid_file_id(doc.file_id))
    assign_value(w.output_id, doc.file_id);
  if (w.output_id.type == PDF_NULL) {
    make_trailer_id(doc);
    Value id;
    opstack_pop_into(id);
    opstack_pop(1);
  }
}

void put_bytes(FILTER& out, const uint8_t* d, size_t n) {
  for (size_t at = 0; at < n;) {
    unsigned k = unsigned(std::min<size_t>(n - at, size_t(1) << 30));
    if (out.write(d + at, k) != int(k)) throw_ioerror();
    at += k;
  }
}

// Where the file is written: the output's file, or, for an output without one, a memory
// stream that can take insertions in place and is copied to the output at the end.
struct SINK {
  FILTER& out;
  PDFOSTREAM mem;
  const bool in_memory;

  explicit SINK(FILTER& o) : out(o), in_memory(o.fd < 0) {}
  FILTER& w() { return in_memory ? static_cast<FILTER&>(mem) : out; }
  int64_t tell() { return w().tell(); }

  void put(const uint8_t* d, size_t n) { put_bytes(w(), d, n); }
  void put(const std::string& s) { put(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
  void put(const PDFOSTREAM& s) { put(s.data(), s.size()); }

  // Writes the text over the bytes at offset (inside what is written), then goes on there.
  void overwrite(int64_t offset, const std::string& s) {
    if (in_memory) {
      if (offset < 0 || offset + int64_t(s.size()) > int64_t(mem.size())) throw_ioerror();
      std::memcpy(mem.buf_start + offset, s.data(), s.size());
      return;
    }
    out.seek(offset);
    put(s);
  }

  // Inserts the bytes at offset; the data end at end, which is where writing goes on after.
  void insert(int64_t offset, int64_t end, const uint8_t* bytes, size_t n) {
    if (in_memory) {
      if (offset < 0 || end != int64_t(mem.size()) || offset > end) throw_ioerror();
      std::string room(n, ' ');
      put(room);
      uint8_t* b = mem.buf_start;
      std::memmove(b + offset + n, b + offset, size_t(end - offset));
      std::memcpy(b + offset, bytes, n);
      return;
    }
    insert_bytes(out, end, offset, bytes, n);
    out.seek(end + int64_t(n));
  }

  // An output without a file receives the assembled bytes.
  void finish() {
    if (in_memory) put_bytes(out, mem.data(), mem.size());
  }
};

// The output writes through a buffer of this size (a file output without a buffer of its own
// gets one).
constexpr size_t kOutputBuffer = 65536;

void install_output_buffer(FILTER& out) {
  if (out.fd < 0 || out.buf_start != out.buf_end || out.write_mode) return;
  uint8_t* b = static_cast<uint8_t*>(checked_malloc(kOutputBuffer));
  if (out.owns_buffer) out.clear_buffer();
  out.buf_start = out.rptr = out.dend = b;
  out.buf_end = b + kOutputBuffer;
  out.owns_buffer = true;
}

// The objects written straight to the file, in two ranges of write positions; their offsets
// are moved as bytes go in before them.
struct BODY {
  int32_t first = 0, stop = 0, main_first = 0, main_stop = 0;
  int64_t object1 = -1; // offset of object 1, -1 when it was not written
  int64_t shift = 0;    // how far the written offsets have moved since the writing
};

// Writes the positions [from, to) at the current position. Objects held in object streams keep
// their packed offsets and write nothing.
void write_object_range(PDFDOC& doc, SINK& sink, BODY& b, int32_t from, int32_t to) {
  for (int32_t p = from; p < to; ++p) {
    XREFENTRY& e = slot(doc, p);
    if (e.sequence >= kSequenceInObjStm) continue;
    e.offset = sink.tell();
    if (is_free(e) || e.write_position != p) continue;
    if (output_number_of_position(doc, p) == 1) b.object1 = e.offset;
    write_indirect_object(doc, e, sink.w(), kWriteStreamData);
  }
}

// Moves the offsets of the written objects so that they stand `total` bytes after the place
// where they were written.
void shift_offsets(PDFDOC& doc, BODY& b, int64_t total) {
  const int64_t n = total - b.shift;
  if (n == 0) return;
  auto range = [&](int32_t from, int32_t to) {
    for (int32_t p = from; p < to; ++p) {
      XREFENTRY& e = slot(doc, p);
      if (e.sequence < kSequenceInObjStm) e.offset += n;
    }
  };
  range(b.first, b.stop);
  range(b.main_first, b.main_stop);
  b.shift = total;
}

// Spaces ending in a line feed up to length n of the memory stream (nothing when it is there).
void pad_memory(PDFOSTREAM& s, int64_t n) {
  std::string pad = spaces_to(int64_t(s.size()), n);
  if (!pad.empty()) s.write(pad.data(), unsigned(pad.size()));
}

// Front, first-page table and trailer, hint stream, first-page objects, main part, main table.
// The final values of the front stay in the document.
void keep_layout(PDFDOC& doc, const Layout& l) {
  WRITERSTATE& w = doc.writer;
  doc.startxref = l.front;
  w.hint_offset = l.hint_offset;
  w.hint_length = l.hint_length;
  w.first_page_end = l.first_page_end;
  w.main_xref_offset = l.main_xref;
}

// The front is written with provisional values into room kept for it, then the objects; the
// hint stream goes in once they are all written (with any room the final front needs beyond
// what was kept), and the front is written again over its room.
void write_table_variant(PDFDOC& doc, SINK& sink, LINEARSTATE& lin, XREFENTRY& ld, XREFENTRY& hs) {
  close_alloc_section(doc);
  WRITERSTATE& w = doc.writer;
  const int32_t M = w.main_count, F = w.first_page_count, C = w.slot_count;
  if (F < 2 || C != M + F) throw_undefinedresult();
  take_input_id(doc);

  Layout l;
  l.first_page_number = M;
  std::string header = header_text(doc, ld, l);
  l.front = int64_t(header.size()) + 10;
  std::string first_xref = first_xref_text(doc, l);
  l.first_xref = int64_t(first_xref.size()) + 49;
  sink.put(header);
  sink.put(spaces_to(int64_t(header.size()), l.front));
  sink.put(first_xref);
  sink.put(spaces_to(l.front + int64_t(first_xref.size()), l.front + l.first_xref));
  const int64_t base0 = l.front + l.first_xref;

  BODY b{1, F - 1, F + 1, C};
  write_object_range(doc, sink, b, 1, F - 1);
  const int64_t first_end0 = sink.tell();
  write_object_range(doc, sink, b, F + 1, C);
  const int64_t main0 = sink.tell();

  std::string main_xref;
  PDFOSTREAM hint;
  for (int attempt = 0;; ++attempt) {
    if (attempt >= 8) throw_limitcheck();
    const int64_t base = l.front + l.first_xref;
    const int64_t moved = base - base0;
    shift_offsets(doc, b, moved);
    // The hint tables describe the file without the hint stream in it.
    hs.offset = first_end0 + moved;
    lin.end_offset = main0 + moved;
    lin.hint_adjust = 0;
    hint.close();
    write_hint_stream(doc, lin, hs, hint);
    l.hint_length = int64_t(hint.size());
    l.hint_offset = base;
    shift_offsets(doc, b, moved + l.hint_length);
    hs.offset = base;
    l.first_page_number = lin.first_page_number;
    l.main_xref = main0 + moved + l.hint_length;
    l.first_page_end = b.object1 >= 0 ? b.object1 + moved + l.hint_length : l.main_xref;
    main_xref = main_xref_text(doc, l);
    l.file_length = l.main_xref + int64_t(main_xref.size());
    header = header_text(doc, ld, l);
    first_xref = first_xref_text(doc, l);
    // The front is laid out again when the final values outgrow the room kept for them.
    bool fits = int64_t(header.size()) <= l.front && int64_t(first_xref.size()) <= l.first_xref;
    if (fits) break;
    l.front = std::max<int64_t>(l.front, int64_t(header.size()) + 16);
    l.first_xref = std::max<int64_t>(l.first_xref, int64_t(first_xref.size()) + 16);
  }
  // One insertion at the end of the provisional front: the room the front grew by (written
  // over below) and the hint stream.
  const int64_t grown = l.hint_offset - base0;
  std::string room(size_t(grown), ' ');
  room.append(reinterpret_cast<const char*>(hint.data()), hint.size());
  hint.close();
  sink.insert(base0, main0, reinterpret_cast<const uint8_t*>(room.data()), room.size());
  sink.put(main_xref);
  ld.offset = int64_t(header.find(" 0 obj")) - int64_t(std::to_string(M).size());
  std::string front = header + spaces_to(int64_t(header.size()), l.front) + first_xref +
                      spaces_to(l.front + int64_t(first_xref.size()), l.hint_offset);
  sink.overwrite(0, front);
  keep_layout(doc, l);
}

// Front, a block of the first-page cross-reference stream and the hint stream, a line feed,
// the first-page objects, the main part, the main cross-reference stream. The block is laid out
// in memory once the objects are in the file, then inserted before the line feed.
void write_stream_variant(PDFDOC& doc, SINK& sink, LINEARSTATE& lin, XREFENTRY& ld, XREFENTRY& hs) {
  WRITERSTATE& w = doc.writer;
  int32_t num = 0;
  XREFENTRY& d = *new_object_number(doc, num);
  d.section = kSectionFirst, d.kind = kKindXrefStream, d.sequence = 0;
  assign_value(d.value, int_value(1));
  XREFENTRY& e = *new_object_number(doc, num);
  e.section = kSectionXrefStream, e.kind = kKindXrefStream, e.sequence = 0;
  assign_value(e.value, int_value(2));
  // The writer's own slots never go into object streams.
  d.pass_stamp = e.pass_stamp = ld.pass_stamp = hs.pass_stamp = 0;
  renumber_objects(doc, true);
  if (doc.options.compress_objects) build_object_streams(doc, true);
  close_alloc_section(doc);
  const int32_t M = w.main_count, F = w.first_page_count, C = w.slot_count;
  // The first-page part ends with the cross-reference stream, the hint stream and the packed
  // first-page objects; the main part with its cross-reference stream and the packed objects.
  if (F < 3 || C != M + F || hs.write_position != d.write_position + 1 || hs.write_position >= F ||
      e.write_position <= F || e.write_position >= C)
    throw_undefinedresult();
  take_input_id(doc);

  Layout l;
  l.first_page_number = M;
  std::string header = header_text(doc, ld, l);
  l.front = int64_t(header.size()) + 10;
  const int64_t front0 = l.front;
  sink.put(header);
  sink.put(spaces_to(int64_t(header.size()), l.front));
  sink.put(std::string("\n"));
  const int64_t base0 = front0 + 1;
  BODY b{1, d.write_position, F + 1, e.write_position};
  write_object_range(doc, sink, b, 1, d.write_position);
  write_object_range(doc, sink, b, F + 1, e.write_position);
  const int64_t main0 = sink.tell();
  renumber_compact(doc, lin);

  PDFOSTREAM block, tail;
  int64_t a = 0, L = 0;
  for (int attempt = 0;; ++attempt) {
    if (attempt >= 8) throw_limitcheck();
    // The block is laid out until neither its cross-reference part (a) nor the whole (L)
    // grows; every round moves the objects behind it by the whole block.
    a = 0, L = 0;
    for (int round = 0;; ++round) {
      if (round >= kMaxLayoutRounds) throw_limitcheck();
      const int64_t moved = l.front + L + 1 - base0;
      shift_offsets(doc, b, moved);
      l.main_xref = main0 + moved;
      e.offset = l.main_xref;
      l.first_page_end = b.object1 >= 0 ? b.object1 + moved : l.main_xref;
      d.offset = l.front;
      hs.offset = l.front + a;
      block.close();
      write_xref_stream(doc, d, 0, F, l.main_xref, l.main_xref);
      w.separator = 0;
      write_indirect_object(doc, d, block, kWriteStreamData);
      const int64_t a_now = int64_t(block.size());
      pad_memory(block, a);
      // The hint tables leave the hint part out of every offset; the first page's last group
      // ends where the main part begins.
      lin.hint_adjust = L - a;
      lin.end_offset = l.main_xref;
      d.offset = l.first_page_end;
      write_hint_stream(doc, lin, hs, block);
      d.offset = l.front;
      hs.offset = l.front + a;
      const int64_t l_now = int64_t(block.size());
      pad_memory(block, L);
      // Past a few rounds the parts get some slack, so that lengths that move with the
      // offsets settle.
      const int64_t slack = round >= 4 ? 16 : 0;
      const bool grew = a_now > a || l_now > L;
      if (a_now > a) a = a_now + slack;
      if (l_now > L) L = l_now + slack;
      if (!grew) break;
    }
    l.hint_offset = l.front + a;
    l.hint_length = L - a;
    l.first_page_number = lin.first_page_number;
    l.first_main_entry = l.main_xref;
    tail.close();
    write_xref_stream(doc, e, F, M, l.main_xref, 0);
    w.separator = 0;
    write_indirect_object(doc, e, tail, kWriteStreamData);
    e.offset = l.main_xref;
    tail.printf("startxref\n%lld\n%%%%EOF\n", static_cast<long long>(l.front));
    l.file_length = l.main_xref + int64_t(tail.size());
    header = header_text(doc, ld, l);
    // The front is laid out again when the final values outgrow the room kept for them.
    if (int64_t(header.size()) <= l.front) break;
    l.front = int64_t(header.size()) + 16;
  }
  // One insertion before the line feed: the room the front grew by (written over below) and
  // the block.
  std::string room(size_t(l.front - front0), ' ');
  room.append(reinterpret_cast<const char*>(block.data()), block.size());
  block.close();
  sink.insert(front0, main0, reinterpret_cast<const uint8_t*>(room.data()), room.size());
  sink.put(tail);
  ld.offset = int64_t(header.find(" 0 obj")) - int64_t(std::to_string(M).size());
  sink.overwrite(0, header + spaces_to(int64_t(header.size()), l.front));
  keep_layout(doc, l);
}

void write_body(PDFDOC& doc, FILTER& out) {
  install_output_buffer(out);
  SINK sink(out);
  LINEARSTATE lin;
  struct Free {
    LINEARSTATE& l;
    ~Free() { free_linear_state(l); }
  } free_lin{lin};
  XREFENTRY* ld = nullptr;
  XREFENTRY* hs = nullptr;
  order_objects_linearized(doc, lin, &ld, &hs);
  if (doc.options.xref_stream)
    write_stream_variant(doc, sink, lin, *ld, *hs);
  else
    write_table_variant(doc, sink, lin, *ld, *hs);
  sink.finish();
}

} // namespace

void renumber_compact(PDFDOC& doc, LINEARSTATE& lin) {
  const int32_t pages = lin.page_count;
  const int32_t count = lin.page_ref_count;
  // Last page (plus one) that kept a reference to each write position.
  std::vector<int32_t> kept_on(size_t(doc.writer.slot_count), -1);
  int64_t last_offset = 0;
  XREFENTRY* last_stream = nullptr;
  int32_t j = 0, i = 0;
  for (int32_t k = 0; k < count; ++k) {
    while (i <= pages && dynarray_at(lin.page_start, i) <= k)
      dynarray_at(lin.page_start, i++) = j;
    PAGEREF r = dynarray_at(lin.page_refs, k);
    if (r.entry && r.entry->offset < 0) {
      // Consecutive members of one object stream look their stream up once.
      if (!last_stream || r.entry->offset >> 8 != last_offset >> 8) {
        last_offset = r.entry->offset;
        last_stream = find_slot_of_number(doc, int32_t(-(r.entry->offset >> 8)));
      }
      if (last_stream) r.entry = last_stream;
    }
    const int32_t p = r.entry ? r.entry->write_position : -1;
    if (p >= 0 && p < doc.writer.slot_count) {
      if (kept_on[size_t(p)] == i) continue; // already kept for this page
      kept_on[size_t(p)] = i;
    }
    dynarray_at(lin.page_refs, j++) = r;
  }
  for (; i <= pages; ++i)
    dynarray_at(lin.page_start, i) = j;
  lin.page_ref_count = j;
}

void write_linearized_file(PDFDOC& doc, FILTER* out) {
  // A page tree that yields no first page (a loop where its pages should be) has nothing to
  // lay out page by page: it is written as a plain file, like a document without pages.
  if (doc.page_count <= 0 || !has_first_page(doc)) {
    write_document(doc, out);
    return;
  }
  write_to_output(doc, out, [](PDFDOC& d, FILTER& o) {
    run_prepasses(d);
    write_body(d, o);
  });
}

} // namespace varnel
