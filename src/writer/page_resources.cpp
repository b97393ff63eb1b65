/*
 * Decoded content bytes pass through the ring to scan_token, which keeps only the text of the last
 * name and the last keyword. scan_page_content pairs an operator with the pending name and looks
 * that name up in the resources, so the placer hears of a resource when its operator is reached.
 * Streams change beneath the tokenizer, in the byte fetch. scan_page puts the scan cache in front
 * of all this. Positions count decoded bytes, including the space added between streams.
 */
#include "writer/page_resources.h"

#include <cstring>
#include <string>

#include "core/char_class.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/value_access.h"
#include "writer/scan_cache.h"

namespace varnel {

namespace {

constexpr uint64_t kRing = SCANSTATE::kRingSize;

bool is_space(int c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 32; }

bool is_octal(int c) { return c >= '0' && c <= '7'; }

// One byte from the decoders: the current stream's next byte; at its end the next stream is
// opened and a space stands for the boundary; -1 when no stream is left. A stream whose data
// cannot be decoded any further ends where it failed.
int fetch(SCANSTATE& st) {
  if (!st.decoder) return -1;
  int c;
  try {
    c = st.decoder->getc();
  } catch (const VarnelError&) {
    c = -1;
  }
  if (c >= 0) return c;
  // The finished decoder goes first, because scan_next_stream stores the next one in the same
  // field.
  filter_release(&st.decoder);
  if (scan_next_stream(st)) return ' ';
  return -1;
}

// Takes one more byte into the ring; false at the end of the data.
bool fill_one(SCANSTATE& st) {
  int c = fetch(st);
  if (c < 0) return false;
  st.ring[st.write_count % kRing] = uint8_t(c);
  ++st.write_count;
  return true;
}

// Bytes that were put back or peeked at come from the ring before the decoder is asked for more.
// At the end of the data read_pos stays where it is.
int read_byte(SCANSTATE& st) {
  if (st.read_pos == st.write_count) {
    // The common case in line: the decoder's buffer holds the byte (its getc fast path).
    FILTER* d = st.decoder;
    if (d && d->dend - d->rptr > 1) {
      uint8_t c = *d->rptr++;
      st.ring[st.write_count++ % kRing] = c;
      ++st.read_pos;
      return c;
    }
    if (!fill_one(st)) return -1;
  }
  return st.ring[st.read_pos++ % kRing];
}

// Only the position moves, so the byte must be the one just read. A -1 is ignored because
// read_byte did not advance for it.
void put_back(SCANSTATE& st, int c) {
  if (c >= 0 && st.read_pos > 0) --st.read_pos;
}

// After a CR that ends a token or comment: a directly following LF goes with it.
void take_lf(SCANSTATE& st) {
  int c = read_byte(st);
  if (c != 10) put_back(st, c);
}

void skip_space(SCANSTATE& st) {
  for (;;) {
    int c = read_byte(st);
    if (c < 0) return;
    if (is_space(c) || c == 13) continue;
    if (c == '%') {
      for (;;) {
        c = read_byte(st);
        if (c < 0 || c == 10) break;
        if (c == 13) {
          take_lf(st);
          break;
        }
      }
      continue;
    }
    put_back(st, c);
    return;
  }
}

// True when c ends a name or keyword (consuming it, or putting a delimiter back).
bool ends_token(SCANSTATE& st, int c) {
  if (c < 0 || is_space(c)) return true;
  if (c == 13) {
    take_lf(st);
    return true;
  }
  if (is_pdf_delimiter(c)) {
    put_back(st, c);
    return true;
  }
  return false;
}

int scan_keyword(SCANSTATE& st, int first) {
  st.keyword_start = int64_t(st.read_pos) - 1;
  size_t len = 0;
  st.keyword[len++] = char(first);
  for (;;) {
    int c = read_byte(st);
    if (ends_token(st, c)) break;
    // At most 127 characters fit beside the closing zero. The 128th empties the buffer and ends
    // the token; what follows is read as a new one.
    if (len == sizeof st.keyword - 1) {
      st.keyword[0] = 0;
      return kScanTooLong;
    }
    st.keyword[len++] = char(c);
  }
  st.keyword[len] = 0;
  return kScanKeyword;
}

int scan_name(SCANSTATE& st) {
  st.name_start = int64_t(st.read_pos);
  size_t len = 0;
  for (;;) {
    int c = read_byte(st);
    if (ends_token(st, c)) break;
    // #41 becomes 4 * 16 + 1 = 65, the letter A. When no hex digit follows, the # stays in the
    // name and the next byte is read again.
    if (c == '#') {
      int h1 = read_byte(st);
      int v1 = hex_value(h1);
      if (v1 < 0) {
        put_back(st, h1);
      } else {
        int h2 = read_byte(st);
        int v2 = hex_value(h2);
        c = v2 < 0 ? v1 * 16 : v1 * 16 + v2;
      }
    }
    if (len == sizeof st.name - 1) {
      st.name[0] = 0;
      return kScanTooLong;
    }
    st.name[len++] = char(c);
  }
  st.name[len] = 0;
  return kScanName;
}

// Only the type is reported, not the value: 1.5 turns real at the point, and 1.2.3 is malformed at
// the second one.
int scan_number(SCANSTATE& st, int c) {
  if (c == '+' || c == '-') c = read_byte(st);
  int type = kScanInteger;
  for (;; c = read_byte(st)) {
    if (c >= '0' && c <= '9') continue;
    if (c == '.') {
      if (type == kScanReal) return kScanMalformed;
      type = kScanReal;
      continue;
    }
    if (ends_token(st, c)) return type;
    return kScanMalformed;
  }
}

int scan_string(SCANSTATE& st) {
  // The opening parenthesis is already consumed, so (a(b)c) takes depth to 1, back to 0 and then
  // to -1, which ends the string.
  int depth = 0;
  for (;;) {
    int c = read_byte(st);
    if (c < 0) return kScanMalformed;
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth < 0) return kScanString;
    } else if (c == '\\') {
      // The escaped byte is skipped, so an escaped parenthesis leaves depth alone. A byte that
      // ends an octal escape early is put back, as it may be the closing parenthesis.
      c = read_byte(st);
      if (c < 0) return kScanMalformed;
      if (is_octal(c)) {
        for (int i = 0; i < 2; ++i) {
          int d = read_byte(st);
          if (!is_octal(d)) {
            put_back(st, d);
            break;
          }
        }
      }
    }
  }
}

