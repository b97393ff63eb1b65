#include "core/stream_open.h"

#include <cstring>

#include "core/ascii85.h"
#include "core/asciihex.h"
#include "core/checked.h"
#include "core/crypt_filters.h"
#include "core/crypt_key.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/endstream_cut.h"
#include "core/errors.h"
#include "core/flate.h"
#include "core/limits.h"
#include "core/lzw.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/object_crypt.h"
#include "core/resolve.h"
#include "core/runlength.h"
#include "core/secure_wipe.h"
#include "core/stream_length.h"
#include "core/streamrec.h"
#include "core/value_access.h"

namespace varnel {

namespace {

PDFNAME* nm(int32_t id) { return builtin_name(id); }

// The value of key, references followed.
Value get_resolved(const PDFVALUE& dict, int32_t key) {
  Value v = dict_get(dict, nm(key));
  resolve_ref(v);
  return v;
}

// An integer, or a real rounded; false for anything else.
bool get_number(const PDFVALUE& dict, int32_t key, int32_t& out) {
  return value_as_int(dict_get(dict, nm(key)), out);
}

bool is_name_id(const PDFVALUE& v, int32_t id) {
  return v.type == PDF_NAME && v.u.name && v.u.name->id == id;
}

// The body of a stream value (references followed on a copy), or null.
PDFDICT* stream_body(const PDFVALUE& stream) {
  Value v(stream);
  resolve_ref(v);
  return value_is_stream(v) ? v->u.dict : nullptr;
}

// The first /Filter entry and its parameters.
void first_filter(const PDFVALUE& stream, Value& name, Value& params) {
  Value filter = get_resolved(stream, N_Filter);
  Value parms = get_resolved(stream, N_DecodeParms);
  if (filter.type() == PDF_ARRAY) {
    name = array_get(filter, 0);
    resolve_ref(name);
    if (parms.type() == PDF_ARRAY) {
      params = array_get(parms, 0);
      resolve_ref(params);
    } else {
      params = parms;
    }
  } else {
    name = filter;
    params = parms.type() == PDF_ARRAY ? Value() : parms;
  }
}

// The method of a named crypt filter of the input's encryption dictionary.
int named_crypt_method(PDFDOC* doc, const PDFNAME* filter_name) {
  Value cf = get_resolved(doc->input_encrypt, N_CF);
  Value filter = dict_get(cf, filter_name);
  resolve_ref(filter);
  if (filter.type() != PDF_DICT) return kCryptNone; // an unknown filter decrypts nothing
  Value cfm = get_resolved(filter, N_CFM);
  if (is_name_id(cfm, N_None)) return kCryptNone;
  if (is_name_id(cfm, N_AESV2) || is_name_id(cfm, N_AESV3)) return kCryptAES;
  return kCryptRC4;
}

// Whether the input leaves its metadata streams in the clear and this is one.
bool clear_metadata(PDFDOC* doc, const PDFVALUE& stream) {
  Value em = dict_get(doc->input_encrypt, intern_name("EncryptMetadata"));
  resolve_ref(em);
  if (em.type() != PDF_BOOLEAN || value_bool(em)) return false;
  return is_metadata_stream(stream);
}

// The per-object key of the stream's data (AES-256 uses the file key itself). Returns its
// length.
int32_t object_key(uint8_t out[32], const CRYPTKEY& key, int32_t num, int32_t gen) {
  if (key.method == kCryptAES) return make_aes_object_key(out, num, gen, key);
  return make_object_key(out, num, gen, key, nullptr);
}

// A memory window that keeps the stream's dictionary alive, so that the bytes it reads (held
// by the stream's record) outlive every chain opened over them.
struct HELDWINDOW : FILTER {
  Value held;
};

FILTER* memory_window(const uint8_t* data, int64_t length, const PDFVALUE* keep) {
  HELDWINDOW* f = new HELDWINDOW();
  if (keep) f->held = Value(*keep);
  if (length > 0 && data) {
    f->buf_start = f->rptr = const_cast<uint8_t*>(data);
    f->dend = f->buf_end = f->buf_start + length;
    f->position = length;
  }
  f->eod = true;
  return f;
}

} // namespace

FILTER* open_file_window(PDFDOC& doc, int64_t offset) {
  FILTER* file = doc.pdffile;
  if (!file) throw_ioerror();
  FILTER* window;
  if (file->fd >= 0) {
    window = new FILTER();
    window->fd = file->fd; // shared: every link above detaches it before closing
  } else {
    window = memory_window(file->buf_start, file->length(), nullptr);
  }
  try {
    window->seek(offset);
  } catch (...) {
    release_file_window(window);
    throw;
  }
  return window;
}

void release_file_window(FILTER*& window) {
  if (!window) return;
  window->detach_descriptor();
  filter_release(&window);
}

void stream_crypt_key(const PDFVALUE& stream, CRYPTKEY& out) {
  std::memset(&out, 0, sizeof out);
  PDFDICT* body = stream_body(stream);
  if (!body) return;
  STREAMREC* rec = body->stream;
  if (!rec->doc || rec->objnum == 0) return;
  PDFDOC* doc = rec->doc;
  Value name, params;
  first_filter(stream, name, params);
  int method = doc->stream_key.method;
  if (is_name_id(name, N_Crypt)) {
    Value cname = get_resolved(params, N_Name);
    if (cname.type() != PDF_NAME || is_name_id(cname, N_Identity)) return;
    method = named_crypt_method(doc, cname->u.name);
  } else if (clear_metadata(doc, stream)) {
    return;
  }
  if (method == kCryptNone) return;
  // Every crypt filter of the standard handler uses the one file key; the stream record may
  // have lost its length when its own filter is Identity.
  const CRYPTKEY* key = &doc->stream_key;
  if (key->length <= 0) key = &doc->file_key;
  if (key->length <= 0) key = &doc->string_key;
  if (key->length <= 0) return;
  out = *key;
  out.method = method;
}

int stream_crypt_method(const PDFVALUE& stream) {
  CRYPTKEY key;
  stream_crypt_key(stream, key);
  int m = key.method;
  wipe_crypt_key(key);
  return m;
}

void read_decode_parms(PREDICTORPARAMS& out, const PDFVALUE& params) {
  out = PREDICTORPARAMS();
  Value p(params);
  resolve_ref(p);
  if (p.type() != PDF_DICT) return;
  int32_t predictor;
  if (!get_number(p, N_Predictor, predictor) || predictor == 1) return;
  if (predictor != 2 && (predictor < 10 || predictor > 15)) throw_rangecheck();
  int32_t bpc = 8, colors = 1, columns = 1;
  if (get_number(p, N_BitsPerComponent, bpc) && bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8)
    throw_rangecheck();
  if (get_number(p, N_Colors, colors) && colors < 1) throw_rangecheck();
  if (get_number(p, N_Columns, columns) && columns < 1) throw_rangecheck();
  uint64_t bits = checked_mul(uint64_t(bpc), uint64_t(colors));
  uint64_t row_bits = checked_mul(bits, uint64_t(columns));
  uint64_t row_bytes = checked_add(row_bits, 7) / 8;
  if (row_bytes > uint64_t(limits::kMaxPredictorRowBytes)) throw_limitcheck();
  if (predictor == 2 && bpc != 8) throw_undefinedresult();
  out.predictor = predictor;
  out.colors = colors;
  out.columns = columns;
  out.bits_per_component = bpc;
  out.bytes_per_pixel = int32_t((bits + 7) / 8);
  out.row_bytes = int32_t(row_bytes);
}

bool is_general_filter_name(const PDFNAME* name) {
  switch (name ? name->id : -1) {
  case N_ASCII85Decode:
  case N_ASCIIHexDecode:
  case N_RunLengthDecode:
  case N_FlateDecode:
  case N_LZWDecode:
  case N_Crypt:
    return true;
  default:
    return false;
  }
}

bool stream_fully_decodable(const PDFVALUE& stream) {
  Value filter = get_resolved(stream, N_Filter);
  auto general = [](PDFVALUE& f) {
    resolve_ref(f);
    return f.type == PDF_NAME && is_general_filter_name(f.u.name);
  };
  if (filter.type() == PDF_NULL) return true;
  if (filter.type() != PDF_ARRAY) return general(filter);
  const int32_t n = value_length(filter);
  for (int32_t i = 0; i < n; ++i) {
    Value element = array_get(filter, i);
    if (!general(element)) return false;
  }
  return true;
}

FILTER* new_decode_filter(FILTER* source, PDFVALUE& name_in, PDFVALUE& params_in, int index,
                          STREAMREC* rec) {
  Value name = Value::adopt(name_in);
  Value params = Value::adopt(params_in);
  name_in = PDFVALUE{};
  params_in = PDFVALUE{};
  resolve_ref(name);
  if (name.type() != PDF_NAME) throw_typecheck();
  int32_t id = name->u.name ? name->u.name->id : -1;
  if (id == N_Crypt) return source; // decryption is the opener's layer
  // The parameters of a filter that is not decoded here (an image filter) are not looked at.
  if (!is_general_filter_name(name->u.name)) return nullptr;
  resolve_ref(params);
  if (params.type() == PDF_ARRAY) {
    if (index < 0 || index >= value_length(params)) throw_rangecheck();
    Value element = array_get(params, index);
    resolve_ref(element);
    params = element;
  }
  PREDICTORPARAMS pp;
  if (id == N_FlateDecode || id == N_LZWDecode) read_decode_parms(pp, params);
  DECODINGFILTER* cutter = nullptr;
  DECODINGFILTER* dec = nullptr;
  try {
    // Data read straight from the file stops at the endstream keyword: decoders whose data
    // lacks its end marker (or is damaged) never read the keyword as data.
    auto* file_cut = dynamic_cast<CountedDecode*>(source);
    if (rec && rec->doc && rec->doc->pdffile && rec->doc->pdffile == rec->source &&
        (!dynamic_cast<DECODINGFILTER*>(source) || (file_cut && !file_cut->aes_mode)))
      cutter = new endstreamcut(source);
    FILTER* below = cutter ? static_cast<FILTER*>(cutter) : source;
    switch (id) {
    case N_ASCII85Decode:
      dec = new ASCII85Decode(below);
      break;
    case N_ASCIIHexDecode:
      dec = new ASCIIHexDecode(below);
      break;
    case N_RunLengthDecode:
      dec = new RunLengthDecode(below);
      break;
    case N_FlateDecode:
      dec = new FlateDecode(below);
      break;
    default: {
      int32_t early = 1;
      if (params.type() == PDF_DICT) get_number(params, N_EarlyChange, early);
      dec = new LZWDecode(below, early);
      break;
    }
    }
    if (pp.predictor == 1) return dec;
    return new PredictorDecode(dec, pp);
  } catch (...) {
    // Hand the source back: unlink it from the bottom of what was built over it.
    DECODINGFILTER* bottom = cutter ? cutter : dec;
    DECODINGFILTER* built = dec ? dec : cutter;
    if (bottom) bottom->source = nullptr;
    delete built;
    throw;
  }
}

int build_filter_chain(FILTER** slot, PDFVALUE& stream_in) {
  Value stream = Value::adopt(stream_in);
  stream_in = PDFVALUE{};
  resolve_ref(stream);
  PDFDICT* body = value_is_stream(stream) ? stream->u.dict : nullptr;
  STREAMREC* rec = body ? body->stream : nullptr;
  Value parms = get_resolved(stream, N_DecodeParms);
  if (parms.type() != PDF_NULL && parms.type() != PDF_ARRAY && parms.type() != PDF_DICT)
    throw_typecheck();
  Value filter = get_resolved(stream, N_Filter);
  int stacked = 0;
  auto stack_one = [&](const PDFVALUE& name, int index) {
    PDFVALUE n{}, p{};
    copy_value(n, name);
    copy_value(p, parms);
    FILTER* top = new_decode_filter(*slot, n, p, index, rec);
    if (!top) return false;
    if (top != *slot) {
      *slot = top;
      ++stacked;
    }
    return true;
  };
  if (filter.type() == PDF_NAME) {
    stack_one(filter, 0);
  } else if (filter.type() == PDF_ARRAY) {
    int32_t n = value_length(filter);
    for (int32_t i = 0; i < n; ++i) {
      Value element = array_get(filter, i);
      if (!stack_one(element, i)) break;
    }
  }
  return stacked;
}

FILTER* open_stream(PDFVALUE& stream_in, int decode) {
  Value stream = Value::adopt(stream_in);
  stream_in = PDFVALUE{};
  resolve_ref(stream);
  if (!value_is_stream(stream)) throw_typecheck();
  STREAMREC* rec = stream->u.dict->stream;

  if (!rec->doc) {
    const uint8_t* data = rec->source ? rec->source->buf_start : nullptr;
    int64_t length = rec->source ? rec->source->tell() : 0;
    FILTER* top = memory_window(data, length, &stream.get());
    if (decode == 1) {
      try {
        Value s(stream);
        build_filter_chain(&top, s);
      } catch (...) {
        filter_release(&top);
        throw;
      }
    }
    return top;
  }

  PDFDOC* doc = rec->doc;
  FILTER* file = doc->pdffile;
  if (!file) throw_ioerror();
  // The data end where readers take them to end (/Length when endstream confirms it).
  const int64_t length = stream_data_length(stream);
  FILTER* top = open_file_window(*doc, rec->data_offset);
  try {
    top = new CountedDecode(top, length, false);
    CRYPTKEY key;
    stream_crypt_key(stream, key);
    if (key.method == kCryptAES && !aes_key_usable(key)) {
      wipe_crypt_key(key);
      throw_encrypted();
    }
    if (key.method != kCryptNone) {
      uint8_t okey[32];
      int32_t len = object_key(okey, key, rec->objnum, rec->gen);
      FILTER* window = top;
      try {
        if (key.method == kCryptAES)
          top = new AESDecode(window, okey, len);
        else
          top = new ARC4Decode(window, okey, len);
      } catch (...) {
        secure_wipe(okey, sizeof okey);
        wipe_crypt_key(key);
        throw;
      }
      secure_wipe(okey, sizeof okey);
    }
    int method = key.method;
    wipe_crypt_key(key);
    // Decrypted AES data lose their IV and padding before anything reads them.
    if (method == kCryptAES) top = new CountedDecode(top, length - 16, true);
    if (decode == 1) {
      Value s(stream);
      build_filter_chain(&top, s);
    }
    file->seek(rec->data_offset);
  } catch (...) {
    top->detach_descriptor();
    filter_release(&top);
    throw;
  }
  return top;
}

STREAMREC* flate_compress_stream(PDFVALUE& stream, PDFOSTREAM* data, int force) {
  // The stream's present record; its source may be the very data given.
  PDFDICT* old_body = stream_body(stream);
  STREAMREC* old = old_body ? old_body->stream : nullptr;
  bool data_is_old_source = old && old->source == data;
  auto drop_data = [&] {
    if (!data_is_old_source) {
      FILTER* f = data;
      filter_release(&f);
    }
  };
  PDFOSTREAM* compressed = nullptr;
  try {
    if (stream.type == PDF_NULL) new_dict_value(stream, 3);
    PDFDICT* body = get_dict(stream);
    int64_t n = data ? int64_t(data->size()) : 0;
    if (!force) {
      dict_remove(stream, nm(N_Filter));
      dict_remove(stream, nm(N_DecodeParms));
    } else {
      // Parameters that belonged to another filter list would be stale beside one Flate.
      Value parms = get_resolved(stream, N_DecodeParms);
      if (parms.type() != PDF_DICT) dict_remove(stream, nm(N_DecodeParms));
    }
    PDFOSTREAM* keep = data;
    if (force || n > 20) {
      compressed = new PDFOSTREAM();
      flate_compress_bytes(data ? data->data() : nullptr, size_t(n), *compressed);
      int64_t m = int64_t(compressed->size());
      if (force || m + 20 < n) {
        keep = compressed;
        compressed = nullptr;
        n = m;
        PDFVALUE fl{};
        set_name_value(fl, nm(N_FlateDecode));
        dict_put(stream, nm(N_Filter), fl);
        release_value(fl);
      } else {
        FILTER* f = compressed;
        compressed = nullptr;
        filter_release(&f);
      }
    }
    if (!keep) keep = new PDFOSTREAM();
    dict_put(stream, nm(N_Length), int_value(n));
    // Free the old record without letting it delete a stream still in use.
    if (body->stream) {
      STREAMREC* rec = body->stream;
      body->stream = nullptr;
      if (rec->source == keep || rec->source == data) rec->source = nullptr;
      streamrec_free(rec);
    }
    if (keep != data) {
      data_is_old_source = false; // the old record no longer holds it
      drop_data();
    }
    STREAMREC* rec = new STREAMREC();
    rec->source = keep;
    rec->data_offset = -1;
    body->stream = rec;
    return rec;
  } catch (...) {
    if (compressed) {
      FILTER* f = compressed;
      filter_release(&f);
    }
    drop_data();
    throw;
  }
}

void set_stream_memory_data(PDFVALUE& stream, PDFOSTREAM* data) {
  FilterPtr<PDFOSTREAM> hold(data);
  if (stream.type != PDF_DICT || !stream.u.dict) throw_typecheck();
  dict_put(stream, nm(N_Length), int_value(int64_t(data->size())));
  auto* rec = new STREAMREC();
  rec->source = hold.release();
  rec->data_offset = -1;
  PDFDICT* body = stream.u.dict;
  STREAMREC* old = body->stream;
  body->stream = rec;
  streamrec_free(old);
}

} // namespace varnel
