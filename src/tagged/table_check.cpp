#include "tagged/table_check.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/check_msg.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/limits.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "pdfa/fix_gate.h"
#include "tagged/element_rules.h"

namespace varnel {

namespace {

int32_t type_of(const PDFVALUE& element) {
  Value s = dict_get(element, N_S);
  resolve_ref(s);
  return s.type() == PDF_NAME ? name_id(s) : -1;
}

// Kid i of the element's /K (an array, or one dictionary), references followed.
Value kid_at(const PDFVALUE& kids, int32_t i) {
  Value kid;
  if (kids.type == PDF_ARRAY) {
    Value array(kids);
    kid = array_get(array, i);
  } else {
    kid = Value(kids);
  }
  resolve_ref(kid);
  return kid;
}

Value kids_of(const PDFVALUE& element) {
  Value kids = dict_get(element, N_K);
  resolve_ref(kids);
  return kids;
}

// A cell's Table attribute.
Value table_attribute(PDFDOC& doc, const PDFVALUE& cell, BUILTIN_NAME key) {
  Value v = find_struct_attribute(doc, cell, N_Table, key);
  resolve_ref(v);
  return v;
}

// The cell's Headers when it is a non-empty array, else null.
Value cell_headers(PDFDOC& doc, const PDFVALUE& cell) {
  Value headers = table_attribute(doc, cell, N_Headers);
  if (headers.type() != PDF_ARRAY || value_length(headers) == 0) return Value();
  return headers;
}

// A span attribute: an integer (a real rounded), 1 for anything else and for values below 1,
// cut to the limit.
int64_t span_of(PDFDOC& doc, const PDFVALUE& cell, BUILTIN_NAME key, int64_t limit) {
  int32_t span = 1;
  if (!value_as_int(table_attribute(doc, cell, key), span) || span < 1) span = 1;
  return std::min<int64_t>(span, std::max<int64_t>(limit, 1));
}

// Whether an MCID, a marked-content reference or an object reference stands below an
// element. The answer for each array and dictionary is kept, so that subtrees shared by many
// cells are looked at once per table; a container met again on its own path (a loop) counts
// as holding nothing there.
class ContentFinder {
public:
  bool holds_content(const PDFVALUE& element) {
    stack_.clear();
    if (visit(kids_of(element))) return true;
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      if (f.next >= f.count) {
        known_[f.key] = kNone;
        stack_.pop_back();
        continue;
      }
      // A dictionary's one kid is its /K; an array's kids are its elements.
      Value kid = f.is_array ? array_get(f.container, f.next) : kids_of(f.container);
      ++f.next;
      if (visit(std::move(kid))) {
        for (const Frame& open : stack_)
          known_[open.key] = kContent;
        stack_.clear();
        return true;
      }
    }
    return false;
  }

private:
  static constexpr int8_t kOpen = -1, kNone = 0, kContent = 1;
  struct Frame {
    Value container;
    const void* key;
    bool is_array;
    int32_t next, count;
  };

  // True when the value is content, or a container known to hold some; a container not looked
  // at yet gets a frame.
  bool visit(Value v) {
    resolve_ref(v);
    if (v.type() == PDF_INTEGER) return true;
    const bool is_array = v.type() == PDF_ARRAY;
    if (!is_array && v.type() != PDF_DICT) return false;
    const void* key = is_array ? static_cast<const void*>(v->u.array) : v->u.dict;
    auto [it, fresh] = known_.try_emplace(key, kOpen);
    if (!fresh) return it->second == kContent;
    if (!is_array) {
      Value type = dict_get(v, N_Type);
      resolve_ref(type);
      const int32_t id = type.type() == PDF_NAME ? name_id(type) : -1;
      Value mcid = dict_get(v, N_MCID);
      if (id == N_MCR || id == N_OBJR || (resolve_ref(mcid) == PDF_INTEGER && type_of(v) < 0)) {
        it->second = kContent;
        return true;
      }
    }
    const int32_t count = is_array ? value_length(v) : 1;
    stack_.push_back({std::move(v), key, is_array, 0, count});
    return false;
  }

  std::unordered_map<const void*, int8_t> known_;
  std::vector<Frame> stack_;
};

// Header marks over rows or grid columns, kept as disjoint runs (first -> last) so that wide
// spans cost neither memory nor time. An index of 2^30 or more throws LIMITCHECK.
class Marks {
public:
  bool marked(int64_t index) const {
    auto it = runs_.upper_bound(index);
    return it != runs_.begin() && std::prev(it)->second >= index;
  }

