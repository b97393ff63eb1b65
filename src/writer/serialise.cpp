#include "writer/serialise.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "core/aes.h"
#include "core/char_class.h"
#include "core/checked.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/object_crypt.h"
#include "core/rc4.h"
#include "core/resolve.h"
#include "core/secure_wipe.h"
#include "core/security_handler.h"
#include "core/stream_length.h"
#include "core/stream_open.h"
#include "core/streamrec.h"
#include "core/xref.h"

namespace varnel {

void write_integer(long long v, FILTER& out) {
  char text[24];
  auto r = std::to_chars(text, text + sizeof text, v);
  out.write(text, unsigned(r.ptr - text));
}

namespace {

// Stream data that are decrypted or encrypted on the way go through a buffer of this size.
constexpr size_t kChunk = 1024;
// Longest real written: the fixed form of the smallest subnormal double has 326 characters.
constexpr size_t kMaxRealText = 400;

struct KeyBytes {
  uint8_t b[32];
  ~KeyBytes() { secure_wipe(b, sizeof b); }
};

void put_text(FILTER& out, const char* text) { out.write(text, unsigned(std::strlen(text))); }

void put_int(FILTER& out, long long v) { write_integer(v, out); }

// "N G R", or "N G obj\n" with the suffix given.
void put_pair(FILTER& out, long long num, long long gen, const char* suffix) {
  put_int(out, num);
  out.write(" ", 1);
  put_int(out, gen);
  put_text(out, suffix);
}

// The entry that a reference names: the first section of the chain whose range holds the
// number and whose entry has the generation (or generation 0 for an entry held in an object
// stream). Null when no section lists it.
XREFENTRY* find_entry(const PDFDOC& doc, int32_t num, int32_t gen) {
  if (num <= 0) return nullptr;
  for (XREFSECTION* s = doc.xref; s; s = s->next) {
    if (num < s->first || int64_t(num) >= int64_t(s->first) + s->count) continue;
    XREFENTRY& e = s->entries[num - s->first];
    if (e.generation == gen || (gen == 0 && e.offset < 0)) return &e;
  }
  return nullptr;
}

void write_reference(PDFDOC& doc, const PDFVALUE& v, FILTER& out) {
  int32_t num = v.u.ref.num, gen = v.u.ref.gen;
  if (doc.writer.raw_references) {
    put_pair(out, num, gen, " R");
    return;
  }
  XREFENTRY* e = find_entry(doc, num, gen);
  if (e) {
    int32_t n = output_object_number(doc, *e);
    if (n >= 1) {
      put_pair(out, n, 0, " R");
      return;
    }
    if (e->write_position < 0 && e->value.type == PDF_MISSING &&
        entry_load_state(*e) == kLoadLeftOut) {
      put_text(out, "null");
      return;
    }
  }
  out.printf("null %% %d %d R\n", num, gen);
}

// Whether the dictionary's /Length is the integer n itself (written as it stands).
bool length_entry_is(const PDFVALUE& stream, int64_t n) {
  Value len = dict_get(stream, builtin_name(N_Length));
  return len.type() == PDF_INTEGER && len->u.i == n;
}

// A stream whose first filter is /Crypt carries its own encryption: its bytes are copied as
// they are, neither decrypted nor encrypted again.
bool has_own_crypt_filter(const PDFVALUE& stream) {
  Value filter = dict_get(stream, builtin_name(N_Filter));
  resolve_ref(filter);
  if (filter.type() == PDF_ARRAY) {
    if (filter->u.array->length < 1) return false;
    Value first(filter->u.array->elems[0]);
    resolve_ref(first);
    filter = std::move(first);
  }
  return filter.type() == PDF_NAME && filter->u.name == builtin_name(N_Crypt);
}

// Bytes the stream's source holds from the data offset on (what can be copied at most).
int64_t source_bytes_from(FILTER& src, int64_t offset) {
  int64_t total;
  if (src.fd >= 0)
    total = src.length();
  else
    total = (src.saved_end ? src.saved_end : src.dend) - src.buf_start;
  return std::max<int64_t>(0, total - std::max<int64_t>(0, offset));
}

// How one stream's data go to the output: what is read, what is written and the /Length.
struct StreamPlan {
  CRYPTKEY in_key{}; // the input's key record for the data
  ~StreamPlan() { wipe_crypt_key(in_key); }
  int32_t in_method = kCryptNone;
  int32_t out_method = kCryptNone;
  int64_t read_length = 0;    // bytes read from the source
  int64_t plain_length = 0;   // bytes of plain data (AES input: without IV and padding)
  int64_t written_length = 0; // /Length of what is written
  bool length_changed = false;
};

// The input's AES key for the stream's data.
int32_t input_aes_key(const STREAMREC& rec, const CRYPTKEY& k, uint8_t key[32]) {
  if (!aes_key_usable(k)) throw_encrypted();
  return make_aes_object_key(key, rec.objnum, rec.gen, k);
}

int32_t output_aes_key(const PDFDOC& doc, int32_t number, uint8_t key[32]) {
  const CRYPTKEY& k = doc.writer.out_stream_key;
  if (!aes_key_usable(k)) throw_encrypted();
  return make_aes_object_key(key, number, 0, k);
}

// The source positioned at the stream's first data byte.
FILTER& seek_source(const STREAMREC& rec) {
  if (!rec.source) throw_ioerror();
  rec.source->seek(rec.data_offset < 0 ? 0 : rec.data_offset);
  return *rec.source;
}

// Reads exactly n bytes (n is never more than the source holds; a short read is an I/O fault).
void read_exact(FILTER& src, uint8_t* dest, int n) {
  if (src.read(dest, n) != n) throw_ioerror();
}

// Plans the copy of the stream's data as readers take them to end (stream_data_length), cut
// to what the source holds, so that the copy never reads beyond the data. The written /Length
// is the length of what is written. AES input that cannot be decrypted (fewer than 32 bytes or
// not whole blocks) is damaged and taken as empty.
StreamPlan plan_stream(const PDFDOC& doc, const PDFVALUE& stream) {
  StreamPlan p;
  p.in_method = input_crypt_method(doc, stream);
  if (p.in_method != kCryptNone) stream_crypt_key(stream, p.in_key);
  p.out_method = output_crypt_method(doc, stream);
  int64_t length = std::max<int64_t>(0, stream_data_length(stream));
  const STREAMREC* rec = stream.u.dict->stream;
  int64_t available = rec->source ? source_bytes_from(*rec->source, rec->data_offset) : 0;
  length = std::min(length, available);
  if (!length_entry_is(stream, length)) p.length_changed = true;
  bool recompute =
      p.in_method != p.out_method && (p.in_method == kCryptAES || p.out_method == kCryptAES);
  p.read_length = length;
  p.plain_length = length;

  if (p.in_method == kCryptAES) {
    if (length < 32 || length % 16 != 0) {
      // Damaged AES data: nothing can be recovered from them.
      p.in_method = kCryptNone;
      p.read_length = p.plain_length = 0;
      p.length_changed = true;
    } else if (p.out_method != kCryptAES) {
      KeyBytes key;
      int32_t n = input_aes_key(*rec, p.in_key, key.b);
      uint8_t tail[32];
      FILTER& src = *rec->source;
      src.seek((rec->data_offset < 0 ? 0 : rec->data_offset) + length - 32);
      read_exact(src, tail, 32);
      AESCBC cbc{};
      aes_set_decrypt_key(key.b, n, cbc.key);
      aes_cbc_decrypt(cbc, tail, tail + 32);
      int c = tail[31];
      p.plain_length = length - 16 - ((c >= 1 && c <= 16) ? c : 0);
      secure_wipe(tail, sizeof tail);
    }
  }
  if (p.out_method == kCryptAES && p.in_method != kCryptAES)
    p.written_length = (p.plain_length + 32) & ~int64_t(15);
  else
    p.written_length = p.plain_length;
  if (recompute) p.length_changed = true;
  return p;
}

// Encrypts the output side of a stream copy and writes it.
class OutputSink {
public:
  OutputSink(PDFDOC& doc, FILTER& out, int32_t method, bool fresh_iv) : out_(out), method_(method) {
    int32_t number = doc.writer.stream_crypt_num;
    if (method_ == kCryptRC4) {
      rc4_setup_object(rc4_, number, 0, doc.writer.out_stream_key);
    } else if (method_ == kCryptAES) {
      KeyBytes key;
      int32_t n = output_aes_key(doc, number, key.b);
      aes_set_encrypt_key(key.b, n, cbc_.key);
      if (fresh_iv) {
        uint8_t iv[16];
        draw_iv(doc, iv);
        std::memcpy(cbc_.chain, iv, 16);
        cbc_.iv_taken = 1;
        out_.write(iv, 16);
      }
    }
  }
  ~OutputSink() { secure_wipe(buf_, std::min(touched_, sizeof buf_)); }

