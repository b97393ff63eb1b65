/*
 * Reads PDF objects at known offsets from an in-memory copy of a file and answers the library's
 * requests to load references. Constructing a scanner installs its static callback, which reaches
 * the scanner through a file-wide pointer and asks it for the object by number. The object comes
 * from the cache, or is parsed by the small recursive parser here or by the library's own, and is
 * then cached. Offsets must therefore be set before an object is asked for; one without an offset
 * reads as null.
 */
#include "object_scan.h"

#include "core/document.h"
#include "core/filter.h"
#include "core/opstack.h"
#include "core/parser.h"

#include <cstdlib>
#include <sstream>
#include <vector>

using namespace varnel;

namespace coretest {

namespace {

// The loader callback gets no context argument, so it finds its scanner here. The constructor
// overwrites the pointer, so only one scanner should be alive at a time.
ObjectScanner* active = nullptr;

// PDF white space counts NUL and leaves out vertical tab, which is where std::isspace differs.
bool is_white(char c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
bool is_delim(char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}' || c == '/' || c == '%';
}

// A recursive reader whose nested calls share one cursor, pos. It holds the text by reference, so
// the text must outlive it; doc is only stamped into the references it makes.
struct Parser {
  const std::string& s;
  size_t pos;
  PDFDOC* doc;

  // A comment is skipped up to its line end, which the white-space branch then takes.
  void skip() {
    while (pos < s.size()) {
      if (is_white(s[pos])) {
        ++pos;
      } else if (s[pos] == '%') {
        while (pos < s.size() && s[pos] != '\n' && s[pos] != '\r')
          ++pos;
      } else {
        break;
      }
    }
  }
  std::string word() {
    size_t start = pos;
    while (pos < s.size() && !is_white(s[pos]) && !is_delim(s[pos]))
      ++pos;
    return s.substr(start, pos - start);
  }
  // Accepts "12", "+5" and "-3"; an empty word, a lone sign and "1.5" are not integers.
  static bool is_int(const std::string& w) {
    if (w.empty()) return false;
    size_t i = (w[0] == '+' || w[0] == '-') ? 1 : 0;
    if (i == w.size()) return false;
    for (; i < w.size(); ++i)
      if (w[i] < '0' || w[i] > '9') return false;
    return true;
  }

