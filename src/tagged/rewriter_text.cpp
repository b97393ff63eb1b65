// Text, paths and shadings in the rewriter while a page is tagged: every string shown goes
// into the mark its fragment asks for (a paragraph's MCID or an artifact), cut into pieces
// where the program names parts of it; paths and shadings become artifacts.
#include <cstdio>
#include <cstring>
#include <string>

#include "content/resources.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/names.h"
#include "core/opstack.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "fonts/char_codes.h"
#include "fonts/font_record.h"
#include "tagged/autotag.h"
#include "tagged/content_rewriter.h"
#include "writer/serialise.h"

namespace varnel {

namespace {

// Characters of a shown string: by the current font's record when it is a font dictionary,
// one byte each otherwise (a font missing from the resources).
class CharReader {
public:
  CharReader(PDFDOC& doc, const PDFVALUE& font) {
    Value f(font);
    if (resolve_ref(f) != PDF_DICT) return;
    Value copy(font);
    load_font_record(fi_, doc, copy.get());
    loaded_ = true;
  }
  ~CharReader() {
    if (loaded_) release_font_record(fi_);
  }
  CharReader(const CharReader&) = delete;
  CharReader& operator=(const CharReader&) = delete;

  void start(PDFSTRING* s) {
    string_ = s;
    position_ = 0;
    if (loaded_) init_code_cursor(cursor_, s, fi_);
  }
  int32_t position() const { return loaded_ ? cursor_.position : position_; }
  // Where the reader stands, to go back there after looking at a character.
  struct Place {
    CODECURSOR cursor;
    int32_t position;
  };
  Place place() const { return {cursor_, position_}; }
  void go_back(const Place& p) {
    cursor_ = p.cursor;
    position_ = p.position;
  }
  // The next code, false at the end of the string.
  bool next(int32_t& code) {
    if (loaded_) {
      const int32_t before = cursor_.position;
      if (!next_char_code(cursor_, code)) return false;
      // A reader that takes no byte would never end.
      if (cursor_.position <= before) cursor_.position = before + 1;
      if (cursor_.position > string_->length) cursor_.position = string_->length;
      return true;
    }
    if (position_ >= string_->length) return false;
    code = uint8_t(string_->data[position_++]);
    return true;
  }

private:
  FONTINFO fi_{};
  bool loaded_ = false;
  CODECURSOR cursor_{};
  PDFSTRING* string_ = nullptr;
  int32_t position_ = 0;
};

void write_mark(CONTENTREWRITER& rw, const char* format, int32_t mcid) {
  char text[64];
  std::snprintf(text, sizeof text, format, mcid);
  write_text(rw, text);
}

// The number of strings a TJ array shows.
int32_t strings_in(const PDFVALUE& array) {
  int32_t n = 0;
  for (int32_t i = 0; i < array.u.array->length; ++i)
    if (array.u.array->elems[i].type == PDF_STRING) ++n;
  return n;
}

void write_number(CONTENTREWRITER& rw, const PDFVALUE& v) {
  write_value(*rw.doc, v, *rw.output, 0);
  rw.last_written_regular = 1;
}

// Takes the bytes of up to `length` characters (all of them when rest) from the string into
// the piece, by the counting rule: a space counts only after a character that is not one, and
// spaces right after the last counted one still come along.
void take_characters(CONTENTREWRITER& rw, CharReader& chars, PDFSTRING* s, int32_t length,
                     bool rest) {
  int32_t counted = 0;
  bool last_space = false;
  for (;;) {
    const int32_t start = chars.position();
    if (start >= s->length) return;
    if (!rest && counted >= length && !last_space) return;
    const CharReader::Place before = chars.place();
    int32_t code = 0;
    if (!chars.next(code)) return;
    const bool space = code == 32;
    if (!rest && counted >= length && !space) {
      // Past the count only spaces come along: this character starts the next piece.
      chars.go_back(before);
      return;
    }
    if (!(space && last_space)) ++counted;
    last_space = space;
    rw.piece.append(reinterpret_cast<const char*>(s->data) + start,
                    size_t(chars.position() - start));
  }
}

} // namespace

void flush_string_piece(CONTENTREWRITER& rw, bool open_array) {
  PDFDOC& doc = *rw.doc;
  FILTER& out = *rw.output;
  if (open_array && !rw.in_array) {
    write_text(rw, "[");
    rw.in_array = true;
  }
  // The first piece of a quote operator is written even when empty: it moves to the next line.
  if (rw.piece.empty() && !(rw.spacing_pending && !rw.in_array)) return;
  if (!rw.in_array && rw.spacing_pending) {
    doc.writer.separator = 0;
    write_number(rw, rw.word_spacing);
    write_text(rw, " ");
    doc.writer.separator = 0;
    write_number(rw, rw.char_spacing);
  }
  write_literal_string(reinterpret_cast<const uint8_t*>(rw.piece.data()), rw.piece.size(), out);
  rw.piece.clear();
  rw.last_written_regular = 0;
  doc.writer.separator = 0;
  if (!rw.in_array) {
    write_text(rw, rw.piece_op.c_str());
    write_text(rw, "\n");
    // Later pieces of a quote operator are plain strings on the line it moved to.
    rw.piece_op = "Tj";
    rw.spacing_pending = false;
  }
}

void split_tj_array(CONTENTREWRITER& rw, BUILTIN_NAME op, const PDFVALUE& shown) {
  TAGSTATE& s = *rw.state;
  PDFDOC& doc = *rw.doc;
  drop_pending(rw);
  rw.piece.clear();
  rw.in_array = false;
  rw.spacing_pending = op == N_dquote;
  rw.piece_op = shown.type == PDF_ARRAY ? "Tj" : builtin_names[op];
  const PDFVALUE* elements = &shown;
  int32_t n = 1;
  if (shown.type == PDF_ARRAY) {
    elements = shown.u.array->elems;
    n = shown.u.array->length;
  }

  // The first string's fragment opens the mark tag_text_show wrote.
  FRAGMENTSPAN first = fragment_span(s, s.text_counter);
  assign_mcid(s, first.first);
  const MCFRAGMENT& start = s.fragments.ptr[first.count > 0 ? first.first : 0];
  int32_t section = start.section, mcid = start.mcid, spid = start.spid;
  CharReader chars(doc, rw.font);

  for (int32_t e = 0; e < n; ++e) {
    const PDFVALUE& element = elements[e];
    if (element.type != PDF_STRING) {
      flush_string_piece(rw, true);
      write_number(rw, element);
      continue;
    }
    PDFSTRING* str = element.u.string;
    const FRAGMENTSPAN span = fragment_span(s, s.text_counter);
    int32_t pieces = span.count, position = span.first;
    if (span.count == 0) {
      pieces = str->length > 0 ? 1 : 0;
      position = 0;
    }
    chars.start(str);
    for (int32_t k = 0; k < pieces; ++k, ++position) {
      MCFRAGMENT& r = s.fragments.ptr[position];
      if (r.section == section) {
        if (position > 0) {
          r.mcid = mcid;
          r.spid = spid;
        }
      } else {
        flush_string_piece(rw, false);
        if (rw.in_array) {
          write_text(rw, "]TJ\n");
          rw.in_array = false;
        }
        assign_mcid(s, position);
        section = r.section;
        mcid = r.mcid;
        spid = r.spid;
        if (position > 0)
          write_mark(rw, "EMC\n/P<</MCID %d>>BDC\n", mcid);
        else
          write_text(rw, "EMC\n/Artifact BMC\n");
      }
      take_characters(rw, chars, str, r.length, k + 1 == pieces);
    }
    ++s.text_counter;
  }
  flush_string_piece(rw, false);
  if (rw.in_array) {
    write_text(rw, "]TJ\n");
    rw.in_array = false;
  }
  rw.spacing_pending = false;
}

void tag_text_show(CONTENTREWRITER& rw, BUILTIN_NAME op) {
  TAGSTATE& s = *rw.state;
  OpstackGuard guard;
  const int32_t depth = opp;
  Value shown;
  if (parse_pending_operands(rw) && opp > depth) shown = Value(opstack_operand(1));
  if (op == N_dquote && opp - depth >= 3) {
    assign_value(rw.word_spacing, opstack_operand(3));
    assign_value(rw.char_spacing, opstack_operand(2));
  } else {
    release_value(rw.word_spacing);
    release_value(rw.char_spacing);
  }
  opstack_pop_to(depth);
  const bool is_string = shown.type() == PDF_STRING;
  const bool is_array = op == N_TJ && shown.type() == PDF_ARRAY;
  const int32_t strings = is_array ? strings_in(shown) : is_string ? 1 : 0;
  if (s.count_only) {
    write_operator(rw);
    s.text_counter += strings;
    return;
  }
  // Nothing shown (an empty array, a wrong operand): an artifact, no string counted.
  if (strings == 0 || (op != N_TJ && !is_string)) {
    write_text(rw, "/Artifact BMC\n");
    write_operator(rw);
    write_text(rw, "EMC\n");
    return;
  }
  const FRAGMENTSPAN span = fragment_span(s, s.text_counter);
  if (span.count == 0) {
    if (debug_bit(0x1000)) debug_print("!!! Text %d is not tagged\n", s.text_counter);
    write_text(rw, "/Artifact BMC\n");
  } else {
    write_mark(rw, "/P<</MCID %d>>BDC\n", s.next_mcid);
  }
  if (op == N_TJ || span.count >= 2) {
    split_tj_array(rw, op, shown);
  } else {
    if (span.count == 1) assign_mcid(s, span.first);
    write_operator(rw);
    ++s.text_counter;
  }
  write_text(rw, "EMC\n");
}

void set_rewriter_font(CONTENTREWRITER& rw) {
  if (rw.lex.name_length >= 0) {
    OpstackGuard guard;
    const int32_t depth = opp;
    opstack_push_name(intern_name(rw.lex.name));
    lookup_resource(*rw.doc, N_Font);
    opstack_pop_into(rw.font);
    opstack_pop_to(depth);
  }
  write_operator(rw);
}

bool mark_path_operator(CONTENTREWRITER& rw) {
  if (rw.state->count_only) return false;
  const char* k = rw.lex.keyword;
  auto is = [k](const char* const* list) {
    for (; *list; ++list)
      if (!std::strcmp(k, *list)) return true;
    return false;
  };
  static const char* const kStart[] = {"m", "re", nullptr};
  static const char* const kPaint[] = {"S",  "s", "f",  "F", "f*",   "B",
                                       "B*", "b", "b*", "n", nullptr};
  // Operators with marks of their own: a path left open before them ends its mark there.
  static const char* const kMarked[] = {"BT", "BDC", "BMC", "EMC", "Do", "BI",
                                        "ID", "Tj",  "TJ",  "'",   "\"", nullptr};
  if (!std::strcmp(k, "sh")) {
    end_path_mark(rw);
    write_text(rw, "/Artifact BMC\n");
    write_operator(rw);
    write_text(rw, "EMC\n");
    return true;
  }
  if (is(kStart)) {
    if (!rw.in_path) write_text(rw, "/Artifact BMC\n");
    rw.in_path = true;
    write_operator(rw);
    return true;
  }
  if (is(kPaint)) {
    // A painting operator whose path lost its mark (content that paints across a text
    // object, say) gets one of its own.
    if (!rw.in_path) write_text(rw, "/Artifact BMC\n");
    write_operator(rw);
    write_text(rw, "EMC\n");
    rw.in_path = false;
    return true;
  }
  // Path construction and the state operators that content puts inside a path stay inside
  // its mark.
  if (is(kMarked)) end_path_mark(rw);
  return false;
}

void end_path_mark(CONTENTREWRITER& rw) {
  if (!rw.in_path) return;
  rw.in_path = false;
  // Pending operands stay pending: the mark closes before them.
  write_text(rw, "EMC\n");
}

} // namespace varnel