int scan_hex_string(SCANSTATE& st) {
  for (;;) {
    int c = read_byte(st);
    if (c == '>') return kScanString;
    if (c < 0 || !(hex_value(c) >= 0 || is_space(c) || c == 13)) return kScanMalformed;
  }
}

// After ID: looks for EI followed by white space or the end and then six clean tokens, and
// rewinds to the first name or BI among them, so that what follows the image is read again.
// Returns 1 when the image ended, 0 at the end of the data. A rewind further back than the
// ring holds is refused (the scan goes on after the six tokens).
int scan_skip_inline_image(SCANSTATE& st) {
  int prev = -1;
  for (;;) {
    int c = read_byte(st);
    if (c < 0) return 0;
    if (c == 'I' && prev == 'E') {
      int next = scan_peek(st, 0);
      if (next == -1 || next == 10 || next == 13 || next == 32) {
        int64_t mark = -1;
        bool clean = true;
        // Image data can contain EI by chance, so a malformed or overlong token here means the
        // data goes on. kScanEnd is not negative, so an EI close to the end of the data is
        // accepted.
        for (int i = 0; i < 6; ++i) {
          int t = scan_token(st);
          if (t < 0) {
            clean = false;
            break;
          }
          // name_start lies behind the slash, hence one less. Tokens before the mark can stay
          // skipped, since they hold no name and no further BI.
          if (mark < 0 && t == kScanName) mark = st.name_start - 1;
          if (mark < 0 && t == kScanKeyword && std::strcmp(st.keyword, "BI") == 0)
            mark = st.keyword_start;
        }
        if (clean) {
          // The test uses write_count because later bytes may have overwritten older ones. With
          // mark 1000, a write_count of 5000 fits; at 5200, byte 5096 has taken the slot of byte
          // 1000.
          if (mark >= 0 && st.write_count - uint64_t(mark) <= kRing) st.read_pos = uint64_t(mark);
          return 1;
        }
        // The rejected tokens stay consumed, so prev must be the last byte they read, or an EI
        // whose E they ended on would be missed.
        prev = st.read_pos > 0 ? st.ring[(st.read_pos - 1) % kRing] : -1;
        continue;
      }
    }
    prev = c;
  }
}