  void put(uint8_t* data, size_t n) {
    if (method_ == kCryptRC4) rc4_crypt(rc4_, data, n);
    if (method_ != kCryptAES) {
      out_.write(data, unsigned(n));
      return;
    }
    // AES: whole blocks go out, a partial block waits for more data or the padding.
    while (n > 0) {
      size_t take = std::min(n, sizeof buf_ - held_);
      std::memcpy(buf_ + held_, data, take);
      held_ += take;
      touched_ += take;
      data += take;
      n -= take;
      size_t whole = held_ & ~size_t(15);
      if (whole == sizeof buf_) {
        aes_cbc_encrypt(cbc_, buf_, buf_ + whole);
        out_.write(buf_, unsigned(whole));
        held_ = 0;
      }
    }
  }

  // AES with a fresh IV: pads the data to whole blocks (a full block when they already are).
  void finish(bool pad) {
    if (method_ != kCryptAES) return;
    if (pad) {
      size_t p = 16 - held_ % 16;
      std::memset(buf_ + held_, int(p), p);
      held_ += p;
      touched_ += p;
    }
    size_t whole = held_ & ~size_t(15);
    aes_cbc_encrypt(cbc_, buf_, buf_ + whole);
    out_.write(buf_, unsigned(held_));
    held_ = 0;
  }

private:
  FILTER& out_;
  int32_t method_;
  RC4STATE rc4_{};
  AESCBC cbc_{};
  uint8_t buf_[kChunk + 16];
  size_t held_ = 0;
  size_t touched_ = 0; // bytes put in buf_ so far (what the wipe must cover)
};

void write_nested(PDFDOC& doc, const PDFVALUE& v, FILTER& out, uint32_t flags, int32_t depth);

// depth: the level of the dictionary in the value being written (0 at the top).
void write_stream_dict(PDFDOC& doc, const PDFVALUE& v, FILTER& out, uint32_t flags, int32_t depth) {
  const int32_t inner = nested_level(depth);
  PDFDICT* d = v.u.dict;
  put_text(out, "<<");
  doc.writer.separator = 0;
  bool is_stream = d && d->stream;
  StreamPlan plan;
  if (is_stream) plan = plan_stream(doc, v);
  PDFNAME* length_key = builtin_name(N_Length);
  bool length_written = false;
  for (int32_t i = 0; d && i < d->nslots; ++i) {
    const PDFDICTSLOT& slot = d->slots[i];
    if (!slot.key) continue;
    bool new_length = is_stream && plan.length_changed && slot.key == length_key;
    if (new_length && length_written) continue; // a repeated /Length key
    put_text(out, "/");
    write_name(slot.key, out);
    doc.writer.separator = 1;
    if (new_length) {
      write_value(doc, int_value(plan.written_length), out, flags);
      length_written = true;
    } else {
      write_nested(doc, slot.value, out, flags, inner);
    }
  }
  if (is_stream && plan.length_changed && !length_written) {
    // A stream without /Length still gets the length of what is written.
    put_text(out, "/Length");
    doc.writer.separator = 1;
    write_value(doc, int_value(plan.written_length), out, flags);
  }
  put_text(out, ">>");
  if (is_stream && (flags & kWriteStreamData)) write_stream_data(doc, v, out);
  doc.writer.separator = 0;
}

} // namespace

int32_t output_number_of_position(const PDFDOC& doc, int32_t p) {
  int32_t m = doc.writer.main_count, f = doc.writer.first_page_count;
  if (p < 0) return -1;
  if (p < f) return p + m;
  if (int64_t(p) < int64_t(f) + m) return p - f;
  return -1;
}

int32_t output_object_number(const PDFDOC& doc, const XREFENTRY& entry) {
  return output_number_of_position(doc, entry.write_position);
}

void clear_encryption_numbers(PDFDOC& doc) {
  doc.writer.string_crypt_num = 0;
  doc.writer.stream_crypt_num = 0;
}

double round_computed(double x) {
  if (!std::isfinite(x) || std::fabs(x) >= 1e7) return x;
  return std::round(x * 1e8) / 1e8;
}

namespace {

// Powers of ten that a double holds exactly.
constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
constexpr uint64_t kIntPow10[] = {1,
                                  10,
                                  100,
                                  1000,
                                  10000,
                                  100000,
                                  1000000,
                                  10000000,
                                  100000000,
                                  1000000000,
                                  10000000000,
                                  100000000000,
                                  1000000000000,
                                  10000000000000,
                                  100000000000000,
                                  1000000000000000};
// Scaled values stay below 2^49: their ulp is at most 1/8, so the only integer m for which
// m / 10^k can read back as the value is the one nearest the scaled value.
constexpr double kScaledLimit = 562949953421312.0;

// The fixed text of a (positive, finite) with the fewest decimals that reads back as a: for k
// decimals m / 10^k (both exact, so the division rounds as a correct decimal reader does) must
// give a. Below the scaled limit the integer part has the same digits for every candidate,
// so the fewest decimals is the fewest characters, the text std::to_chars gives. Writes at
// text and returns the end, or nullptr when a needs the general path.
char* short_fixed(double a, char* text) {
  for (int k = 0; k < int(std::size(kPow10)); ++k) {
    double scaled = a * kPow10[k];
    if (!(scaled < kScaledLimit)) return nullptr;
    uint64_t m = uint64_t(scaled + 0.5);
    if (double(m) / kPow10[k] != a) continue;
    uint64_t whole = m / kIntPow10[k], frac = m % kIntPow10[k];
    char* end = std::to_chars(text, text + 20, whole).ptr;
    if (k > 0) {
      *end++ = '.';
      for (int i = k - 1; i >= 0; --i) {
        end[i] = char('0' + frac % 10);
        frac /= 10;
      }
      end += k;
    }
    return end;
  }
  return nullptr;
}

} // namespace

void write_real(double x, FILTER& out) {
  // The fewest digits that read back as the same double, never an exponent: rewriting a file
  // never changes a number. Zero (also -0) is "0"; not-a-number writes 0 and an infinity the
  // largest double of its sign. The text buffer keeps a byte for a trailing point.
  if (std::isnan(x) || x == 0.0) {
    put_text(out, "0");
    return;
  }
  if (std::isinf(x)) x = std::copysign(std::numeric_limits<double>::max(), x);
  char text[kMaxRealText];
  char* end = nullptr;
  double a = std::fabs(x);
  if (a < kScaledLimit) {
    char* digits = text;
    if (x < 0) *digits++ = '-';
    end = short_fixed(a, digits);
  }
  if (!end) {
    auto [e, ec] = std::to_chars(text, text + sizeof text - 1, x, std::chars_format::fixed);
    if (ec != std::errc()) {
      put_text(out, "0");
      return;
    }
    end = e;
  }
  // A whole number beyond the 32-bit range keeps a point, so that it reads back as a real and
  // not as an integer that readers may not hold.
  if (std::fabs(x) >= 2147483648.0 && std::memchr(text, '.', size_t(end - text)) == nullptr)
    *end++ = '.';
  out.write(text, unsigned(end - text));
}

namespace {

// Bytes of a name written as they are: printable ASCII but for # and the delimiters.
constexpr std::array<bool, 256> kNameRegular = [] {
  std::array<bool, 256> t{};
  for (int c = 0x21; c <= 0x7E; ++c)
    t[size_t(c)] = c != '#' && !is_pdf_delimiter(c);
  return t;
}();

// The letter after the backslash of a byte escaped in a literal string, 0 for bytes kept.
constexpr std::array<char, 256> kStringEscape = [] {
  std::array<char, 256> t{};
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['('] = '(';
  t[')'] = ')';
  t['\\'] = '\\';
  return t;
}();

constexpr char kHexDigits[] = "0123456789ABCDEF";

} // namespace

void write_name(const PDFNAME* name, FILTER& out) {
  if (!name || !name->text) return;
  // Runs of bytes that stand for themselves go out in one write; the others as #XX.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(name->text);
  for (;;) {
    const unsigned char* run = p;
    while (kNameRegular[*p])
      ++p;
    if (p > run) out.write(run, unsigned(p - run));
    if (!*p) break;
    char esc[3] = {'#', kHexDigits[*p >> 4], kHexDigits[*p & 15]};
    out.write(esc, 3);
    ++p;
  }
}

void write_literal_string(const uint8_t* bytes, size_t n, FILTER& out) {
  put_text(out, "(");
  size_t run = 0; // bytes written as they are, pending
  for (size_t i = 0; i < n; ++i) {
    char esc = kStringEscape[bytes[i]];
    if (!esc) continue;
    if (i > run) out.write(bytes + run, unsigned(i - run));
    char pair[2] = {'\\', esc};
    out.write(pair, 2);
    run = i + 1;
  }
  if (n > run) out.write(bytes + run, unsigned(n - run));
  put_text(out, ")");
}

int32_t input_crypt_method(const PDFDOC&, const PDFVALUE& stream) {
  if (!value_is_stream(stream) || has_own_crypt_filter(stream)) return kCryptNone;
  return stream_crypt_method(stream);
}

int32_t output_crypt_method(const PDFDOC& doc, const PDFVALUE& stream) {
  if (doc.writer.stream_crypt_num == 0) return kCryptNone;
  int32_t method = doc.writer.out_stream_key.method;
  if (method == kCryptNone || has_own_crypt_filter(stream)) return kCryptNone;
  // Kept security whose /EncryptMetadata is false: metadata streams stay readable in the clear.
  if (stream_is_clear_metadata(doc, stream)) return kCryptNone;
  return method;
}

namespace {

// The value at the given nesting level of what is being written.
void write_nested(PDFDOC& doc, const PDFVALUE& v, FILTER& out, uint32_t flags, int32_t depth) {
  uint8_t t = v.type;
  WRITERSTATE& w = doc.writer;
  if (t < PDF_NAME && w.separator) put_text(out, " ");
  w.separator = t < PDF_NAME ? 1 : 0;
  switch (t) {
  case PDF_NULL:
    put_text(out, "null");
    break;
  case PDF_BOOLEAN:
    put_text(out, value_bool(v) ? "true" : "false");
    break;
  case PDF_INTEGER:
    put_int(out, static_cast<long long>(v.u.i));
    break;
  case PDF_REAL:
    write_real(v.u.r, out);
    break;
  case PDF_REF:
    write_reference(doc, v, out);
    break;
  case PDF_KEYWORD:
    write_name(v.u.name, out);
    w.separator = 1;
    break;
  case PDF_NAME:
    put_text(out, "/");
    write_name(v.u.name, out);
    w.separator = 1;
    break;
  case PDF_ARRAY: {
    const int32_t inner = nested_level(depth);
    put_text(out, "[");
    PDFARRAY* a = v.u.array;
    for (int32_t i = 0; a && i < a->length; ++i)
      write_nested(doc, a->elems[i], out, flags, inner);
    put_text(out, "]");
    w.separator = 0;
    break;
  }
  case PDF_STRING: {
    const PDFSTRING* s = v.u.string;
    const uint8_t* bytes = s ? s->data : nullptr;
    size_t n = s ? size_t(std::max(0, s->length)) : 0;
    if (w.string_crypt_num != 0) {
      encrypt_string_out(doc, bytes, n, out);
    } else if (flags & kWriteHexStrings) {
      put_text(out, "<");
      char hex[2 * kChunk];
      for (size_t i = 0; i < n;) {
        size_t k = 0;
        for (; i < n && k < sizeof hex; ++i, k += 2) {
          hex[k] = kHexDigits[bytes[i] >> 4];
          hex[k + 1] = kHexDigits[bytes[i] & 15];
        }
        out.write(hex, unsigned(k));
      }
      put_text(out, ">");
    } else {
      write_literal_string(bytes, n, out);
    }
    w.separator = 0;
    break;
  }
  case PDF_DICT:
    write_stream_dict(doc, v, out, flags, depth);
    break;
  case PDF_MARK:
    put_text(out, "null % mark\n");
    break;
  case PDF_MISSING:
    put_text(out, "null % missing\n");
    break;
  default:
    out.printf("null %% ? %d\n", int(t));
    break;
  }
}

} // namespace

void write_value(PDFDOC& doc, const PDFVALUE& v, FILTER& out, uint32_t flags) {
  write_nested(doc, v, out, flags, 0);
}

void write_indirect_object(PDFDOC& doc, XREFENTRY& entry, FILTER& out, uint32_t flags) {
  entry.offset = out.tell();
  if (entry.generation >= kFreeGeneration) return;
  int32_t n = output_object_number(doc, entry);
  if (n < 1) return;
  WRITERSTATE& w = doc.writer;
  put_pair(out, n, 0, " obj\n");
  w.separator = 0;
  bool plain_kind = entry.kind != kKindEncrypt && entry.kind != kKindXrefStream;
  w.stream_crypt_num =
      (w.out_stream_key.method != kCryptNone && entry.value.type == PDF_DICT && plain_kind) ? n : 0;
  w.string_crypt_num = (w.out_string_key.method != kCryptNone && plain_kind) ? n : 0;
  w.raw_references = 0;
  write_value(doc, entry.value, out, flags);
  if (!value_is_stream(entry.value)) put_text(out, "\n");
  put_text(out, "endobj\n");
}

void encrypt_string_out(PDFDOC& doc, const uint8_t* bytes, size_t n, FILTER& out) {
  const CRYPTKEY& k = doc.writer.out_string_key;
  int32_t s = doc.writer.string_crypt_num;
  if (k.method != kCryptRC4 && k.method != kCryptAES) {
    write_literal_string(bytes, n, out);
    return;
  }
  size_t total = k.method == kCryptAES ? checked_add(checked_add(n, 16), 16 - n % 16) : n;
  DYNARRAY<uint8_t> scratch;
  struct Free {
    DYNARRAY<uint8_t>& a;
    size_t n;
    ~Free() {
      if (a.ptr) secure_wipe(a.ptr, n);
      dynarray_free(a);
    }
  } free_scratch{scratch, total};
  if (total == 0) {
    write_literal_string(bytes, 0, out);
    return;
  }
  uint8_t* buf = &dynarray_grow_byte(scratch, int64_t(total) - 1) - (total - 1);
  if (k.method == kCryptRC4) {
    std::memcpy(buf, bytes, n);
    RC4STATE rc4;
    rc4_setup_object(rc4, s, 0, k);
    rc4_crypt(rc4, buf, n);
  } else {
    KeyBytes key;
    if (!aes_key_usable(k)) throw_encrypted();
    int32_t kn = make_aes_object_key(key.b, s, 0, k);
    draw_iv(doc, buf);
    if (n) std::memcpy(buf + 16, bytes, n);
    size_t p = 16 - n % 16;
    std::memset(buf + 16 + n, int(p), p);
    AESCBC cbc{};
    aes_set_encrypt_key(key.b, kn, cbc.key);
    aes_cbc_encrypt(cbc, buf, buf + total); // the first block is taken as the IV
  }
  write_literal_string(buf, total, out);
}

void write_stream_data(PDFDOC& doc, const PDFVALUE& stream, FILTER& out) {
  put_text(out, "\nstream\n");
  if (!value_is_stream(stream)) {
    put_text(out, "\nendstream\n");
    return;
  }
  StreamPlan plan = plan_stream(doc, stream);
  const STREAMREC& rec = *stream.u.dict->stream;
  int64_t remaining = plan.read_length;
  if (remaining > 0 && plan.in_method == kCryptNone && plan.out_method == kCryptNone) {
    // Neither decrypted nor encrypted: the bytes go from the source to the output as they are.
    FILTER& src = seek_source(rec);
    while (remaining > 0) {
      int n = int(std::min<int64_t>(remaining, 1 << 30));
      if (out.copy_from(&src, n) != n) throw_ioerror();
      remaining -= n;
    }
    put_text(out, "\nendstream\n");
    return;
  }
  uint8_t chunk[kChunk];
  struct Wipe {
    uint8_t* p;
    size_t n;
    ~Wipe() { secure_wipe(p, n); }
  } wipe{chunk, size_t(std::min<int64_t>(remaining, kChunk))};

  if (remaining > 0) {
    FILTER& src = seek_source(rec);
    bool aes_in = plan.in_method == kCryptAES;
    bool aes_out = plan.out_method == kCryptAES;
    RC4STATE rc4_in{};
    AESCBC cbc_in{};
    if (plan.in_method == kCryptRC4) rc4_setup_object(rc4_in, rec.objnum, rec.gen, plan.in_key);
    if (aes_in) {
      KeyBytes key;
      int32_t n = input_aes_key(rec, plan.in_key, key.b);
      aes_set_decrypt_key(key.b, n, cbc_in.key);
    }
    // AES to AES keeps the input's IV and padding: the data are re-encrypted block by block
    // under the output key from the same IV.
    bool keep_iv = aes_in && aes_out;
    OutputSink sink(doc, out, keep_iv ? kCryptNone : plan.out_method, aes_out && !aes_in);
    AESCBC cbc_keep{};
    if (keep_iv) {
      KeyBytes key;
      int32_t n = output_aes_key(doc, doc.writer.stream_crypt_num, key.b);
      aes_set_encrypt_key(key.b, n, cbc_keep.key);
    }
    bool first = true;
    int64_t plain_left = plan.plain_length; // AES input to plain output: bytes still to emit
    while (remaining > 0) {
      int n = int(std::min<int64_t>(remaining, kChunk));
      read_exact(src, chunk, n);
      remaining -= n;
      uint8_t* data = chunk;
      size_t len = size_t(n);
      if (aes_in) {
        aes_cbc_decrypt(cbc_in, chunk, chunk + n); // the first block is taken as the IV
        if (keep_iv) {
          aes_cbc_encrypt(cbc_keep, chunk, chunk + n); // and stays as it is here too
          out.write(chunk, unsigned(n));
          continue;
        }
        if (first) {
          data += 16;
          len -= 16;
        }
        len = size_t(std::min<int64_t>(int64_t(len), plain_left));
        plain_left -= int64_t(len);
      } else if (plan.in_method == kCryptRC4) {
        rc4_crypt(rc4_in, chunk, size_t(n));
      }
      first = false;
      sink.put(data, len);
    }
    sink.finish(aes_out && !aes_in);
  } else if (plan.out_method == kCryptAES) {
    // Empty data (or damaged AES data) under AES: an IV and one block of padding.
    OutputSink sink(doc, out, kCryptAES, true);
    sink.finish(true);
  }
  put_text(out, "\nendstream\n");
}

void encrypt_stream_out(PDFDOC& doc, PDFVALUE& stream, PDFOSTREAM& data, int32_t number) {
  const CRYPTKEY& k = doc.writer.out_stream_key;
  size_t d = data.size();
  if (k.method == kCryptRC4) {
    RC4STATE rc4;
    rc4_setup_object(rc4, number, 0, k);
    rc4_crypt(rc4, data.buf_start, d);
  } else if (k.method == kCryptAES) {
    size_t g = (d + 16) & ~size_t(15);
    while (size_t(data.buf_end - data.buf_start) < 16 + g)
      data.flush(); // grows the buffer, keeping the bytes
    uint8_t* b = data.buf_start;
    std::memmove(b + 16, b, d);
    std::memset(b + 16 + d, int(g - d), g - d);
    draw_iv(doc, b);
    KeyBytes key;
    if (!aes_key_usable(k)) throw_encrypted();
    int32_t kn = make_aes_object_key(key.b, number, 0, k);
    AESCBC cbc{};
    aes_set_encrypt_key(key.b, kn, cbc.key);
    aes_cbc_encrypt(cbc, b, b + 16 + g);
    data.dend = b + 16 + g;
    dict_put(stream, builtin_name(N_Length), int_value(int64_t(16 + g)));
  }
}

void draw_iv(PDFDOC& doc, uint8_t out[16]) {
  WRITERSTATE& w = doc.writer;
  std::memset(w.iv_generator.chain, 0, 16);
  w.iv_generator.iv_taken = 1;
  aes_cbc_encrypt(w.iv_generator, w.iv_state, w.iv_state + 16);
  std::memcpy(out, w.iv_state, 16);
}

} // namespace varnel
