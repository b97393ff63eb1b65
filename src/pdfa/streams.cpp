#include "pdfa/streams.h"

#include <algorithm>
#include <cstring>

#include "content/interpreter.h"
#include "core/builtin_names.h"
#include "core/check_msg.h"
#include "core/debug.h"
#include "core/decode_budget.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/lexer.h"
#include "core/limits.h"
#include "core/object_load.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/streamrec.h"
#include "core/value_access.h"
#include "core/value_text.h"
#include "pdfa/check_services.h"
#include "pdfa/file_id.h"
#include "pdfa/fix_gate.h"
#include "pdfa/rule_values.h"
#include "writer/prepasses.h"
#include "xmp/metadata_streams.h"

namespace varnel {

namespace {

// Codes of the object pass.
constexpr int32_t kFixEmbeddedFileA1 = 27;  // PDF/A-1: a file specification's /EF removed
constexpr int32_t kMsgEndobjEol = 135;      // no end-of-line after "endobj"
constexpr int32_t kMsgEndobjSpace = 137;    // "endobj" not at the start of a line
constexpr int32_t kMsgStreamLength = 138;   // /Length does not end at "endstream"
constexpr int32_t kFixExternalFile = 152;   // stream /F removed
constexpr int32_t kFixExternalParms = 153;  // stream /FDecodeParms removed
constexpr int32_t kFixExternalFilter = 154; // stream /FFilter removed
constexpr int32_t kFixFilespecX = 376;      // PDF/X: a file specification made null
constexpr int32_t kFixProcSet = 433;        // PDF 2.0: /Resources /ProcSet removed
constexpr int32_t kFixDos = 434;            // PDF 2.0: file specification /DOS removed
constexpr int32_t kFixMac = 435;            // ... /Mac
constexpr int32_t kFixUnix = 436;           // ... /Unix
constexpr int32_t kMsgStreamLengthA4 = 466; // PDF/A-4: /Length does not end at "endstream"
// Codes of the filter judges.
constexpr int32_t kMsgStreamFilter = 248; // a filter name no stream may use
constexpr int32_t kMsgStreamCrypt = 249;  // a /Crypt filter other than Identity
constexpr int32_t kMsgImageFilter = 250;  // a filter name no inline image may use
constexpr int32_t kMsgImageCrypt = 251;   // ... /Crypt other than Identity
constexpr int32_t kMsgImageJbig2 = 252;   // an inline image with JBIG2Decode
constexpr int32_t kMsgImageJpx = 253;     // an inline image with JPXDecode
constexpr int32_t kMsgStreamJpxA1 = 328;  // PDF/A-1: JPXDecode
constexpr int32_t kMsgStreamJbig2X = 331; // PDF/X-1a, X-3: JBIG2Decode

constexpr char kEndStream[] = "endstream";
constexpr int32_t kEndStreamLength = 9;
constexpr char kEndObj[] = "endobj";
constexpr int32_t kEndObjLength = 6;
constexpr int64_t kNoLength = 2147483647; // what a /Length that is no usable number counts as

// The stream's /Length as a number (references followed, reals rounded), else fallback; a
// negative /Length counts as missing.
int64_t declared_length(const PDFVALUE& stream, int64_t fallback) {
  int32_t n;
  if (!value_as_int(dict_get(stream, N_Length), n) || n < 0) return fallback;
  return n;
}

// Holds a file window and releases it on every path.
struct Window {
  FILTER* f;
  Window(PDFDOC& doc, int64_t offset) : f(open_file_window(doc, offset)) {}
  ~Window() { release_file_window(f); }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
};

// Takes one end-of-line (CR, CR LF or LF); any other byte is pushed back. True when one was
// there.
bool take_eol(FILTER* f) {
  int c = f->getc();
  if (c == '\n') return true;
  if (c == '\r') {
    int d = f->getc();
    if (d != '\n') f->unget(d);
    return true;
  }
  f->unget(c);
  return false;
}

// Whether the next bytes are the keyword (they are consumed).
bool keyword_follows(FILTER* f, const char* keyword, int32_t length) {
  uint8_t got[kEndStreamLength];
  return f->read(got, length) == length && std::memcmp(got, keyword, size_t(length)) == 0;
}

// Whether an end-of-line and "endstream" follow the data at offset.
bool eol_and_endstream_at(PDFDOC& doc, int64_t offset) {
  Window w(doc, offset);
  return take_eol(w.f) && keyword_follows(w.f, kEndStream, kEndStreamLength);
}

bool data_in_file(PDFDOC& doc, const PDFVALUE& stream) {
  const STREAMREC* rec = stream.u.dict->stream;
  return rec->doc == &doc && rec->data_offset >= 0 && doc.pdffile;
}

// First pass: the keywords around the data of a stream in the file (138, 466, 137, 135).
void check_stream_keywords(PDFDOC& doc, const PDFVALUE& stream) {
  const TARGETFLAGS& t = doc.targets;
  const int64_t start = stream.u.dict->stream->data_offset;
  const int64_t length = declared_length(stream, kNoLength);
  Window w(doc, start + length);
  const bool eol = take_eol(w.f);
  if (!keyword_follows(w.f, kEndStream, kEndStreamLength)) {
    report_check_msg(doc, kMsgFixable, t.pdfa4 ? kMsgStreamLengthA4 : kMsgStreamLength);
    repair_stream_length(doc, stream);
    return;
  }
  if (!eol && t.pdfa) {
    report_check_msg(doc, kMsgFixable, kMsgStreamLength);
    repair_stream_length(doc, stream);
  }
  if (!t.pdfa) return; // the endobj rules are PDF/A's
  {
    LexerInputScope input_scope(doc, w.f);
    skip_whitespace(doc);
  }
  const int32_t space = doc.whitespace_word;
  if (!keyword_follows(w.f, kEndObj, kEndObjLength)) return;
  const int32_t last = space < 0 ? -1 : space & 0xFF;
  if (last != '\r' && last != '\n') report_check_msg(doc, kMsgFixable, kMsgEndobjSpace);
  if (!take_eol(w.f)) report_check_msg(doc, kMsgFixable, kMsgEndobjEol);
}

void check_stream_object(PDFDOC& doc, const PDFVALUE& stream, int32_t first_pass) {
  const TARGETFLAGS& t = doc.targets;
  set_msg_object(doc, stream);
  if (first_pass && data_in_file(doc, stream)) check_stream_keywords(doc, stream);
  if (t.any_pdfx || t.pdfa) {
    remove_key_with_fix(doc, stream, N_F, kFixExternalFile);
    remove_key_with_fix(doc, stream, N_FFilter, kFixExternalFilter);
    remove_key_with_fix(doc, stream, N_FDecodeParms, kFixExternalParms);
    if (uses_lzw(doc, stream)) decode_stream_filters_or_keep(doc, stream);
    check_stream_filters(doc, stream);
  }
  if (t.pdf20 && !t.pdfua2)
    remove_key_with_fix(doc, dict_get(stream, N_Resources), N_ProcSet, kFixProcSet);
  if (t.pdfa) check_metadata_stream(doc, stream);
}

// A file specification found by the object pass; holder is the reference to the object whose
// value it is.
void check_filespec_object(PDFDOC& doc, const PDFVALUE& spec, const PDFVALUE& holder) {
  const TARGETFLAGS& t = doc.targets;
  const bool embedded = has_key(spec, N_EF);
  if (t.pdfa && embedded) {
    if (t.pdfa1) remove_key_with_fix(doc, spec, N_EF, kFixEmbeddedFileA1);
    return;
  }
  if (t.any_pdfx) {
    // A reference XObject's file stays under PDF/X-5g and -5pg: only embedded files go.
    if ((t.pdfx5g || t.pdfx5pg) && !embedded) return;
    set_msg_object(doc, spec);
    if (may_fix(doc, kFixFilespecX)) release_value(load_object(holder)->value);
    return;
  }
  if (t.pdf20) {
    set_msg_object(doc, spec);
    remove_key_with_fix(doc, spec, N_DOS, kFixDos);
    remove_key_with_fix(doc, spec, N_Mac, kFixMac);
    remove_key_with_fix(doc, spec, N_Unix, kFixUnix);
  }
}

void check_object(PDFDOC& doc, int32_t num, int32_t gen, int32_t first_pass) {
  Value ref = Value::adopt(ref_value(num, gen, &doc));
  if (debug_bit(2)) debug_print("loading %s\n", value_to_text(ref));
  // An object that is itself a reference is passed over: what the chain ends at is an object
  // of its own, checked when the pass comes to it (so chains, loops included, cost one load).
  Value value(load_object(ref)->value);
  if (value.type() != PDF_DICT) return;
  if (value_is_stream(value))
    check_stream_object(doc, value, first_pass);
  else if (entry_name(value, N_Type) == N_Filespec)
    check_filespec_object(doc, value, ref);
}

// The judges of one filter name: 0 accepted, else the message.
enum FILTERUSE { FILTER_STREAM, FILTER_INLINE_IMAGE };

void judge_filter(PDFDOC& doc, const PDFVALUE& name_in, const PDFVALUE& params, FILTERUSE use) {
  Value name(name_in);
  resolve_ref(name);
  if (name.type() == PDF_NULL) return;
  const TARGETFLAGS& t = doc.targets;
  const bool image = use == FILTER_INLINE_IMAGE;
  int32_t code = 0;
  switch (name.type() == PDF_NAME && name->u.name ? name->u.name->id : -1) {
  case N_ASCII85Decode:
  case N_ASCIIHexDecode:
  case N_CCITTFaxDecode:
  case N_DCTDecode:
  case N_FlateDecode:
  case N_LZWDecode:
  case N_RunLengthDecode:
    return;
  case N_JBIG2Decode:
    if (image)
      report_check_msg(doc, kMsgError, kMsgImageJbig2);
    else if (t.pdfx1a_or_x3)
      report_check_msg(doc, kMsgFixable, kMsgStreamJbig2X);
    return;
  case N_JPXDecode:
    if (image)
      report_check_msg(doc, kMsgError, kMsgImageJpx);
    else if (t.pdfa1)
      report_check_msg(doc, kMsgError, kMsgStreamJpxA1);
    return;
  case N_Crypt:
    if (entry_name(params, N_Name) == N_Identity) return;
    code = image ? kMsgImageCrypt : kMsgStreamCrypt;
    break;
  default:
    code = image ? kMsgImageFilter : kMsgStreamFilter;
    break;
  }
  report_check_msg(doc, kMsgError, code, name_text_of(name));
}

void judge_filters(PDFDOC& doc, const PDFVALUE& dict, FILTERUSE use) {
  Value filter = dict_get(dict, N_Filter);
  Value params = dict_get(dict, N_DecodeParms);
  if (resolve_ref(filter) != PDF_ARRAY) {
    judge_filter(doc, filter, params, use);
    return;
  }
  resolve_ref(params);
  const int32_t n = value_length(filter);
  for (int32_t i = 0; i < n; ++i)
    judge_filter(doc, array_get(filter, i), array_get(params, i), use);
}

// What a decoder of the stream's first filter consumes of the data; -1 when the first filter
// has no such decoder here or the data do not decode.
int64_t decoded_extent(PDFDOC& doc, const PDFVALUE& stream, int64_t start) {
  Value filter = dict_get(stream, N_Filter);
  Value params = dict_get(stream, N_DecodeParms);
  if (resolve_ref(filter) == PDF_ARRAY) filter = array_get(filter, 0);
  switch (name_of(filter)) {
  case N_ASCII85Decode:
  case N_ASCIIHexDecode:
  case N_FlateDecode:
  case N_LZWDecode:
    break;
  default:
    return -1;
  }
  FILTER* window = open_file_window(doc, start);
  try {
    Value name = filter, parms = params;
    FilterPtr<> decoder(new_decode_filter(window, name, parms, 0, stream.u.dict->stream));
    if (!decoder) {
      release_file_window(window);
      return -1;
    }
    FILTER* source = window;
    window = nullptr; // the decoder owns it now
    {
      BudgetedRead budget(doc, decoder.get());
      uint8_t scratch[4096];
      while (decoder->read(scratch, int(sizeof scratch)) > 0) {
      }
    }
    return source->tell() - start;
  } catch (const VarnelError&) {
    release_file_window(window);
    return -1;
  }
}

// Whether the last bytes read (the newest last) are "endobj".
bool ends_with_endobj(const int (&recent)[kEndStreamLength + 2]) {
  const int* tail = std::end(recent) - kEndObjLength;
  for (int32_t i = 0; i < kEndObjLength; ++i)
    if (tail[i] != kEndObj[i]) return false;
  return true;
}

// The "endstream" scan from the data start: the candidate length nearest the declared one,
// among the matches before the "endobj" that follows the first.
int64_t scanned_length(PDFDOC& doc, int64_t start, int64_t declared) {
  if (debug_bit(0x100))
    debug_print("Fix uncompressed stream length, find endstream %d\n", int(declared));
  // Longest proper prefix of "endstream" that is also a suffix of its first k + 1 bytes.
  int32_t border[kEndStreamLength] = {};
  for (int32_t k = 1, b = 0; k < kEndStreamLength; ++k) {
    while (b > 0 && kEndStream[k] != kEndStream[b])
      b = border[b - 1];
    if (kEndStream[k] == kEndStream[b]) ++b;
    border[k] = b;
  }
  Window w(doc, start);
  int64_t& spent = doc.checks.length_scan_bytes;
  const int64_t budget =
      limits::kLengthScanAllowance + limits::kLengthScanBytesPerFileByte * doc.pdffile->length();
  int64_t candidate = 0, cutoff = kNoLength;
  int32_t matched = 0;
  bool found = false;
  // The last bytes read, so that the two before a match are known.
  int recent[kEndStreamLength + 2];
  std::fill(std::begin(recent), std::end(recent), -1);
  for (int64_t index = 0; index <= cutoff + kEndStreamLength; ++index) {
    const int c = spent < budget ? w.f->getc() : -1;
    if (c < 0) break;
    ++spent;
    std::memmove(recent, recent + 1, sizeof recent - sizeof recent[0]);
    recent[kEndStreamLength + 1] = c;
    while (matched > 0 && c != kEndStream[matched])
      matched = border[matched - 1];
    if (c == kEndStream[matched]) ++matched;
    // After a match, "endobj" ends the object: a later "endstream" belongs to another one.
    if (found && ends_with_endobj(recent)) break;
    if (matched < kEndStreamLength) continue;
    found = true;
    matched = 0;
    const int before1 = recent[1], before2 = recent[0];
    int64_t eol = 0;
    if (before1 == '\n')
      eol = before2 == '\r' ? 2 : 1;
    else if (before1 == '\r')
      eol = 1;
    candidate = std::max<int64_t>(0, index + 1 - kEndStreamLength - eol);
    cutoff = 2 * declared - candidate;
    if (debug_bit(0x100))
      debug_print("  bestlength: %lld, cutoff: %lld\n", (long long)candidate, (long long)cutoff);
  }
  return candidate;
}

} // namespace

void repair_stream_length(PDFDOC& doc, const PDFVALUE& stream_in) {
  Value stream(stream_in);
  resolve_ref(stream);
  if (!value_is_stream(stream) || !data_in_file(doc, stream)) return;
  if (stream_crypt_method(stream) != 0 || has_key(stream, N_FunctionType)) return;
  STREAMREC* rec = stream->u.dict->stream;
  const int64_t start = rec->data_offset;
  const int64_t declared = declared_length(stream, 0);
  int64_t length = decoded_extent(doc, stream, start);
  if (length >= 0 && !eol_and_endstream_at(doc, start + length)) length = -1;
  if (length < 0) {
    length = scanned_length(doc, start, declared);
    int32_t length1 = 0;
    if (value_as_int(dict_get(stream, N_Length1), length1) && length1 > 0) {
      int32_t l2 = 0, l3 = 0;
      value_as_int(dict_get(stream, N_Length2), l2);
      value_as_int(dict_get(stream, N_Length3), l3);
      length = std::max(length, int64_t(length1) + l2 + l3);
    }
  }
  if (debug_bit(0x100))
    debug_print("Fixed length: %lld, original length: %lld\n", (long long)length,
                (long long)declared);
  dict_put(stream, N_Length, int_value(length));
  rec->data_length = -1; // found again with the new /Length
}

void check_all_objects(PDFDOC& doc, int32_t first_pass) {
  for (XREFSECTION* s = doc.xref; s; s = s->next) {
    for (int32_t i = 0; i < s->count; ++i) {
      const int32_t num = s->first + i;
      const int32_t gen = s->entries[i].generation;
      if (num == 0 || gen >= kFreeGeneration || gen < 0) continue;
      check_object(doc, num, gen, first_pass);
      drop_stack_leftovers(doc);
    }
  }
  doc.loc.object = 0;
  doc.loc.generation = 0;
}

void check_stream_filters(PDFDOC& doc, const PDFVALUE& stream) {
  judge_filters(doc, stream, FILTER_STREAM);
}

void check_stream_filter_name(PDFDOC& doc, const PDFVALUE& name, const PDFVALUE& params) {
  judge_filter(doc, name, params, FILTER_STREAM);
}

void check_inline_image_filters(PDFDOC& doc, PDFVALUE& dict_in) {
  Value dict = Value::adopt(dict_in);
  dict_in = PDFVALUE{};
  judge_filters(doc, dict, FILTER_INLINE_IMAGE);
}

void check_image_filter_name(PDFDOC& doc, const PDFVALUE& name, const PDFVALUE& params) {
  judge_filter(doc, name, params, FILTER_INLINE_IMAGE);
}

} // namespace varnel
