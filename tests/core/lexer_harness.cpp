/*
 * Feeds byte strings to the lexer and turns what it leaves on the shared operand stack into short
 * strings that tests can compare. A scan puts the bytes behind a memory filter, calls next_token
 * until it returns 0, then renders the values above the starting depth and pops them. Check
 * messages arrive by another path, a process-wide host callback that the constructor installs and
 * the destructor puts back.
 */
#include "lexer_harness.h"

#include <cinttypes>
#include <cstdio>

#include "core/filter.h"
#include "core/host_callbacks.h"
#include "core/lexer.h"
#include "core/memstream.h"
#include "core/opstack.h"
#include "core/targets.h"

using namespace varnel;

namespace coretest {

namespace {
LexerHarness* active = nullptr;

std::string hex_byte(uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02X", b);
  return buf;
}
} // namespace

LexerHarness::LexerHarness(uint32_t mode) : doc_(document_create()) {
  set_target(*doc_, mode);
  active = this;
  // The old callback is kept for the destructor, so nested harnesses must end in reverse order;
  // messages go to the newest one alone.
  previous_ = host_callbacks().on_check_message;
  host_callbacks().on_check_message = &LexerHarness::on_message;
}

LexerHarness::~LexerHarness() {
  host_callbacks().on_check_message = previous_;
  active = nullptr;
}

void LexerHarness::on_message(CHECKMSG* msg) {
  if (active) active->messages.push_back({msg->flags, msg->code, msg->object, msg->generation});
}

std::vector<int32_t> LexerHarness::codes() const {
  std::vector<int32_t> r;
  for (const SeenMessage& m : messages)
    r.push_back(m.code);
  return r;
}

void LexerHarness::feed(const std::string& bytes) {
  // lexer_input and pdffile name the same filter, so this second pointer is cleared before the
  // filter is released.
  doc_->lexer_input = nullptr;
  filter_release(&doc_->pdffile);
  input_ = bytes;
  doc_->pdffile = new_memory_filter(reinterpret_cast<const uint8_t*>(input_.data()), input_.size());
  doc_->lexer_input = doc_->pdffile;
}

std::vector<std::string> LexerHarness::scan(const std::string& bytes) {
  feed(bytes);
  int32_t depth = opp;
  while (next_token(*doc_)) {
  }
  return take_operands(depth);
}

std::vector<std::string> take_operands(int32_t depth) {
  std::vector<std::string> r;
  for (int32_t i = depth; i < opp; ++i)
    r.push_back(describe(opstack.ptr[i]));
  opstack_pop_to(depth);
  return r;
}

std::string describe(const PDFVALUE& v) {
  char buf[64];
  switch (v.type) {
  case PDF_NULL:
    return "null";
  case PDF_BOOLEAN:
    return value_bool(v) ? "true" : "false";
  case PDF_INTEGER:
    std::snprintf(buf, sizeof buf, "int:%" PRId64, v.u.i);
    return buf;
  case PDF_REAL:
    // Seventeen significant digits tell any two doubles apart, but they show 0.3 as
    // 0.29999999999999999, so tables read best with values such as 2.5 that binary holds exactly.
    std::snprintf(buf, sizeof buf, "real:%.17g", v.u.r);
    return buf;
  case PDF_REF:
    std::snprintf(buf, sizeof buf, "ref:%d:%d", v.u.ref.num, v.u.ref.gen);
    return buf;
  case PDF_NAME:
  case PDF_KEYWORD: {
    std::string r = v.type == PDF_NAME ? "/" : "kw:";
    for (const char* p = v.u.name ? v.u.name->text : ""; *p; ++p) {
      auto b = static_cast<uint8_t>(*p);
      // '#' itself is escaped, so a literal one in /A#xy shows as /A#23xy and can't be taken for
      // an escape.
      if (b < 0x21 || b > 0x7E || b == '#')
        r += "#" + hex_byte(b);
      else
        r += static_cast<char>(b);
    }
    return r;
  }
  case PDF_STRING: {
    std::string r = "(";
    for (int32_t i = 0; i < v.u.string->length; ++i) {
      uint8_t b = v.u.string->data[i];
      if (b < 0x20 || b > 0x7E || b == '\\')
        r += "\\x" + hex_byte(b);
      else
        r += static_cast<char>(b);
    }
    return r + ")";
  }
  case PDF_ARRAY: {
    std::string r = "[";
    for (int32_t i = 0; i < v.u.array->length; ++i)
      r += (i ? " " : "") + describe(v.u.array->elems[i]);
    return r + "]";
  }
  case PDF_DICT: {
    std::string r = "<<";
    for (int32_t i = 0; i < v.u.dict->nslots; ++i) {
      const PDFDICTSLOT& s = v.u.dict->slots[i];
      if (!s.key) continue;
      // Wrapping the key as a name value reuses the name escapes above.
      PDFVALUE key;
      key.type = PDF_NAME;
      key.u.name = s.key;
      r += describe(key) + " " + describe(s.value) + " ";
    }
    return r + ">>";
  }
  case PDF_MARK:
    return is_array_mark(v) ? "mark:[" : "mark:<<";
  default:
    return "type:" + std::to_string(v.type);
  }
}

} // namespace coretest
