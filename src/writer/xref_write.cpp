/*
 * Writes the cross-reference data of an output, either as a classic table with its trailer or as a
 * compressed stream value. Both walk writer.slots in write order, so renumbering must be done and
 * each in-use entry must already hold its output offset. Both also get the /ID through
 * make_trailer_id and clear the encryption numbers before they write or build their dictionary.
 */
#include "writer/xref_write.h"

#include <vector>

#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/object_load.h"
#include "core/opstack.h"
#include "core/stream_open.h"
#include "core/streamrec.h"
#include "core/xref.h"
#include "writer/serialise.h"
#include "writer/trailer_id.h"
#include "writer/write_order.h"

namespace varnel {

namespace {

// The output /ID, made after the output is flushed so that the digest covers every byte
// written so far.
Value output_id(PDFDOC& doc) {
  doc.output->flush();
  make_trailer_id(doc);
  Value id;
  opstack_pop_into(id);
  // The /ID name still lies under the value just popped.
  opstack_pop(1);
  return id;
}

} // namespace

// "OOOOOOOOOO 00000 n\r\n": the offset in ten digits, zero-padded (as %010lld writes it).
void put_in_use_entry(FILTER& out, int64_t offset) {
  if (offset < 0 || offset > 9999999999) {
    out.printf("%010lld 00000 n\r\n", static_cast<long long>(offset));
    return;
  }
  char line[20] = {'0', '0', '0', '0', '0', '0', '0', '0', '0',  '0',
                   ' ', '0', '0', '0', '0', '0', ' ', 'n', '\r', '\n'};
  // Digits fill from the right: 1234 gives 0000001234, and the loop stops once the rest is 0.
  for (int i = 9; i >= 0 && offset > 0; --i, offset /= 10)
    line[i] = char('0' + offset % 10);
  out.write(line, sizeof line);
}

void write_xref_table(PDFDOC& doc) {
  FILTER& out = *doc.output;
  WRITERSTATE& w = doc.writer;
  // Taken before the keyword is printed, because startxref must give the position of xref itself.
  const int64_t o = out.tell();
  const int32_t n = w.slot_count;
  out.printf("xref\n0 %d\n", n);
  out.write("0000000000 65535 f\r\n", 20);
  for (int32_t i = 1; i < n; ++i) {
    const XREFENTRY& e = *w.slots.ptr[i];
    if (e.generation < kFreeGeneration && e.generation >= 0) {
      // A negative offset means an object stream member, which a table row cannot express.
      if (e.offset <= 0) throw_undefinedresult();
      put_in_use_entry(out, e.offset);
    } else {
      out.write("0000000000 65535 f\r\n", 20);
    }
  }
  out.printf("trailer\n");
  if (!doc.xref) throw_undefined();
  PDFVALUE& trailer = doc.xref->trailer;
  if (trailer.type != PDF_DICT) {
    release_value(trailer);
    new_dict_value(trailer, 3);
  }
  // The trailer is edited in place: if it came from a cross-reference stream, its /W, /Index,
  // /Filter and stream record would describe data that a plain trailer does not have.
  dict_put(trailer, N_Size, int_value(n));
  dict_remove(trailer, N_Prev);
  dict_remove(trailer, N_XRefStm);
  dict_remove(trailer, N_Filter);
  dict_remove(trailer, N_DecodeParms);
  if (trailer.u.dict->stream) {
    streamrec_free(trailer.u.dict->stream);
    trailer.u.dict->stream = nullptr;
  }
  dict_remove(trailer, N_Type);
  dict_remove(trailer, N_Index);
  dict_remove(trailer, N_W);
  // When the digest is made here, it covers the table rows above.
  Value id = output_id(doc);
  dict_put(trailer, N_ID, id);
  clear_encryption_numbers(doc);
  w.separator = 0;
  write_value(doc, trailer, out, kWriteStreamData);
  out.printf("\nstartxref\n%lld\n%%%%EOF\n", static_cast<long long>(o));
  out.flush();
}

void write_xref_stream(PDFDOC& doc, XREFENTRY& x, int32_t a, int32_t b, int64_t c, int64_t prev) {
  WRITERSTATE& ws = doc.writer;
  clear_encryption_numbers(doc);
  // Bytes needed for c, the largest value a row must hold: 65535 gives 2 and 70000 gives 3. Rows
  // keep only this many low bytes, so a smaller c would cut offsets.
  int w = 1;
  for (int64_t v = c; v > 255; v >>= 8)
    ++w;

  Value dict;
  new_dict_value(dict, 10);
  // A part of 5 rows starting at number 20 gets /Index [20 5] and /Size 25; one starting at 0
  // needs no /Index.
  int32_t f = output_number_of_position(doc, a);
  if (f != 0) {
    Value index;
    PDFARRAY* ia = new_array_value(index, 2);
    ia->elems[0] = int_value(f);
    ia->elems[1] = int_value(b);
    dict_put(dict, N_Index, index);
    dict_put(dict, N_Size, int_value(int64_t(f) + b));
  } else {
    dict_put(dict, N_Size, int_value(b));
  }
  dict_put(dict, N_Root, doc.root);
  dict_put(dict, N_Type, builtin_name_value(N_XRef));
  if (prev != 0) dict_put(dict, N_Prev, int_value(prev));
  Value wv;
  PDFARRAY* wa = new_array_value(wv, 3);
  wa->elems[0] = int_value(1);
  wa->elems[1] = int_value(w);
  wa->elems[2] = int_value(1);
  dict_put(dict, N_W, wv);
  Value id = output_id(doc);
  dict_put(dict, N_ID, id);
  if (ws.out_string_key.method != kCryptNone || ws.out_stream_key.method != kCryptNone) {
    Value enc = get_trailer_value(doc, builtin_name(N_Encrypt));
    dict_put(dict, N_Encrypt, enc);
  }
  if (doc.xref) {
    Value info = dict_get(doc.xref->trailer, N_Info);
    if (info.type() != PDF_NULL) dict_put(dict, N_Info, info);
  }
  Value parms;
  new_dict_value(parms, 2);
  dict_put(parms, N_Columns, int_value(w + 2));
  dict_put(parms, N_Predictor, int_value(12));
  dict_put(dict, N_DecodeParms, parms);

  // Rows with the PNG Up predictor: each byte minus the one above it.
  const int row = w + 2;
  std::vector<uint8_t> prev_row(size_t(row), 0);
  std::vector<uint8_t> cur(size_t(row), 0);
  auto* data = new PDFOSTREAM;
  FilterPtr<PDFOSTREAM> hold(data);
  for (int64_t p = a; p < int64_t(a) + b; ++p) {
    const XREFENTRY& e = *ws.slots.ptr[p];
    int type;
    int64_t field2;
    int field3 = 0;
    if (output_number_of_position(doc, int32_t(p)) == 0) {
      type = 0; // object 0 heads the free list whatever the input said of it
      field2 = 0;
    } else if (e.offset < 0) {
      type = 2;
      // An offset of -3069 means object stream 12, index 3: shifting right by 8 gives -12, and the
      // low byte is 3. The 12 is an input number, so it is translated to the output's number
      // below.
      int32_t num = int32_t(-(e.offset >> 8));
      XREFENTRY* s = find_slot_of_number(doc, num);
      int32_t nn = s ? output_object_number(doc, *s) : -1;
      if (nn < 1) throw_undefinedresult();
      field2 = nn;
      field3 = int(e.offset & 0xFF);
    } else if (e.generation < kFreeGeneration && e.generation >= 0) {
      if (e.offset == 0) throw_undefinedresult();
      type = 1;
      field2 = e.offset;
    } else {
      type = 0;
      field2 = 0;
    }
    cur[0] = uint8_t(type);
    // High byte first: 70000 in three bytes is 01 11 70 in hex.
    for (int k = 0; k < w; ++k)
      cur[size_t(1 + k)] = uint8_t(uint64_t(field2) >> (8 * (w - 1 - k)));
    cur[size_t(row - 1)] = uint8_t(field3);
    // Room for the predictor tag, the type, up to eight bytes of field 2 and the last field.
    uint8_t line[1 + 2 + 8];
    line[0] = 2;
    // The difference wraps modulo 256: a 3 below a 5 is stored as 254. The first row is taken
    // against zeros.
    for (int k = 0; k < row; ++k)
      line[1 + k] = uint8_t(cur[size_t(k)] - prev_row[size_t(k)]);
    data->write(line, unsigned(1 + row));
    prev_row.swap(cur);
  }
  assign_value(x.value, dict);
  flate_compress_stream(x.value, hold.release(), 1);
}

} // namespace varnel
