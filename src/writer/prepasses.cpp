/*
 * Readies the document in place for writing, in two passes that must run in order. The first walks
 * from the newest trailer, tidies references and stream dictionaries on the way, and marks the
 * entries it enters with a fresh doc.pass_stamp. The stream pass picks its streams by that same
 * stamp, so the stamp must not move in between. Re-encoding cuts /Filter down to the filters
 * undone here, reads the data through that shorter chain, then puts the remaining filters over the
 * decoded bytes.
 */
#include "writer/prepasses.h"

#include <algorithm>

#include "content/interpreter.h"
#include "core/debug.h"
#include "core/decode_budget.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/flate.h"
#include "core/limits.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/object_load.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/streamrec.h"
#include "core/value_access.h"
#include "pdfa/file_id.h"
#include "pdfa/fix_gate.h"
#include "pdfa/reachability.h"

namespace varnel {

namespace {

// Decoded data up to this size are held whole, to be stored raw when Flate does not pay.
constexpr int64_t kRawDataKept = int64_t{1} << 20;

bool is_general_filter(const PDFVALUE& v) {
  Value f(v);
  resolve_ref(f);
  return f.type() == PDF_NAME && is_general_filter_name(f->u.name);
}

// A one-element array under key (references followed) becomes its element.
void unwrap_single(PDFVALUE& dict, BUILTIN_NAME key) {
  Value v = dict_get(dict, key);
  resolve_ref(v);
  if (v.type() == PDF_ARRAY && v->u.array->length == 1) {
    // The element gets a holder of its own before dict_put replaces the array it came from.
    Value elem(v->u.array->elems[0]);
    dict_put(dict, key, elem);
  }
}

void prepare_stream_dict(PDFDOC& doc, PDFVALUE& dict) {
  // Unwrapping comes first so that the count below sees a name: [/JPXDecode] is counted, while
  // [/FlateDecode /JPXDecode] stays an array and is not.
  unwrap_single(dict, N_Filter);
  unwrap_single(dict, N_DecodeParms);
  Value f = dict_get(dict, N_Filter);
  resolve_ref(f);
  if (f.type() != PDF_NAME) return;
  if (f->u.name == builtin_name(N_JPXDecode))
    ++doc.writer.jpx_streams;
  else if (f->u.name == builtin_name(N_JBIG2Decode))
    ++doc.writer.jbig2_streams;
}

// The stream followed through references (at most the chain cap) to its dictionary.
Value resolved_stream(const PDFVALUE& stream) {
  Value s(stream);
  resolve_ref(s);
  if (s.type() != PDF_DICT) throw_typecheck();
  return s;
}

// Reads the whole decoded data into memory, within the decoded-size cap.
PDFOSTREAM* read_all(FILTER& in) {
  auto* data = new PDFOSTREAM;
  try {
    for (;;) {
      int got = data->copy_from(&in, 1 << 20);
      if (got <= 0) break;
      // Checked after each piece of up to 1 MiB, so memory can pass the cap by one piece before
      // the read is given up.
      if (int64_t(data->size()) > limits::kMaxDecodedStreamBytes) throw_limitcheck();
    }
  } catch (...) {
    FILTER* f = data;
    filter_release(&f);
    throw;
  }
  return data;
}

// Reads the whole decoded data. Small data come back as they are (deflated false), for
// flate_compress_stream to store them raw or compressed; larger data are deflated as they are
// read (deflated true), so that memory holds only the compressed bytes.
PDFOSTREAM* deflate_all(FILTER& in, bool& deflated) {
  deflated = false;
  auto* raw = new PDFOSTREAM;
  PDFOSTREAM* compressed = nullptr;
  FILTER* encoder = nullptr;
  auto release = [](FILTER*& f) {
    if (f) filter_release(&f);
  };
  try {
    for (;;) {
      int got = raw->copy_from(&in, 1 << 16);
      if (got <= 0) break;
      // With full 64 KiB pieces, 16 make exactly 1 MiB and stay raw; the 17th starts the encoder,
      // which takes all 17 at once and later pieces one by one.
      if (!encoder && int64_t(raw->size()) <= kRawDataKept) continue;
      if (!encoder) {
        compressed = new PDFOSTREAM;
        encoder = new FlateEncode(compressed);
      }
      encoder->write(raw->data(), unsigned(raw->size()));
      raw->close(); // emptied: the bytes went to the encoder
    }
    if (!encoder) return raw;
    encoder->write(raw->data(), unsigned(raw->size()));
    // Releasing the encoder ends the Flate data, so compressed is complete only after this.
    filter_release(&encoder);
    FILTER* r = raw;
    filter_release(&r);
    deflated = true;
    return compressed;
  } catch (...) {
    release(encoder);
    FILTER* r = raw;
    release(r);
    FILTER* c = compressed;
    release(c);
    throw;
  }
}

// Gives the stream data that are already Flate-compressed, held in memory.
void set_flate_data(PDFVALUE& stream, PDFOSTREAM* data) {
  // Parameters of the former filters, such as a predictor, would be misapplied to the new Flate
  // data.
  dict_remove(stream, N_DecodeParms);
  PDFVALUE fl{};
  set_name_value(fl, builtin_name(N_FlateDecode));
  dict_put(stream, N_Filter, fl);
  release_value(fl);
  set_stream_memory_data(stream, data);
}

// The last n elements of the parameter array p (n < length of p).
Value last_elements(const PDFVALUE& p, int32_t n) {
  Value out;
  PDFARRAY* a = new_array_value(out, n);
  const PDFARRAY* src = p.u.array;
  for (int32_t i = 0; i < n; ++i)
    assign_value(a->elems[i], src->elems[src->length - n + i]);
  return out;
}

} // namespace

void prepare_objects_for_write(PDFDOC& doc) {
  VARNEL_OPTIONS& o = doc.options;
  if (doc.targets.pdf20) {
    // The floor is raised first and the ceiling then follows: a minimum of 4 and a maximum of 7
    // both become 10.
    o.min_version = std::max(o.min_version, 10);
    o.max_version = std::max(o.max_version, o.min_version);
  }
  // A new stamp value outdates the marks of earlier passes without a sweep to clear them.
  ++doc.pass_stamp;
  WRITERSTATE& ws = doc.writer;
  ws.jpx_streams = ws.jbig2_streams = 0;
  OBJWALK& w = doc.walk;
  if (doc.xref) {
    w.current = &doc.xref->trailer;
    objwalk_push(w);
  }
  while (objwalk_next(w)) {
    PDFVALUE* c = w.current;
    const int32_t i = w.index;
    switch (c->type) {
    case PDF_REF: {
      XREFENTRY* e = collapse_reference(*c);
      // The slot holding the reference is overwritten with the value itself. The entry gets no
      // stamp on this path, as this slot no longer refers to it.
      if (is_inlined_type(e->value.type)) {
        PDFVALUE copy = e->value;
        assign_value(*c, copy);
        break;
      }
      // Entries already entered are not walked again, so cycles, such as a page and its /Parent,
      // come to an end.
      if (e->pass_stamp == doc.pass_stamp) break;
      e->pass_stamp = doc.pass_stamp;
      w.current = &e->value;
      objwalk_push(w);
      break;
    }
    case PDF_ARRAY:
      w.current = &c->u.array->elems[i];
      objwalk_push(w);
      break;
    case PDF_DICT: {
      PDFDICT* d = c->u.dict;
      if (i == 0 && d->stream) {
        // Its entries are looked at before the walk enters them: references that name no
        // object become null first.
        for (int32_t k = 0; k < d->nslots; ++k)
          if (d->slots[k].key && d->slots[k].value.type == PDF_REF)
            collapse_reference(d->slots[k].value);
        prepare_stream_dict(doc, *c);
      }
      d = c->u.dict;
      if (i < d->nslots && d->slots[i].key) {
        w.current = &d->slots[i].value;
        objwalk_push(w);
      }
      break;
    }
    default:
      break;
    }
  }
  debug_print("JPEG2000_streams: %d\n", ws.jpx_streams);
  debug_print("JBIG2_streams: %d\n", ws.jbig2_streams);
  Value catalog(doc.root);
  resolve_ref(catalog);
  if (catalog.type() == PDF_DICT) {
    // Removed only after the walk, so objects reached through /Extensions already carry the stamp.
    dict_remove(catalog, N_Version);
    dict_remove(catalog, N_Extensions);
  }
}

// Cuts the list at the first filter that is not general, since filters are undone in array order.
// [/ASCII85Decode /FlateDecode /DCTDecode] keeps the first two and returns the name /DCTDecode;
// [/DCTDecode /FlateDecode] loses /Filter and comes back whole. A null result means no filter or
// only general ones, and /Filter is then untouched.
Value split_stream_filters(PDFVALUE& stream) {
  Value result;
  Value f = dict_get(stream, N_Filter);
  resolve_ref(f);
  if (f.type() == PDF_NULL) return result;
  if (f.type() == PDF_NAME) {
    if (is_general_filter(f)) return result;
    dict_remove(stream, N_Filter);
    return f;
  }
  if (f.type() != PDF_ARRAY) {
    dict_remove(stream, N_Filter);
    return f;
  }
  PDFARRAY* a = f->u.array;
  int32_t first = 0;
  while (first < a->length && is_general_filter(a->elems[first]))
    ++first;
  if (first == a->length) return result;
  int32_t rest = a->length - first;
  if (rest == 1) {
    assign_value(result, a->elems[first]);
  } else {
    PDFARRAY* r = new_array_value(result, rest);
    for (int32_t k = 0; k < rest; ++k)
      assign_value(r->elems[k], a->elems[first + k]);
  }
  if (first == 0) {
    dict_remove(stream, N_Filter);
  } else {
    // A new array is built instead of shortening a, which other streams may share through a
    // reference.
    Value head;
    PDFARRAY* h = new_array_value(head, first);
    for (int32_t k = 0; k < first; ++k)
      assign_value(h->elems[k], a->elems[k]);
    dict_put(stream, N_Filter, head);
  }
  return result;
}

void decode_stream_filters(PDFDOC& doc, const PDFVALUE& stream_in) {
  Value stream = resolved_stream(stream_in);
  if (!value_is_stream(stream)) throw_typecheck();
  // Must come before open_stream, so that the chain it builds undoes just the general filters. The
  // dictionary is changed from here on, also when a later step fails.
  Value kept = split_stream_filters(stream);
  PDFOSTREAM* data;
  bool deflated = false;
  {
    Value copy(stream);
    FilterPtr<> in(open_stream(copy, 1));
    {
      BudgetedRead budget(doc, in.get());
      if (kept.type() == PDF_NULL)
        data = deflate_all(*in, deflated);
      else
        data = read_all(*in);
    }
    // The chain is closed by hand because closing can fail too, and data has no owner yet that
    // would free it.
    FILTER* f = in.release();
    try {
      filter_release(&f);
    } catch (...) {
      FILTER* d = data;
      filter_release(&d);
      throw;
    }
  }
  if (kept.type() == PDF_NULL) {
    if (deflated)
      set_flate_data(stream, data);
    else
      flate_compress_stream(stream, data, 0);
    return;
  }
  dict_put(stream, N_Filter, kept);
  // Parameters pair with filters by position, so the kept filters own the last ones. For
  // [/FlateDecode /CCITTFaxDecode] with [null <</K -1>>], kept is a name and the second element
  // becomes /DecodeParms; with two of three filters kept, the last two elements do.
  Value parms = dict_get(stream, N_DecodeParms);
  resolve_ref(parms);
  if (parms.type() == PDF_ARRAY) {
    int32_t plen = parms->u.array->length;
    Value p;
    if (kept.type() == PDF_ARRAY) {
      int32_t klen = kept->u.array->length;
      p = klen < plen ? last_elements(parms, klen) : parms;
    } else if (plen > 0) {
      p = Value(parms->u.array->elems[plen - 1]);
    }
    if (p.type() == PDF_NULL)
      dict_remove(stream, N_DecodeParms);
    else
      dict_put(stream, N_DecodeParms, p);
  }
  set_stream_memory_data(stream, data);
}

bool decode_stream_filters_or_keep(PDFDOC& doc, const PDFVALUE& stream_in) {
  Value stream(stream_in);
  // The entries the decoding changes, to put back when the data cannot be decoded.
  Value filter = dict_get(stream, N_Filter), parms = dict_get(stream, N_DecodeParms),
        length = dict_get(stream, N_Length);
  try {
    decode_stream_filters(doc, stream);
    return true;
  } catch (const VarnelError& err) {
    // An entry that read as null is removed, not stored as null, which takes away keys the
    // decoding added.
    auto restore = [&](BUILTIN_NAME key, const Value& v) {
      if (v.type() == PDF_NULL)
        dict_remove(stream, key);
      else
        dict_put(stream, key, v);
    };
    restore(N_Filter, filter);
    restore(N_DecodeParms, parms);
    restore(N_Length, length);
    log_warning(doc.log, "Stream %d %d kept as it is: its data cannot be decoded (%s)",
                doc.loc.object, doc.loc.generation, return_code_name(err.code));
    return false;
  }
}

void prepass_streams(PDFDOC& doc) {
  const int32_t stamp = doc.pass_stamp;
  for (XREFSECTION* s = doc.xref; s; s = s->next) {
    for (int32_t i = 0; i < s->count; ++i) {
      XREFENTRY& e = s->entries[i];
      if (s->first + i == 0 || e.generation >= kFreeGeneration || e.generation < 0) continue;
      // Only what the output can contain: the first pass stamped every reachable object.
      if (e.pass_stamp != stamp || !value_is_stream(e.value)) continue;
      Value stream(e.value);
      // Set before decoding, since the warning in decode_stream_filters_or_keep names the object
      // from here.
      doc.loc.object = s->first + i;
      doc.loc.generation = e.generation;
      bool decode = uses_lzw(doc, stream);
      if (!decode && doc.options.zip_streams) {
        // Resolving first lets a reference to null count as no filter. Either /Type /Metadata or
        // /Subtype /XML is enough to leave a stream uncompressed, but LZW metadata are still
        // re-encoded, as decode is then already true.
        Value filter = dict_get(stream, N_Filter);
        resolve_ref(filter);
        Value type = dict_get(stream, N_Type);
        Value subtype = dict_get(stream, N_Subtype);
        decode =
            filter.type() == PDF_NULL && !is_name(type, N_Metadata) && !is_name(subtype, N_XML);
      }
      if (decode) decode_stream_filters_or_keep(doc, stream);
      drop_stack_leftovers(doc);
    }
  }
  doc.loc.object = 0;
  doc.loc.generation = 0;
}

} // namespace varnel