// Packs up to three characters into a number usable as a case label: Do gives 68 * 256 + 111 =
// 17519. Nothing behind the closing zero of a short keyword is read.
constexpr int32_t pack_op(const char* k) {
  int32_t v = uint8_t(k[0]);
  if (k[0] && k[1]) {
    v = v * 256 + uint8_t(k[1]);
    if (k[2]) v = v * 256 + uint8_t(k[2]);
  }
  return v;
}

// The resource category an operator uses, or -1.
int32_t category_of(const char* keyword) {
  switch (pack_op(keyword)) {
  case pack_op("CS"):
  case pack_op("cs"):
    return N_ColorSpace;
  case pack_op("SC"):
  case pack_op("sc"):
  case pack_op("SCN"):
  case pack_op("scn"):
    return N_Pattern;
  case pack_op("Tf"):
    return N_Font;
  case pack_op("gs"):
    return N_ExtGState;
  case pack_op("sh"):
    return N_Shading;
  case pack_op("Do"):
    return N_XObject;
  case pack_op("DP"):
  case pack_op("BDC"):
    return N_Properties;
  default:
    return -1;
  }
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

} // namespace

void scanstate_init(SCANSTATE& st, PDFDOC* doc, const PDFVALUE& contents, const PDFVALUE& resources,
                    SCANPLACER* placer) {
  std::memset(st.ring, '?', sizeof st.ring);
  st.write_count = 0;
  st.read_pos = 0;
  st.inline_image = 0;
  st.name[0] = 0;
  st.keyword[0] = 0;
  st.name_start = -1;
  st.keyword_start = 0;
  assign_value(st.contents, contents);
  st.contents_index = 0;
  // An integer is no reference, so the first scan_next_stream call finds no finished stream to
  // place.
  PDFVALUE zero = int_value(0);
  assign_value(st.current, zero);
  st.decoder = nullptr;
  assign_value(st.resources, resources);
  st.doc = doc;
  st.placer = placer;
}

void scanstate_release(SCANSTATE& st) {
  if (st.decoder) filter_release(&st.decoder);
  release_value(st.contents);
  release_value(st.current);
  release_value(st.resources);
}

int scan_next_stream(SCANSTATE& st) {
  // current holds the element as it stood in the array, since only to_open is resolved. With a
  // first stream of 100 bytes and no lookahead pending, the weight is 100; the boundary space is
  // byte 100 and the second stream starts at 101.
  if (st.current.type == PDF_REF && st.placer)
    st.placer->place_object(st.current, kScanKindContent, int64_t(st.read_pos));
  int type = resolve_ref(st.contents);
  Value to_open;
  if (type == PDF_ARRAY) {
    if (st.contents_index >= value_length(st.contents)) return 0;
    Value element = array_get(st.contents, st.contents_index);
    assign_value(st.current, element);
    to_open = element;
  } else if (type == PDF_DICT) {
    // A single stream is never stored in current, so it is not placed here; the index keeps it
    // from being opened twice.
    if (st.contents_index > 0) return 0;
    to_open = Value(st.contents);
  } else {
    return 0;
  }
  ++st.contents_index;
  if (resolve_ref(to_open) != PDF_DICT || !value_is_stream(to_open)) return 0;
  try {
    PDFVALUE consumed;
    copy_value(consumed, to_open);
    st.decoder = open_stream(consumed, 1);
  } catch (const VarnelError& e) {
    // A syntax error passes up through scan_uncached, which releases the state. Other errors leave
    // no decoder, so the scan ends as if the data had run out.
    if (e.code == SYNTAXERROR) throw;
    st.decoder = nullptr;
  }
  return st.decoder ? 1 : 0;
}

int scan_peek(SCANSTATE& st, uint64_t d) {
  if (d >= kRing) return -1;
  while (st.read_pos + d >= st.write_count)
    if (!fill_one(st)) return -1;
  return st.ring[(st.read_pos + d) % kRing];
}

