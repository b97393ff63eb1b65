/*
 * Reads PDF syntax by recursive descent over a string and a shared position. The first character
 * picks the branch, small helpers in the unnamed namespace consume strings and tokens, and
 * containers call the parser again for their members. Each reader leaves the position just past
 * what it took, so calls can follow one another without separate bookkeeping. Reading an indirect
 * object builds on this: number, generation and keyword first, then one value, then optional
 * stream bytes cut out by length.
 */
#include "pdf_text.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core_test_util.h"

using namespace varnel;

namespace coretest {

namespace {

// strchr also matches the terminator of its search string, so a NUL byte already counts as found
// here, and in is_delim too.
bool is_white(char c) { return std::strchr(" \t\r\n\f", c) != nullptr || c == '\0'; }
bool is_delim(char c) { return std::strchr("()<>[]{}/%", c) != nullptr; }

// A comment ends at the line break but does not consume it; the next turn of the loop takes it as
// white space. At the end of the text pos equals t.size(), so callers must check before indexing.
void skip_white(const std::string& t, size_t& pos) {
  while (pos < t.size()) {
    if (t[pos] == '%') {
      while (pos < t.size() && t[pos] != '\n' && t[pos] != '\r')
        ++pos;
    } else if (is_white(t[pos])) {
      ++pos;
    } else {
      break;
    }
  }
}

[[noreturn]] void bad(const char* what) { throw std::runtime_error(what); }

// Returns an empty string when pos is at a delimiter, white space or the end, which callers use to
// detect that no token is there.
std::string regular_token(const std::string& t, size_t& pos) {
  size_t start = pos;
  while (pos < t.size() && !is_white(t[pos]) && !is_delim(t[pos]))
    ++pos;
  return t.substr(start, pos - start);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string literal_string(const std::string& t, size_t& pos) {
  std::string out;
  // Balanced inner parentheses belong to the string, so "(a(b)c)" yields "a(b)c": only the ")"
  // that brings depth to 0 is dropped.
  int depth = 1;
  ++pos; // "("
  while (pos < t.size()) {
    char c = t[pos++];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) return out;
    } else if (c == '\\') {
      if (pos >= t.size()) break;
      char e = t[pos++];
      switch (e) {
      case 'n':
        out += '\n';
        // Each continue goes to the while loop, skipping the final append, which would otherwise
        // add the backslash itself.
        continue;
      case 'r':
        out += '\r';
        continue;
      case 't':
        out += '\t';
        continue;
      case 'b':
        out += '\b';
        continue;
      case 'f':
        out += '\f';
        continue;
      case '\r':
        // A backslash before a line break joins the lines; CR LF counts as one break, so its LF
        // must be consumed as well.
        if (pos < t.size() && t[pos] == '\n') ++pos;
        continue;
      case '\n':
        continue;
      default:
        if (e >= '0' && e <= '7') {
          int v = e - '0';
          // Takes at most two more octal digits: "\0534" gives 5 * 8 + 3 = 43, a "+", and the 4
          // stays ordinary text.
          for (int k = 0; k < 2 && pos < t.size() && t[pos] >= '0' && t[pos] <= '7'; ++k)
            v = v * 8 + (t[pos++] - '0');
          out += char(v);
        } else {
          out += e;
        }
        continue;
      }
    }
    out += c;
  }
  bad("unterminated string");
}

std::string hex_string(const std::string& t, size_t& pos) {
  std::string out;
  // Holds the first digit of a pair, or -1 when none is waiting.
  int high = -1;
  ++pos; // "<"
  while (pos < t.size() && t[pos] != '>') {
    int d = hex_digit(t[pos++]);
    if (d < 0) continue;
    if (high < 0) {
      high = d;
    } else {
      out += char(high * 16 + d);
      high = -1;
    }
  }
  if (pos >= t.size()) bad("unterminated hex string");
  ++pos;
  // An odd final digit is padded with zero: "<901FA>" gives bytes 90, 1F and A0.
  if (high >= 0) out += char(high * 16);
  return out;
}

bool is_integer_text(const std::string& s) {
  if (s.empty()) return false;
  size_t k = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  // A lone sign has no digits and is not an integer.
  if (k == s.size()) return false;
  for (; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return false;
  return true;
}

} // namespace

Value parse_pdf_value(const std::string& t, size_t& pos) {
  skip_white(t, pos);
  if (pos >= t.size()) bad("end of text");
  char c = t[pos];
  if (c == '<' && pos + 1 < t.size() && t[pos + 1] == '<') {
    pos += 2;
    Value dict;
    new_dict_value(dict, 8);
    for (;;) {
      skip_white(t, pos);
      // skip_white keeps pos within the size, so compare cannot throw here; at the end of the text
      // it just fails to match and the next check reports the error.
      if (t.compare(pos, 2, ">>") == 0) {
        pos += 2;
        return dict;
      }
      if (pos >= t.size() || t[pos] != '/') bad("dictionary key");
      // The check above guarantees a "/", so this call returns a name and key->u.name is the valid
      // union member below.
      Value key = parse_pdf_value(t, pos);
      Value value = parse_pdf_value(t, pos);
      dict_put(dict, key->u.name, value);
    }
  }
  if (c == '<') return string_of(hex_string(t, pos));
  if (c == '(') return string_of(literal_string(t, pos));
  if (c == '[') {
    ++pos;
    std::vector<Value> items;
    for (;;) {
      skip_white(t, pos);
      if (pos < t.size() && t[pos] == ']') {
        ++pos;
        break;
      }
      // An array left open ends here too, because the nested call throws at the end of the text.
      items.push_back(parse_pdf_value(t, pos));
    }
    Value array;
    // The array is created with its length, so the items are gathered first and stored afterwards.
    new_array_value(array, int32_t(items.size()));
    for (size_t k = 0; k < items.size(); ++k)
      array_put(array, int64_t(k), items[k]);
    return array;
  }
  if (c == '/') {
    ++pos;
    std::string raw = regular_token(t, pos), name;
    for (size_t k = 0; k < raw.size(); ++k) {
      // "#" with two hex digits stands for one byte, so "/A#20B" names "A B"; a "#" without them
      // is kept as it is.
      if (raw[k] == '#' && k + 2 < raw.size() && hex_digit(raw[k + 1]) >= 0 &&
          hex_digit(raw[k + 2]) >= 0) {
        name += char(hex_digit(raw[k + 1]) * 16 + hex_digit(raw[k + 2]));
        k += 2;
      } else {
        name += raw[k];
      }
    }
    return name_of(name.c_str());
  }
  std::string word = regular_token(t, pos);
  if (word.empty()) bad("unexpected delimiter");
  if (word == "true" || word == "false") return Value::adopt(bool_value(word == "true"));
  if (word == "null") return Value();
  if (is_integer_text(word)) {
    // "N G R" is a reference.
    size_t look = pos;
    skip_white(t, look);
    std::string gen = regular_token(t, look);
    if (is_integer_text(gen)) {
      skip_white(t, look);
      std::string r = regular_token(t, look);
      if (r == "R") {
        pos = look;
        return Value::adopt(
            ref_value(std::atoi(word.c_str()), std::atoi(gen.c_str()), FakeObjects::doc()));
      }
    }
    return Value::adopt(int_value(std::strtoll(word.c_str(), nullptr, 10)));
  }
  char* end = nullptr;
  double r = std::strtod(word.c_str(), &end);
  // The number must use up the whole word, so "1.5x" is rejected instead of being read as 1.5.
  if (end && *end == '\0') return Value::adopt(real_value(r));
  bad("unknown token");
}

Value parse_pdf_value(const std::string& text) {
  size_t pos = 0;
  return parse_pdf_value(text, pos);
}

RawObject read_raw_object(const std::string& file, size_t offset) {
  RawObject obj;
  size_t pos = offset;
  skip_white(file, pos);
  obj.num = std::atoi(regular_token(file, pos).c_str());
  skip_white(file, pos);
  obj.gen = std::atoi(regular_token(file, pos).c_str());
  skip_white(file, pos);
  if (regular_token(file, pos) != "obj") bad("no obj keyword");
  obj.value = parse_pdf_value(file, pos);
  skip_white(file, pos);
  if (file.compare(pos, 6, "stream") == 0) {
    pos += 6;
    // Steps over the line ending after the keyword, CR LF or a single LF, so that the data starts
    // at its first byte.
    if (file[pos] == '\r') ++pos;
    if (file[pos] == '\n') ++pos;
    Value length = dict_get(obj.value, N_Length);
    // The length is not looked up through a reference, since only the text of this one object is
    // at hand.
    if (length.type() != PDF_INTEGER) bad("stream without a direct /Length");
    obj.stream_data = file.substr(pos, size_t(length->u.i));
  }
  return obj;
}

} // namespace coretest
