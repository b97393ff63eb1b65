/*
 * Renders a value as one short line without following references or descending into containers.
 * Each call takes the next buffer in the rotation; fixed words are returned as constants, and the
 * rest is built through TextOut, which cuts at the buffer's end. Counted bodies also show their
 * reference count in hexadecimal, with a warning when it looks implausible.
 */
#include "core/value_text.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/c_locale.h"

namespace varnel {

namespace {

// Must stay a power of two, because the buffer is picked by masking the counter with kBuffers - 1.
constexpr int kBuffers = 8;
constexpr size_t kBufferSize = 513;
// Even with two characters per byte, 64 bytes and their delimiters take 130 characters, which
// leaves room for the count and the warning.
constexpr int kShownStringBytes = 64;
constexpr char kBadRefs[] = " !!! BAD nrefs !!!";

// Process-wide: the rotating rendering buffers and the counter that picks one per call.
char text_buffers[kBuffers][kBufferSize];
uint32_t text_counter = 0;

// Appends to a fixed buffer, cutting whatever does not fit (the NUL always fits).
struct TextOut {
  char* buf;
  size_t len = 0;

  void add(const char* s, size_t n) {
    // len never exceeds kBufferSize - 1, so this subtraction cannot wrap.
    size_t room = kBufferSize - 1 - len;
    if (n > room) n = room;
    std::memcpy(buf + len, s, n);
    len += n;
    buf[len] = 0;
  }
  void add(const char* s) { add(s, std::strlen(s)); }
  void addf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char tmp[kBufferSize];
    va_list args;
    va_start(args, format);
    int n = c_vsnprintf(tmp, sizeof tmp, format, args);
    va_end(args);
    // A result longer than tmp is cut to the 512 bytes it can hold beside the NUL; an error or
    // empty result adds nothing.
    if (n > 0)
      add(tmp, static_cast<size_t>(n) < sizeof tmp ? static_cast<size_t>(n) : sizeof tmp - 1);
  }
};

// Tests bits 24 to 27. A permanent count of 0x40000000 passes, while 0x01000000 or a negative
// count such as -1 is flagged.
bool bad_refs(int32_t nrefs) { return (static_cast<uint32_t>(nrefs) & 0x0F000000u) != 0; }

// Name and keyword texts are cut so that the count and the warning always fit.
void add_name(TextOut& out, const PDFNAME* name, bool slash) {
  char suffix[48];
  int32_t refs = name ? name->nrefs : 0;
  std::snprintf(suffix, sizeof suffix, "(%X)%s", static_cast<unsigned>(refs),
                bad_refs(refs) ? kBadRefs : "");
  if (slash) out.add("/");
  const char* text = name ? name->text : "(nullname)";
  // For a name with count 1, the slash and "(1)" leave 512 - 1 - 3 = 508 bytes for the text.
  size_t room = kBufferSize - 1 - out.len - std::strlen(suffix);
  size_t n = std::strlen(text);
  out.add(text, n < room ? n : room);
  out.add(suffix);
}

void add_string(TextOut& out, const PDFSTRING* s) {
  int32_t length = s ? s->length : 0;
  const uint8_t* data = s ? s->data : nullptr;
  bool printable = true;
  // The whole string decides the form, not just the shown part: one unprintable byte at position
  // 100 turns the first 64 into hexadecimal. An empty string counts as printable and gives "()".
  for (int32_t i = 0; i < length; ++i)
    if (data[i] < 0x20 || data[i] > 0x7E) {
      printable = false;
      break;
    }
  int32_t shown = length < kShownStringBytes ? length : kShownStringBytes;
  if (!printable) {
    out.add("<");
    for (int32_t i = 0; i < shown; ++i)
      out.addf("%02X", data[i]);
    out.add(">");
  } else {
    out.add("(");
    for (int32_t i = 0; i < shown; ++i) {
      char c = static_cast<char>(data[i]);
      if (c == '(' || c == ')' || c == '\\') out.add("\\");
      out.add(&c, 1);
    }
    out.add(")");
  }
}

} // namespace

const char* value_to_text(const PDFVALUE* v) {
  char* buf = text_buffers[text_counter & (kBuffers - 1)];
  // Advances before the constant results are returned, so rendering a null value also uses up a
  // turn.
  ++text_counter;
  if (!v)
    return "-??"
           "?-"; // split so that no trigraph is seen
  switch (v->type) {
  case PDF_NULL:
    return "null";
  case PDF_BOOLEAN:
    return value_bool(*v) ? "true" : "false";
  case PDF_MARK:
    return is_array_mark(*v) ? "[" : "<<";
  case PDF_MISSING:
    return "-missing-";
  default:
    break;
  }
  TextOut out{buf};
  // Clears the text left over from an earlier turn of this buffer.
  buf[0] = 0;
  int32_t refs = 0;
  switch (v->type) {
  case PDF_INTEGER:
  case PDF_INTEGER2:
    out.addf("%" PRId64, v->u.i);
    return buf;
  case PDF_REAL:
    out.addf("%g", v->u.r);
    return buf;
  case PDF_REF:
    out.addf("-ref:%d:%d-", v->u.ref.num, v->u.ref.gen);
    return buf;
  case PDF_KEYWORD:
  case PDF_NAME:
    add_name(out, v->u.name, v->type == PDF_NAME);
    return buf;
  case PDF_ARRAY:
    refs = v->u.array ? v->u.array->nrefs : 0;
    out.addf("-array:%d(%X)-", v->u.array ? v->u.array->length : 0, static_cast<unsigned>(refs));
    break;
  case PDF_STRING:
    refs = v->u.string ? v->u.string->nrefs : 0;
    add_string(out, v->u.string);
    out.addf("(%X)", static_cast<unsigned>(refs));
    break;
  case PDF_DICT:
    refs = v->u.dict ? v->u.dict->nrefs : 0;
    out.addf("-dict:%d-(%X)", v->u.dict ? v->u.dict->nslots : 0, static_cast<unsigned>(refs));
    break;
  default:
    out.addf("-bogus:%X:%X:%X-", static_cast<unsigned>(v->type), v->u.words[0], v->u.words[1]);
    return buf;
  }
  // Reached by arrays, strings and dictionaries only; names and keywords add their warning in
  // add_name.
  if (bad_refs(refs)) out.add(kBadRefs);
  return buf;
}

} // namespace varnel