  // Marks first .. first + count - 1, joining the runs it touches.
  void mark(int64_t first, int64_t count) {
    int64_t last = first + count - 1;
    if (first < 0 || last >= int64_t(limits::kMaxArrayIndex)) throw_limitcheck();
    auto it = runs_.upper_bound(first);
    if (it != runs_.begin() && std::prev(it)->second + 1 >= first) {
      --it;
      first = it->first;
    }
    while (it != runs_.end() && it->first <= last + 1) {
      last = std::max(last, it->second);
      it = runs_.erase(it);
    }
    runs_.emplace(first, last);
  }

private:
  std::map<int64_t, int64_t> runs_;
};

// The grid of one table while it is checked.
class TableGrid {
public:
  TableGrid(PDFDOC& doc, const Value& table) : doc_(doc), table_(table) { walk_table_rows(table); }

  // Pass 0 measures the rows and collects the header cells; pass 1 checks the data cells
  // against every header of the table, wherever it stands.

  void run() {
    for (int32_t pass = 0; pass < 2; ++pass) {
      start_pass();
      for (const Value& row : rows_)
        check_table_row(row, pass);
      if (pass == 0 && irregular_ > 0)
        report_object_msg(doc_, table_, kMsgError, kMsgIrregularTable);
    }
    for (const Value& header : headers_)
      if (header.type() != PDF_NULL && header_rule())
        report_object_msg(doc_, header, kMsgError, kMsgHeaderNotTied);
  }

private:
  // The rows of the table, in /K order through TBody, THead and TFoot; each row group is
  // entered once (ends loops). Counts the cells and notes a TD without Headers.
  void walk_table_rows(const PDFVALUE& table) {
    struct Frame {
      Value kids;
      int32_t next, count;
    };
    std::vector<Frame> stack;
    std::unordered_set<const void*> groups;
    Value top(table);
    groups.insert(top->u.dict);
    stack.push_back({kids_of(top), 0, count_kids(top)});
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next >= f.count) {
        stack.pop_back();
        continue;
      }
      Value kid = kid_at(f.kids, f.next++);
      if (kid.type() != PDF_DICT) continue;
      const int32_t type = type_of(kid);
      if (type == N_TR) {
        add_row(kid);
      } else if ((type == N_TBody || type == N_THead || type == N_TFoot) &&
                 groups.insert(kid->u.dict).second) {
        Value kids = kids_of(kid);
        const int32_t n = count_kids(kid);
        stack.push_back({std::move(kids), 0, n});
      }
    }
  }

  // Calls f (cell, type) for each TH and TD kid of the row, in order; other kids are passed
  // over.
  template <typename F> static void for_each_cell(const Value& row, F f) {
    Value kids = kids_of(row);
    const int32_t n = count_kids(row);
    for (int32_t i = 0; i < n; ++i) {
      Value cell = kid_at(kids, i);
      if (cell.type() != PDF_DICT) continue;
      const int32_t type = type_of(cell);
      if (type == N_TD || type == N_TH) f(cell, type);
    }
  }

  void add_row(const Value& row) {
    for_each_cell(row, [this](const Value& cell, int32_t type) {
      ++cells_;
      if (type == N_TD && cell_headers(doc_, cell).type() == PDF_NULL) untied_data_ = true;
    });
    rows_.push_back(row);
  }

  // 455 is reported except under PDF/UA-2, and under PDF/UA-1 only when some data cell is not
  // tied to its headers by Headers: the standard asks for Scope only there.
  bool header_rule() const {
    if (doc_.targets.pdfua2) return false;
    return !doc_.targets.pdfua1 || untied_data_;
  }

  void start_pass() {
    current_ = 0;
    carry_ = 0;
    row0_width_ = 0;
    starts_.assign(rows_.size() + 1, 0);
  }

  // Width the current row holds so far: spans from rows above and its own cells.
  int64_t width() const { return carry_ + own_; }

  void check_table_row(const Value& row, int32_t pass) {
    const int64_t rows = int64_t(rows_.size());
    carry_ += starts_[size_t(current_)];
    own_ = 0;
    for_each_cell(row, [&](const Value& cell, int32_t type) {
      Value headers = cell_headers(doc_, cell);
      if (pass == 1 && headers.type() == PDF_ARRAY) name_headers(headers);
      const int64_t rs = span_of(doc_, cell, N_RowSpan, rows - current_);
      const int64_t cs = span_of(doc_, cell, N_ColSpan, cells_);
      if (type == N_TH) {
        Value scope = table_attribute(doc_, cell, N_Scope);
        const int32_t s = scope.type() == PDF_NAME ? name_id(scope) : -1;
        if (s == N_Row || s == N_Both) row_headers_.mark(current_, rs);
        if (s == N_Column || s == N_Both) column_headers_.mark(width(), cs);
        if (s != N_Row && s != N_Column && s != N_Both) {
          if (dict_get(cell, N_ID).type() != PDF_NULL) {
            if (pass == 0) add_header(cell);
          } else if (header_rule()) {
            report_object_msg(doc_, cell, kMsgError, kMsgHeaderNotTied);
          }
        }
      } else if (pass == 1 && headers.type() == PDF_NULL && !row_headers_.marked(current_) &&
                 !column_headers_.marked(width()) && content_.holds_content(cell)) {
        report_object_msg(doc_, cell, kMsgError, kMsgCellWithoutHeader);
      }
      own_ += cs;
      if (rs > 1) {
        starts_[size_t(current_ + 1)] += cs;
        starts_[size_t(current_ + rs)] -= cs;
      }
    });
    if (current_ == 0) row0_width_ = width();
    if (pass == 0 && width() != row0_width_) {
      report_object_msg(doc_, row, kMsgError, kMsgIrregularRow);
      ++irregular_;
      if (debug_bit(0x8))
        debug_print("Irregular table row %d, length %lld (row0: %lld)\n", int(current_),
                    (long long)width(), (long long)row0_width_);
    }
    ++current_;
  }

  static Value own_id(const Value& cell) {
    Value id = dict_get(cell, N_ID);
    resolve_ref(id);
    return id;
  }

  // A key under which /IDs equal as values (values_equal) meet: strings by their bytes,
  // numbers by value, anything else by its type and payload.
  static std::string id_key(const Value& id) {
    std::string key(1, char(id.type()));
    auto add = [&key](const void* p, size_t n) { key.append(static_cast<const char*>(p), n); };
    switch (id.type()) {
    case PDF_STRING:
      if (const PDFSTRING* str = id->u.string) add(str->data, size_t(str->length));
      break;
    case PDF_INTEGER:
    case PDF_REAL: {
      // Integers and reals compare numerically with each other.
      key[0] = char(PDF_REAL);
      double d = id.type() == PDF_INTEGER ? double(id->u.i) : id->u.r;
      if (d == 0) d = 0; // one key for -0.0 and 0.0
      add(&d, sizeof d);
      break;
    }
    case PDF_BOOLEAN:
      key += value_bool(id) ? '1' : '0';
      break;
    case PDF_INTEGER2:
      add(&id->u.i, sizeof id->u.i);
      break;
    case PDF_NAME:
    case PDF_KEYWORD:
      add(&id->u.name, sizeof id->u.name);
      break;
    case PDF_ARRAY:
      add(&id->u.array, sizeof id->u.array);
      break;
    case PDF_DICT:
      add(&id->u.dict, sizeof id->u.dict);
      break;
    default:
      break;
    }
    return key;
  }

  void add_header(const Value& cell) {
    headers_.push_back(cell);
    header_ids_.emplace(id_key(own_id(cell)), headers_.size() - 1);
  }

  // Every collected header cell whose /ID one of the IDs names is tied; through the index of
  // the IDs, so that long tables stay linear.
  void name_headers(const Value& ids) {
    const int32_t n = value_length(ids);
    for (int32_t i = 0; i < n; ++i) {
      auto [first, last] = header_ids_.equal_range(id_key(kid_at(ids, i)));
      for (auto it = first; it != last; ++it)
        headers_[it->second] = Value();
      header_ids_.erase(first, last);
    }
  }

  PDFDOC& doc_;
  const Value table_;
  std::vector<Value> rows_;  // the rows in visiting order
  int64_t cells_ = 0;        // TH and TD cells of all rows
  bool untied_data_ = false; // some TD has no Headers
  int32_t irregular_ = 0;    // rows whose width differs from the first row's
  int64_t current_ = 0;      // the row being checked
  int64_t carry_ = 0;        // width of the current row from spans of rows above
  int64_t own_ = 0;          // width of the current row from its own cells
  int64_t row0_width_ = 0;
  std::vector<int64_t> starts_; // width that spans start (+) or stop (-) giving, by row
  ContentFinder content_;       // which cells hold content
  Marks row_headers_;           // rows covered by a header cell of row scope
  Marks column_headers_;        // grid columns covered by one of column scope
  std::vector<Value> headers_;  // header cells with /ID and no scope, null once named
  std::unordered_multimap<std::string, size_t> header_ids_; // /ID keys into headers_
};

} // namespace

int32_t count_kids(const PDFVALUE& element) {
  Value kids = kids_of(element);
  if (kids.type() == PDF_ARRAY) return value_length(kids);
  return kids.type() == PDF_DICT ? 1 : 0;
}

void check_table(PDFDOC& doc, const PDFVALUE& table_in) {
  Value table(table_in);
  if (resolve_ref(table) != PDF_DICT) return;
  TableGrid(doc, table).run();
}

} // namespace varnel