  // Returns null at the end of the text and for stray delimiters and unknown keywords. Otherwise
  // each call moves pos forward, which is what ends the loops over dictionaries and arrays.
  Value value() {
    skip();
    Value v;
    if (pos >= s.size()) return v;
    char c = s[pos];
    // Has to come before the test for a single '<', which starts a hex string.
    if (c == '<' && pos + 1 < s.size() && s[pos + 1] == '<') {
      pos += 2;
      std::vector<std::pair<std::string, Value>> items;
      for (;;) {
        skip();
        if (pos >= s.size()) break;
        if (s[pos] == '>') {
          pos += 2;
          break;
        }
        Value key = value();
        Value val = value();
        // The text is copied because the name record may be freed with key at the end of this
        // pass. A pair whose key is not a name is dropped whole: "<< 5 /A /B 1 >>" keeps only /B.
        if (key.type() == PDF_NAME) items.emplace_back(key->u.name->text, std::move(val));
      }
      new_dict_value(v, int32_t(items.size() + 1));
      for (auto& [k, val] : items)
        dict_put(v, intern_name(k.c_str()), val);
      return v;
    }
    if (c == '[') {
      ++pos;
      std::vector<Value> items;
      for (;;) {
        skip();
        if (pos >= s.size()) break;
        if (s[pos] == ']') {
          ++pos;
          break;
        }
        items.push_back(value());
      }
      new_array_value(v, int32_t(items.size()));
      for (size_t i = 0; i < items.size(); ++i)
        array_put(v, int64_t(i), items[i]);
      return v;
    }
    if (c == '(') {
      ++pos;
      std::string out;
      int depth = 1;
      while (pos < s.size()) {
        char d = s[pos++];
        if (d == '\\' && pos < s.size()) {
          char e = s[pos++];
          // Pairs of escape letter and resulting byte; stepping by two compares the letters only.
          const char* map = "n\nr\rt\tb\bf\f";
          const char* m = nullptr;
          for (const char* p = map; *p; p += 2)
            if (*p == e) m = p;
          if (m) {
            out += m[1];
          } else if (e >= '0' && e <= '7') {
            // Up to three octal digits: "\101" goes 1, 8, 65 and gives 'A'. The cast below keeps
            // the low eight bits of values above 255.
            int x = e - '0';
            for (int k = 0; k < 2 && pos < s.size() && s[pos] >= '0' && s[pos] <= '7'; ++k)
              x = x * 8 + (s[pos++] - '0');
            out += char(x);
          } else if (e == '\r') {
            if (pos < s.size() && s[pos] == '\n') ++pos;
          } else if (e != '\n') {
            out += e;
          }
          continue;
        }
        // Balanced parentheses belong to the string, so "(a(b)c)" gives "a(b)c". Escaped ones
        // never get here and leave depth alone.
        if (d == '(') ++depth;
        if (d == ')' && --depth == 0) break;
        out += d;
      }
      new_string_value(v, out.data(), int32_t(out.size()));
      return v;
    }
    if (c == '<') {
      size_t end = s.find('>', pos);
      std::string hex = s.substr(pos + 1, end - pos - 1);
      pos = end == std::string::npos ? s.size() : end + 1;
      std::string out;
      // Holds the first digit of a pair, or -1 when none is waiting. A digit left over at the end
      // is padded with 0: <901FA> gives 90 1F A0.
      int acc = -1;
      for (char h : hex) {
        int d = h >= '0' && h <= '9'   ? h - '0'
                : h >= 'a' && h <= 'f' ? h - 'a' + 10
                : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                       : -1;
        if (d < 0) continue;
        if (acc < 0) {
          acc = d;
        } else {
          out += char(acc * 16 + d);
          acc = -1;
        }
      }
      if (acc >= 0) out += char(acc * 16);
      new_string_value(v, out.data(), int32_t(out.size()));
      return v;
    }
    if (c == '/') {
      ++pos;
      std::string raw = word(), name;
      for (size_t i = 0; i < raw.size(); ++i) {
        // "A#20B" becomes "A B"; a '#' with fewer than two characters after it stays as it is.
        if (raw[i] == '#' && i + 2 < raw.size()) {
          name += char(std::strtol(raw.substr(i + 1, 2).c_str(), nullptr, 16));
          i += 2;
        } else {
          name += raw[i];
        }
      }
      set_name_value(v, intern_name(name.c_str()));
      return v;
    }
    if (c == ']' || c == '>' || c == ')' || c == '{' || c == '}') { // stray delimiter
      ++pos;
      return v;
    }
    std::string w = word();
    if (w == "true" || w == "false") return Value::adopt(bool_value(w == "true"));
    if (is_int(w)) {
      // Maybe "num gen R".
      size_t save = pos;
      skip();
      std::string w2 = word();
      if (is_int(w2)) {
        skip();
        std::string w3 = word();
        if (w3 == "R")
          return Value::adopt(
              ref_value(int32_t(std::atol(w.c_str())), int32_t(std::atol(w2.c_str())), doc));
      }
      // In "1 2 3" the look-ahead has read past 2 and 3 without finding R, so it returns to just
      // after 1 and the others are read as values of their own.
      pos = save;
      return Value::adopt(int_value(std::atoll(w.c_str())));
    }
    if (!w.empty() && (w[0] == '.' || w[0] == '-' || w[0] == '+' || (w[0] >= '0' && w[0] <= '9')))
      return Value::adopt(real_value(std::atof(w.c_str())));
    if (w.empty()) ++pos; // an unknown delimiter
    return v;             // null and keywords
  }
};

} // namespace

ObjectScanner::ObjectScanner(std::string bytes, PDFDOC* doc) : bytes_(std::move(bytes)), doc_(doc) {
  active = this;
  previous_ = set_object_loader(&ObjectScanner::load);
}

// Cached values are released while the loader is still installed; then the loader found at
// construction is put back.
ObjectScanner::~ObjectScanner() {
  cache_.clear();
  set_object_loader(previous_);
  active = nullptr;
}

void ObjectScanner::set_offsets_from_qpdf(const std::string& show_xref) {
  std::istringstream in(show_xref);
  std::string line;
  while (std::getline(in, line)) {
    int num, gen;
    long long off;
    // Lines of another form do not give all three fields and are skipped. "12/0: uncompressed;
    // offset = 3456" sets the offset of object 12; the generation is not kept.
    if (std::sscanf(line.c_str(), "%d/%d: uncompressed; offset = %lld", &num, &gen, &off) == 3)
      offsets_[num] = off;
  }
}

Value ObjectScanner::parse(const std::string& text, PDFDOC* doc) {
  Parser p{text, 0, doc};
  return p.value();
}

Value ObjectScanner::object(int32_t num) {
  auto hit = cache_.find(num);
  if (hit != cache_.end()) return hit->second;
  auto it = offsets_.find(num);
  // This null is not cached, so an offset set later still takes effect.
  if (it == offsets_.end()) return Value();
  Parser p{bytes_, size_t(it->second), doc_};
  p.skip();
  int32_t gen = 0;
  std::string n = p.word();
  p.skip();
  std::string g = p.word();
  p.skip();
  std::string kw = p.word();
  if (kw != "obj") return Value();
  gen = int32_t(std::atol(g.c_str()));
  if (use_parser_ && doc_ && doc_->pdffile) {
    OpstackGuard guard;
    int32_t depth = opp;
    Value v;
    try {
      // p.pos stands just after "obj", where the body begins.
      doc_->pdffile->seek(int64_t(p.pos));
      parse_object_body(*doc_, num, gen);
      if (opp > depth) opstack_pop_into(v.get());
    } catch (const VarnelError&) {
      v = Value();
    }
    // Removes whatever a failed or partial parse left, so the stack is as deep as on entry.
    opstack_pop_to(depth);
    cache_[num] = v;
    return v;
  }
  Value v = p.value();
  if (v.type() == PDF_DICT) {
    size_t save = p.pos;
    p.skip();
    if (p.word() == "stream") {
      size_t data = p.pos;
      // The data begins after one line end, be it CR LF, LF or CR, so that bytes of the data
      // itself are not skipped.
      if (data < bytes_.size() && bytes_[data] == '\r') ++data;
      if (data < bytes_.size() && bytes_[data] == '\n') ++data;
      auto* rec = new STREAMREC();
      rec->source = doc_ ? doc_->pdffile : nullptr;
      rec->data_offset = int64_t(data);
      rec->objnum = num;
      rec->gen = gen;
      rec->doc = doc_;
      v->u.dict->stream = rec;
    } else {
      p.pos = save;
    }
  }
  cache_[num] = v;
  return v;
}

void ObjectScanner::load(const PDFVALUE& ref, PDFVALUE& out) {
  // Without a live scanner, or for a reference into another document, out is left untouched.
  if (!active || ref.u.ref.doc != active->doc_) return;
  Value v = active->object(ref.u.ref.num);
  copy_value(out, v);
}

} // namespace coretest
