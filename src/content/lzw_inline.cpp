#include "content/lzw_inline.h"

#include <cstring>
#include <string>
#include <vector>

#include "content/inline_image.h"
#include "core/char_class.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/lexer.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/opstack.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/value_access.h"
#include "core/value_text.h"

namespace varnel {

namespace {

// One key and value pair of an inline image's dictionary as the content has it.
struct PAIRTEXT {
  int64_t start, end;               // the pair's bytes, from the end of the previous pair
  int32_t key_id;                   // the key as written (abbreviated or not)
  std::vector<std::string> filters; // for a filter entry: the names as written
};

bool is_lzw(const PDFVALUE& v) {
  const int32_t id = v.type == PDF_NAME ? name_id(v) : -1;
  return id == N_LZW || id == N_LZWDecode;
}

// Filters with a general decoder: the chain can decode through them.
bool is_general_filter(const PDFVALUE& v) {
  switch (v.type == PDF_NAME ? name_id(v) : -1) {
  case N_AHx:
  case N_ASCIIHexDecode:
  case N_A85:
  case N_ASCII85Decode:
  case N_LZW:
  case N_LZWDecode:
  case N_Fl:
  case N_FlateDecode:
  case N_RL:
  case N_RunLengthDecode:
    return true;
  default:
    return false;
  }
}

// The filters of a /Filter value, in order.
std::vector<Value> filter_list(const PDFVALUE& filter_in) {
  std::vector<Value> list;
  Value filter(filter_in);
  resolve_ref(filter);
  if (filter.type() == PDF_ARRAY) {
    const int32_t n = value_length(filter);
    for (int32_t i = 0; i < n; ++i) {
      Value e = array_get(filter, i);
      resolve_ref(e);
      list.push_back(e);
    }
  } else if (filter.type() != PDF_NULL) {
    list.push_back(filter);
  }
  return list;
}

// How many leading filters are decoded so that no LZW stage is left: the stages up to the
// last LZW, when all of them have decoders; 0 when the image cannot lose its LZW stage.
int32_t stages_to_decode(const std::vector<Value>& filters) {
  int32_t last_lzw = -1;
  for (size_t i = 0; i < filters.size(); ++i)
    if (is_lzw(filters[i])) last_lzw = int32_t(i);
  if (last_lzw < 0) return 0;
  for (int32_t i = 0; i <= last_lzw; ++i)
    if (!is_general_filter(filters[size_t(i)])) return 0;
  return last_lzw + 1;
}

// The texts of a filter entry's names as the content has them, before any expansion.
std::vector<std::string> names_of(const PDFVALUE& filter) {
  std::vector<std::string> names;
  for (const Value& v : filter_list(filter))
    names.push_back(v.type() == PDF_NAME ? name_record_text(v->u.name) : "NotAName");
  return names;
}

class Rewriter {
public:
  Rewriter(PDFDOC& doc, const uint8_t* data, size_t size)
      : doc_(doc), data_(data), m_(const_cast<uint8_t*>(data), size) {}

  PDFOSTREAM* run() {
    doc_.lexer_input = &m_;
    while (true) {
      doc_.lexer_input = &m_;
      if (next_token(doc_) != 1) {
        int c = m_.getc();
        if (c < 0) break;
        m_.unget(c);
        continue;
      }
      doc_.lexer_input = &m_;
      if (doc_.token.type == PDF_KEYWORD && opp > 0) {
        const int32_t id = name_id(doc_.token);
        opstack_pop(1);
        if (id == N_ID) {
          inline_image();
        } else {
          opstack_pop(opp);
          if (id == N_BI) {
            copy_to(m_.tell());
            opstack_push(mark_value(false));
            in_dict_ = true;
            pairs_.clear();
          }
        }
      } else if (in_dict_) {
        if (debug_bit(4)) debug_print("opp: %d, token: %s\n", opp, value_to_text(doc_.token));
        if (opp >= 3 && (opp & 1) && opstack.ptr[0].type == PDF_MARK && top_mark() == 0) {
          PAIRTEXT p;
          p.start = pairs_.empty() ? pos_ : pairs_.back().end;
          p.end = m_.tell();
          p.key_id = name_id(opstack_operand(2));
          if (p.key_id == N_F || p.key_id == N_Filter) p.filters = names_of(opstack_operand(1));
          pairs_.push_back(std::move(p));
        }
      }
    }
    opstack_pop(opp);
    copy_to(int64_t(m_.length()));
    PDFOSTREAM* out = o_;
    o_ = nullptr;
    return out;
  }

  ~Rewriter() { delete o_; }

private:
  // Position of the topmost mark, or -1.
  int32_t top_mark() const {
    for (int32_t i = opp - 1; i >= 0; --i)
      if (opstack.ptr[i].type == PDF_MARK) return i;
    return -1;
  }

  void copy_to(int64_t end) {
    if (end > pos_) o_->write(data_ + pos_, unsigned(end - pos_));
    if (end > pos_) pos_ = end;
  }

  // A space unless the output ends with one.
  // next: offset of the text copied after it (-1 none).
  void space_before(int64_t next) {
    if (o_->size() == 0 || is_pdf_space(o_->data()[o_->size() - 1])) return;
    // Text still to be copied that starts with white space separates well enough.
    if (next >= 0 && next < int64_t(m_.length()) && is_pdf_space(data_[next])) return;
    o_->write(" ", 1);
  }

  // Keys the rules removed from this image's dictionary while the stream ran.
  bool removed_by_rules(int32_t image, int32_t key_as_written) const {
    const int32_t key = inline_image_full_key(key_as_written);
    for (const auto& [index, removed] : doc_.inline_edits.removed)
      if (index == image && removed == key) return true;
    return false;
  }