// Every result but kScanEnd consumes at least one byte, so a caller can go on after a malformed
// token and still reach the end.
int scan_token(SCANSTATE& st) {
  skip_space(st);
  int c = read_byte(st);
  if (c < 0) return kScanEnd;
  switch (c) {
  case '(':
    return scan_string(st);
  case '+':
  case '-':
  case '.':
  case '0':
  case '1':
  case '2':
  case '3':
  case '4':
  case '5':
  case '6':
  case '7':
  case '8':
  case '9':
    return scan_number(st, c);
  case '/':
    return scan_name(st);
  case '<': {
    int n = read_byte(st);
    if (n == '<') return kScanOpen;
    put_back(st, n);
    return scan_hex_string(st);
  }
  case '>': {
    int n = read_byte(st);
    if (n == '>') return kScanDictEnd;
    put_back(st, n);
    return kScanMalformed;
  }
  case ')':
  case '{':
  case '}':
    return kScanMalformed;
  case '[':
    return kScanOpen;
  case ']':
    return kScanArrayEnd;
  default:
    return scan_keyword(st, c);
  }
}

void scan_use_resource(SCANSTATE& st, const PDFNAME* category) {
  Value cat = dict_get(st.resources, category);
  if (resolve_ref(cat) != PDF_DICT) return;
  // Looked up, never interned: a name no document object uses is in no dictionary.
  const PDFNAME* key = find_name(st.name);
  if (!key) return;
  Value v = dict_get(cat, key);
  Value target(v);
  if (resolve_ref(target) == PDF_NULL) return;
  bool image = false;
  if (category == builtin_name(N_XObject) && target.get().type == PDF_DICT) {
    Value subtype = dict_get(target, N_Subtype);
    image = is_name(subtype, N_Image);
  }
  if (!st.placer) return;
  // v is passed unresolved, because the placer works on references. A name at the very start of
  // the content, as in /F1 12 Tf, has the weight 1.
  if (image)
    st.placer->place_walk(v, kScanKindImage, kScanImageWeight);
  else
    st.placer->place_walk(v, kScanKindContent, st.name_start);
}

int64_t scan_page_content(SCANSTATE& st) {
  for (;;) {
    int t = scan_token(st);
    if (t == kScanEnd) break;
    if (t == kScanKeyword) {
      // Between BI and ID, keywords are values in the image's dictionary, not operators. An
      // operator that starts with a letter uses up the pending name, so a later one cannot pick it
      // up again.
      if (st.inline_image == 0 && is_letter(st.keyword[0]) && st.name[0]) {
        int32_t cat = category_of(st.keyword);
        if (cat >= 0) scan_use_resource(st, builtin_name(cat));
        st.name[0] = 0;
      }
      if (std::strcmp(st.keyword, "BI") == 0) {
        st.inline_image = 1;
      } else if (std::strcmp(st.keyword, "ID") == 0) {
        st.inline_image = 2;
        if (scan_skip_inline_image(st) == 1) {
          st.inline_image = 0;
          // The lookahead may have left a name behind; after a rewind it is read again in its
          // proper place.
          st.name[0] = 0;
        }
      }
    } else if (t == kScanDictEnd) {
      // Names inside a dictionary are not resource names: /Span <</MCID 0>> BDC looks nothing up,
      // while /OC /MC0 BDC looks up MC0.
      st.name[0] = 0;
    }
  }
  return int64_t(st.read_pos);
}

namespace {

struct ScanJob {
  PDFDOC* doc;
  const PDFVALUE& contents;
  const PDFVALUE& resources;
};

int64_t scan_uncached(SCANPLACER* placer, void* context) {
  const ScanJob& job = *static_cast<const ScanJob*>(context);
  SCANSTATE st;
  scanstate_init(st, job.doc, job.contents, job.resources, placer);
  try {
    // The result can be ignored: without a stream the first read reports the end and the length is
    // 0.
    scan_next_stream(st);
    int64_t length = scan_page_content(st);
    scanstate_release(st);
    return length;
  } catch (...) {
    scanstate_release(st);
    throw;
  }
}

} // namespace

int64_t scan_page(PDFDOC* doc, const PDFVALUE& contents, const PDFVALUE& resources,
                  SCANPLACER* placer) {
  ScanJob job{doc, contents, resources};
  // Content that other pages (or the other parts of a split) share is scanned once.
  std::string key;
  // The order of the tests keeps a null document from being dereferenced for the key. Without a
  // placer there are no placements to keep or replay.
  if (!doc || !placer || !scan_cache_key(*doc, contents, resources, key))
    return scan_uncached(placer, &job);
  SCANCACHE& cache = doc->writer.scan_cache;
  int64_t length = 0;
  if (replay_kept_scan(cache, key, placer, length)) return length;
  return scan_and_keep(cache, key, placer, scan_uncached, &job);
}

} // namespace varnel