  void inline_image() {
    const int64_t id_end = m_.tell();
    const int32_t image = images_++;
    bool edited = false;
    for (const PAIRTEXT& p : pairs_)
      edited = edited || removed_by_rules(image, p.key_id);
    doc_.lzw_inline_images = 0;
    expand_inline_image_keys(doc_);
    Value dict;
    if (opp > 0) opstack_pop_into(dict.get());
    Value filter = dict_get(dict, N_Filter);
    std::vector<Value> filters = filter_list(filter);
    int32_t stages = doc_.lzw_inline_images != 0 ? stages_to_decode(filters) : 0;
    // Parameters given per filter cannot follow the cut entry: such an image stays as it is.
    Value parms = dict_get(dict, N_DecodeParms);
    resolve_ref(parms);
    const bool rest = stages < int32_t(filters.size());
    if (stages > 0 && rest && parms.type() == PDF_ARRAY) stages = 0;

    PDFOSTREAM decoded;
    if (stages > 0) {
      // The data through the stages that go: M then stands after what they consumed.
      FILTER* top = open_inline_chain(&m_, dict, stages);
      try {
        decoded.copy_from(top, 0x7fffffff);
      } catch (...) {
        release_inline_chain(top, &m_);
        throw;
      }
      release_inline_chain(top, &m_);
    }
    if (stages > 0 || edited) {
      // The pairs as written, but without the keys the rules removed; after decoded stages
      // the filter entry names the stages left, the parameters go when no filter is left and
      // a length counts the new data.
      int64_t from = pos_;
      for (PAIRTEXT& p : pairs_) {
        o_->write(data_ + from, unsigned(p.start - from));
        from = p.end;
        if (removed_by_rules(image, p.key_id)) {
          // Left out: the next pair's text starts with the white space before its key.
        } else if (stages == 0) {
          o_->write(data_ + p.start, unsigned(p.end - p.start));
        } else if (p.key_id == N_F || p.key_id == N_Filter) {
          write_filter_entry(p.filters, stages);
        } else if (p.key_id == N_DP || p.key_id == N_DecodeParms) {
          if (rest) o_->write(data_ + p.start, unsigned(p.end - p.start));
        } else if (p.key_id == N_L || p.key_id == N_Length) {
          space_before(-1);
          o_->printf("/L %lld", static_cast<long long>(decoded.size()));
        } else {
          o_->write(data_ + p.start, unsigned(p.end - p.start));
        }
      }
      pos_ = from;
    }
    pairs_.clear();
    space_before(pos_);
    copy_to(id_end);

    if (stages > 0) {
      if (decoded.size() > 0) o_->write(decoded.data(), unsigned(decoded.size()));
      pos_ = m_.tell();
    } else if (filter.type() == PDF_NULL) {
      const int64_t n = inline_image_length(doc_, dict);
      const int64_t left = int64_t(m_.length()) - pos_;
      copy_to(pos_ + (n < 0 ? 0 : n > left ? left : n));
      m_.seek(pos_);
    } else {
      // Data kept as it is goes out with the next stretch of text; it is only skipped here,
      // exactly, so that no EI inside it is taken for its end.
      FILTER* top = open_inline_chain(&m_, dict);
      if (top != &m_) {
        try {
          skip_bytes(top, -1);
        } catch (...) {
          release_inline_chain(top, &m_);
          throw;
        }
        release_inline_chain(top, &m_);
      } else {
        Value length = dict_get(dict, N_Length);
        resolve_ref(length);
        if (length.type() == PDF_INTEGER && length->u.i > 0) skip_bytes(&m_, length->u.i);
      }
    }
    find_inline_image_end(&m_);
    opstack_pop(opp);
    in_dict_ = false;
  }

  // The filter entry naming what is left after the decoded stages ("/F" always).
  void write_filter_entry(const std::vector<std::string>& names, int32_t stages) {
    const size_t k = names.size() > size_t(stages) ? names.size() - size_t(stages) : 0;
    if (k == 0) return;
    space_before(-1);
    o_->printf(k == 1 ? "/F " : "/F[");
    for (size_t i = size_t(stages); i < names.size(); ++i)
      o_->printf(i + 1 < names.size() ? "/%s " : "/%s", names[i].c_str());
    if (k > 1) o_->write("]", 1);
  }

  PDFDOC& doc_;
  const uint8_t* data_;
  MEMSTREAM m_;
  PDFOSTREAM* o_ = new PDFOSTREAM();
  int64_t pos_ = 0;
  int32_t images_ = 0; // inline images met, in the order the interpreter met them
  bool in_dict_ = false;
  std::vector<PAIRTEXT> pairs_;
};

} // namespace

void rewrite_lzw_inline_images(PDFDOC& doc, PDFVALUE& stream_in) {
  Value stream = Value::adopt(stream_in);
  stream_in = PDFVALUE{};
  PDFOSTREAM all;
  {
    Value copy(stream);
    FilterPtr<> d(open_stream(copy, 1));
    all.copy_from(d.get(), 0x7fffffff);
  }
  // The rewrite tokenises from an empty stack; operands the stream left for the next stream
  // of the page wait aside and come back afterwards.
  std::vector<Value> waiting;
  for (int32_t i = 0; i < opp; ++i)
    waiting.emplace_back(opstack.ptr[i]);
  opstack_pop(opp);
  auto put_back = [&] {
    opstack_pop(opp);
    for (const Value& v : waiting)
      opstack_push(v);
  };
  PDFOSTREAM* out;
  {
    LexerInputScope input_scope(doc);
    try {
      Rewriter r(doc, all.data(), all.size());
      out = r.run();
    } catch (...) {
      put_back();
      throw;
    }
    put_back();
  }
  flate_compress_stream(stream, out, 0);
}

} // namespace varnel
