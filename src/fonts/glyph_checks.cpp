// The glyph checks of shown text: Tj, TJ, ' and " walk their strings code by code against
// the font (.notdef, embedding, glyphs in the program, widths, CIDSet, CIDToGIDMap, Unicode)
// and fill the font's usage record that the repairs and subsetting read.
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "content/color_ops.h"
#include "content/gstate.h"
#include "content/interpreter.h"
#include "core/check_msg.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/opstack.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "fonts/char_codes.h"
#include "fonts/cidset.h"
#include "fonts/cmap.h"
#include "fonts/font_lists.h"
#include "fonts/font_record.h"
#include "fonts/font_services.h"
#include "fonts/font_usage.h"
#include "pdfa/fix_gate.h"
#include "tagged/tagging.h"

namespace varnel {

namespace {

constexpr int32_t kMsgGlyphMissing = 30;
constexpr int32_t kMsgNotEmbedded = 35;
constexpr int32_t kMsgWidthDiffers = 44;
constexpr int32_t kMsgCIDToGIDMap = 134;
constexpr int32_t kMsgNoUnicode = 146;
constexpr int32_t kMsgCIDTooLarge = 247;
constexpr int32_t kMsgUnicodeNonCharacter = 276;
constexpr int32_t kMsgNotdef = 329;
constexpr int32_t kMsgCIDSetIncomplete = 330;

// One flag per group of checks. A group is on when at least one of the requested targets asks for
// it, so the walk tests a single flag instead of a list of targets.
struct TARGETGROUPS {
  bool notdef, embedding, widths, unicode, unicode_values, private_use;
};

TARGETGROUPS target_groups(const TARGETFLAGS& t) {
  TARGETGROUPS g;
  g.notdef = t.pdfx4_family || t.pdfua1 || t.pdfua2 || t.pdfa2plus;
  g.embedding = t.any_pdfx || t.pdfa || t.pdfua1 || t.pdfua2 || t.pdfe1;
  g.widths = t.pdfa || t.pdfx4_family || t.pdfe1 || t.pdfua1 || t.pdfua2;
  g.unicode = t.tagged || t.unicode;
  g.unicode_values = t.unicode;
  g.private_use = t.pdfua2 || t.pdfa23_level_a;
  return g;
}

// m := a x m for the translation a = [1 0 0 1 tx ty].
void translate(double m[6], double tx, double ty) {
  // The linear part of a is the identity, so only the origin of m moves: by tx along its first row
  // and ty along its second.
  m[4] += tx * m[0] + ty * m[2];
  m[5] += tx * m[1] + ty * m[3];
}

// r := a x b.
void multiply(const double a[6], const double b[6], double r[6]) {
  // The product is built aside because r may be one of the factors: check_text_show passes the CTM
  // as both b and r.
  double out[6] = {a[0] * b[0] + a[1] * b[2],        a[0] * b[1] + a[1] * b[3],
                   a[2] * b[0] + a[3] * b[2],        a[2] * b[1] + a[3] * b[3],
                   a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]};
  for (int i = 0; i < 6; ++i)
    r[i] = out[i];
}

// The value the usage record is kept under: the first descendant of a Type 0 font, else the
// font itself.
Value usage_key(const FONTINFO& fi) {
  if (fi.encoding_cmap || name_id(dict_get(fi.font, N_Subtype)) == N_Type0)
    return first_descendant(fi.font);
  return Value(fi.font);
}

// A Type 0 font whose CID font has the Adobe GB1, CNS1, Japan1 or Korea1 character collection.
bool registry_collection(const PDFVALUE& font) {
  Value info = dict_get(first_descendant(font), N_CIDSystemInfo);
  Value registry = dict_get(info, N_Registry);
  Value ordering = dict_get(info, N_Ordering);
  resolve_ref(registry);
  resolve_ref(ordering);
  // A PDF string carries its length and may hold zero bytes, so the comparison covers exactly that
  // many bytes; "Adobe" with a trailing zero byte does not match.
  auto is = [](const Value& v, const char* text) {
    if (v.type() != PDF_STRING) return false;
    const std::string s(reinterpret_cast<const char*>(v->u.string->data),
                        size_t(v->u.string->length));
    return s == text;
  };
  if (!is(registry, "Adobe")) return false;
  for (const char* o : {"GB1", "CNS1", "Japan1", "Korea1"})
    if (is(ordering, o)) return true;
  return false;
}

// The private-use test of a Unicode value: a unit in U+E000 to U+F7FF, or a high surrogate
// of the planes 15 and 16 (U+DB80 to U+DBFF) in a multi-unit value.
bool private_use(const CMAP& cmap, int32_t v) {
  if (v >= 0xE000 && v <= 0xF7FF) return true;
  // A value above 0xFFFF stands for several UTF-16 units, which only the CMap can spell out.
  // U+F0000, the first character of plane 15, arrives as the units DB80 DC00 and is caught by its
  // high surrogate.
  if (v <= 0xFFFF) return false;
  uint16_t units[kMaxUnicodeUnits];
  const int n = cmap_unicode_units(cmap, v, units);
  for (int i = 0; i < n; ++i)
    if ((units[i] >= 0xE000 && units[i] <= 0xF7FF) || (units[i] >= 0xDB80 && units[i] <= 0xDBFF))
      return true;
  return false;
}

// Walks the strings shown in one font. Each code passes through check_code, which in turn tests
// .notdef, tagging, colour, embedding, widths and Unicode, or goes to content_only alone when that
// mode is on. The object keeps the font name, the target groups and the colour flags between
// strings, so it must not outlive the font record or the document it refers to.
class GlyphWalk {
public:
  GlyphWalk(PDFDOC& doc, FONTINFO& fi) : doc_(doc), fi_(fi), t_(doc.targets) {
    g_ = target_groups(t_);
    name_ = font_entry_text(fi.font, N_BaseFont);
    type3_ = name_id(dict_get(fi.font, N_Subtype)) == N_Type3;
  }

  void walk(PDFSTRING* string) {
    CODECURSOR cursor;
    init_code_cursor(cursor, string, fi_);
    int32_t code;
    // The cursor keeps the code as read from the string in raw, while code is what the font makes
    // of it, a CID for a Type 0 font. Widths and CID sets go by code, the ToUnicode lookup by
    // either one.
    while (next_char_code(cursor, code))
      check_code(cursor, code);
  }

private:
  void at_font(uint32_t flags, int32_t code, const char* text = nullptr) {
    report_object_msg(doc_, fi_.font, flags, code, text);
  }

  // Gives the font's usage record, looking in the font record first, then in the document's table,
  // and creating one when neither has it. The table owns the new record, so fi_.usage is only
  // borrowed. A record made here has no_program set to 1, which tells measure that an unknown
  // width does not mean a missing glyph.
  FONTUSAGE& usage() {
    if (!fi_.usage) {
      Value key = usage_key(fi_);
      fi_.usage = find_fontusage(doc_.fonts, key);
      if (!fi_.usage) {
        FONTUSAGE* fresh = new_font_usage(1);
        register_font_usage(doc_, key, fresh);
        fi_.usage = fresh;
      }
    }
    return *fi_.usage;
  }

  bool selects_notdef(int32_t code, bool too_large) {
    // For a simple font, a negative entry in the code table means the code has no glyph.
    if (!fi_.encoding_cmap) return code >= 0 && code < 256 && fi_.code_table[code] < 0;
    if (too_large) {
      doc_.loc.element_kind = kElementText;
      report_check_msg(doc_, kMsgError, kMsgCIDTooLarge);
    }
    int64_t g = code;
    if (fi_.usage && fi_.usage->cidset_check && !too_large)
      g = codemap_get(&fi_.usage->cidset_check->cid_map, code);
    // One unsigned comparison covers both ends: 0 becomes the largest 64-bit number and 65536
    // becomes 0xFFFF, so both count as .notdef, while 1 to 65535 pass.
    return uint64_t(g - 1) > 0xFFFE;
  }

  void check_code(const CODECURSOR& cursor, int32_t code) {
    doc_.loc.element_kind = kElementText;
    const int32_t tr = doc_.gstate.render_mode;
    if (t_.content_only) return content_only(code, tr);
    const bool too_large = cursor.raw > 0xFFFF && fi_.encoding_cmap;
    bool notdef = false;
    if (g_.notdef) {
      notdef = selects_notdef(code, too_large);
      if (notdef && debug_bit(0x4000))
        debug_print("  CHAR MAPPED TO .notdef: %02X (Page: %d, Tm[4,5]: %g %g, FontName: %s)\n",
                    code, doc_.loc.page + 1, doc_.gstate.text_matrix[4], doc_.gstate.text_matrix[5],
                    name_.c_str());
    }
    // A negative sub_index marks the first glyph of a content element. The tagging check runs
    // there once, and from then on sub_index counts the glyphs, so messages can tell which one
    // they mean.
    if (doc_.loc.sub_index < 0) {
      check_content_tagged(doc_, "TEXT");
      doc_.loc.sub_index = 0;
    }
    if (notdef) report_check_msg(doc_, kMsgError, kMsgNotdef);
    // Even render modes (0, 2, 4, 6) fill the glyph.
    if (tr % 2 == 0) check_paint(doc_.gstate.fill, fill_checked_);
    // Modes 1, 2, 5 and 6 stroke: adding 1 gives 2, 3, 6 and 7, which have bit 1 set. Modes 3 and
    // 7 pass neither test, so they need no colour check.
    if ((tr + 1) & 2) check_paint(doc_.gstate.stroke, stroke_checked_);
    FONTUSAGE& u = usage();
    // Invisible text (mode 3) is measured and marked used all the same; only its embedding,
    // glyph and width messages are spared.
    const bool quiet = tr == 3 && !t_.pdfx1a_or_x3 && !doc_.options.embed_all_fonts;
    // Type 3 fonts are exempt because their glyphs are procedures in the font itself, with no
    // program to embed. Setting program_seen below limits the message and the embedding request to
    // one per usage record.
    if (!quiet && g_.embedding && !u.program_seen && !type3_) {
      at_font(kMsgObjectError, kMsgNotEmbedded, name_.c_str());
      record_font_to_embed(doc_, fi_.font);
      u.program_seen = 1;
    }
    if (!too_large) measure(u, code, quiet);
    check_unicode(u, cursor, code);
    ++doc_.loc.sub_index;
  }

  // The colour of a glyph: checked at the first glyph of the operator and again at the later
  // ones only where the check would do more (the colour cannot change inside the operator).
  void check_paint(COLORSTATE& c, bool& checked) {
    if (checked) return;
    check_paint_color(doc_, c, CSROLE_PAINT);
    checked = paint_check_repeats_nothing(doc_, c);
  }

  // Compares the width the font dictionary gives (wp) with the one kept in the usage record (wu),
  // which comes from the font program or, without one, from the first showing. Either value may be
  // a sentinel rather than a width, so the order of the tests below matters.
  void measure(FONTUSAGE& u, int32_t code, bool quiet) {
    const int32_t wp = glyph_width(fi_, code);
    int32_t wu = codemap_get(&u.widths, code);
    // set_cid_used stands left of the && so that the CID is marked as used even when quiet
    // suppresses the message.
    if (!set_cid_used(u, code) && !quiet) at_font(kMsgFixable, kMsgCIDSetIncomplete);
    if (u.cidtogid_pending && !quiet && t_.any_target) {
      // Cleared before the report, so one usage record leads to one message and one repair. While
      // the text is quiet the flag stays up for a later visible glyph.
      u.cidtogid_pending = 0;
      report_check_msg(doc_, kMsgFixable, kMsgCIDToGIDMap);
      Value first = first_descendant(fi_.font);
      if (first.type() != PDF_NULL) {
        if (resolve_ref(first) != PDF_DICT) throw_typecheck();
        dict_put_name(first, N_CIDToGIDMap, N_Identity);
      }
    }
    const bool trace = debug_bit(0x2);
    if (wu == kNoWidth) {
      if (!u.no_program) {
        // A font program was read but has no width for this code, so the glyph is missing from it.
        // Storing wp, where it is a real width, makes the next showing of the code compare equal
        // instead of being reported again.
        codemap_set(u.widths, code, wp);
        if (trace) debug_print("CHAR: %02X: %d !!! missing glyph\n", code, wp);
        if (g_.embedding && !quiet) {
          at_font(kMsgObjectError, kMsgGlyphMissing);
          if (t_.pdfua2) report_check_msg(doc_, kMsgError, kMsgNotdef);
          record_font_to_embed(doc_, fi_.font);
        }
      } else {
        // Without a program the first showing sets the reference: with wp 500, the code is stored
        // as 500 and later showings differ by 0. A code without a width gets its own sentinel, so
        // it is no longer taken for one not yet shown.
        codemap_set(u.widths, code, wp == kNoWidth ? kShownWithoutWidth : wp);
      }
      return;
    }
    if (wu == kShownWithoutWidth) wu = wp;
    // The sentinels are large, so the difference is taken in 64 bits. A difference of 1 is
    // tolerated as rounding: 500 against 501 passes, 500 against 502 is reported.
    const int64_t d = std::llabs(int64_t(wp) - wu);
    if (trace)
      debug_print("CHAR: %02X: %d %d%s\n", code, wp, wu, d > 1 ? " !!! different width" : "");
    if (d > 1 && g_.widths && !quiet) {
      at_font(kMsgFixable, kMsgWidthDiffers);
      record_widths_to_fix(doc_, fi_.font);
    }
  }

  void check_unicode(FONTUSAGE& u, const CODECURSOR& cursor, int32_t code) {
    const int32_t raw = int32_t(cursor.raw);
    // Some ToUnicode maps are keyed by CID and others by the code in the string; using the wrong
    // key would read the value of another character.
    const int32_t key = fi_.tounicode_by_cid ? code : raw;
    const bool trace = debug_bit(0x200);
    if (!fi_.tounicode) {
      if (!g_.unicode) return;
      if (trace) debug_print("!!! no ToUnicode %02X\n", raw);
      // Under PDF/A-1a the fonts of the Adobe CJK collections need no ToUnicode.
      if (t_.pdfa1a && fi_.encoding_cmap && registry_collection(fi_.font)) return;
      if (!t_.pdfa4) at_font(kMsgError, kMsgNoUnicode);
      return;
    }
    const int32_t v = codemap_get(&fi_.tounicode->codes, key);
    bitset_set(u.unicode_checked, key);
    if (trace && v != raw) debug_print("ToUnicode: %02X -> %04X\n", raw, v);
    // These values count as no Unicode at all: anything below 9, negative values included, the
    // control codes 11 to 31, U+FFFD and U+FFFF. Tab (9), line feed (10) and everything from the
    // space (32) on go further.
    if (v < 9 || (v >= 11 && v <= 31) || v == 0xFFFD || v == 0xFFFF) {
      if (!g_.unicode) return;
      if (trace) {
        debug_print("!!! ToUnicode: %02X -> %04X\n", raw, v);
        if (fi_.encoding_cmap) {
          const int32_t own = codemap_get(&fi_.tounicode->codes, code);
          if (own != v) debug_print("!!! CodeSet: %02X -> %04X\n", code, own);
        }
      }
      // PDF/A-4 asks for no Unicode values, but forbids U+0000 where one is given.
      if (!t_.pdfa4 || v == 0) at_font(kMsgError, kMsgNoUnicode);
      return;
    }
    if (g_.unicode_values && (v == 0xFEFF || v == 0xFFFE)) {
      if (trace) debug_print("!!! ToUnicode: %02X -> %04X\n", raw, v);
      at_font(kMsgError, kMsgUnicodeNonCharacter);
    }
    // A private-use value says nothing about the character's meaning, so the text has to get it
    // from ActualText instead.
    if (g_.private_use && private_use(*fi_.tounicode, v)) check_actual_text(doc_);
  }

  // Replaces all the other checks in content-only mode and reports just glyphs that cannot be
  // drawn. For invisible text (mode 3) a missing width decides; for the other modes it is whether
  // the code is in unicode_checked.
  void content_only(int32_t code, int32_t tr) {
    FONTUSAGE& u = usage();
    if (!u.program_seen && !type3_) {
      doc_.loc.element = -1;
      doc_.loc.element_kind = -1;
      at_font(kMsgObjectError, kMsgNotEmbedded, name_.c_str());
      return;
    }
    if (tr == 3) {
      if (code < 0 || codemap_get(&u.widths, code) != kNoWidth) return;
      debug_print("  MISSING glyph: %02X, Tr: %d (Page: %d, Tm[4,5]: %g %g, FontName: %s)\n", code,
                  tr, doc_.loc.page + 1, doc_.gstate.text_matrix[4], doc_.gstate.text_matrix[5],
                  name_.c_str());
      at_font(kMsgObjectError, kMsgGlyphMissing);
      return;
    }
    if (bitset_test(u.unicode_checked, code) || code == u.space_code) return;
    // One code without a drawn glyph is accepted, since a space draws nothing. If 0x20 comes first
    // it becomes space_code, and a later 0x03 without a glyph is reported.
    if (u.space_code < 0) {
      u.space_code = code;
      debug_print("  SPACE glyph: %02X\n", code);
      return;
    }
    debug_print("  DUMMY glyph: %02X, Tr: %d\n", code, tr);
    at_font(kMsgObjectError, kMsgGlyphMissing);
  }

  PDFDOC& doc_;
  FONTINFO& fi_;
  const TARGETFLAGS& t_;
  TARGETGROUPS g_{};
  std::string name_;
  bool type3_ = false;
  bool fill_checked_ = false, stroke_checked_ = false;
};

// Puts back the CTM and the text matrix that a text-showing operator changes for its glyphs.
class TextStateScope {
public:
  explicit TextStateScope(GSTATE& gs) : gs_(gs) {
    for (int i = 0; i < 6; ++i) {
      ctm_[i] = gs.ctm[i];
      tm_[i] = gs.text_matrix[i];
    }
    det_ = gs.inv_ctm_det;
  }
  ~TextStateScope() {
    for (int i = 0; i < 6; ++i) {
      gs_.ctm[i] = ctm_[i];
      gs_.text_matrix[i] = tm_[i];
    }
    gs_.inv_ctm_det = det_;
  }
  TextStateScope(const TextStateScope&) = delete;
  TextStateScope& operator=(const TextStateScope&) = delete;

private:
  GSTATE& gs_;
  double ctm_[6], tm_[6], det_;
};

} // namespace

void check_glyph(PDFDOC& doc, FONTINFO& fi, PDFSTRING* string) {
  if (!string) return;
  // A new walk for each call, so the colour check starts afresh with every string passed in here.
  GlyphWalk walk(doc, fi);
  walk.walk(string);
}

namespace {

// The walk of one text-showing operator: what it reads of the font (its name, its type, the
// target groups) is read at its first string and kept for the strings after it.
class ShowWalk {
public:
  ShowWalk(PDFDOC& doc, FONTINFO& fi) : doc_(doc), fi_(fi) {}
  void walk(PDFSTRING* string) {
    if (!string) return;
    // Built at the first string, so a TJ array that holds only numbers never reads the font's name
    // or type.
    if (!walk_) walk_.emplace(doc_, fi_);
    walk_->walk(string);
  }

private:
  PDFDOC& doc_;
  FONTINFO& fi_;
  std::optional<GlyphWalk> walk_;
};

} // namespace

void check_text_show(PDFDOC& doc, int32_t op_id) {
  if (opp <= 0) throw_stackunderflow();
  Value text(opstack_operand(1));
  opstack_pop(1);
  GSTATE& gs = doc.gstate;
  if (op_id == N_dquote) {
    // The operands are word spacing, character spacing and string, and they come off the stack in
    // reverse: 3 1 (AB) " sets char_spacing to 1 and word_spacing to 3.
    gs.char_spacing = pop_number();
    gs.word_spacing = pop_number();
  }
  if (op_id == N_quote || op_id == N_dquote) {
    // Both operators first move to the next line: with leading 14 the line origin drops by 14
    // units of text space, and the text matrix restarts from there.
    translate(gs.text_line_matrix, 0, -gs.leading);
    for (int i = 0; i < 6; ++i)
      gs.text_matrix[i] = gs.text_line_matrix[i];
  }
  // The operands are consumed and the line move is done by now, so a missing font skips the glyph
  // checks without upsetting the operators that follow.
  if (resolved_type(gs.font) != PDF_DICT) return;
  if (doc.loc.element_kind != kElementText) next_content_element(doc.loc, kElementText);
  // Opened after the line move, so the move stays in effect while the changes made below are
  // undone on return.
  TextStateScope scope(gs);
  double trm[6];
  multiply(gs.text_space_matrix, gs.text_matrix, trm);
  // The CTM becomes text space matrix x text matrix x CTM, so that during the walk it maps
  // unscaled text units straight to the page.
  multiply(trm, gs.ctm, gs.ctm);
  Value font(gs.font);
  FontRecord record(doc, font);
  FONTINFO& fi = record.get();
  resolve_ref(text);
  ShowWalk walk(doc, fi);
  if (text.type() == PDF_STRING) {
    walk.walk(text->u.string);
    return;
  }
  if (text.type() != PDF_ARRAY) return;
  const double size = gs.text_space_matrix[3];
  const int32_t n = value_length(text);
  for (int32_t i = 0; i < n; ++i) {
    Value e = array_get(text, i);
    const int type = resolve_ref(e);
    if (type == PDF_STRING) {
      walk.walk(e->u.string);
    } else if (type == PDF_INTEGER || type == PDF_REAL) {
      // TJ numbers are thousandths of text space and are subtracted. At size 12 and horizontal
      // scaling 1, -250 gives 0.25: the text matrix moves by 3, but the CTM by 0.25 only, because
      // it already contains size and scaling.
      const double adjust = -value_to_number(e) / 1000;
      if (fi.wmode == 0) {
        translate(gs.text_matrix, adjust * size * gs.horizontal_scaling, 0);
        translate(gs.ctm, adjust, 0);
      } else {
        translate(gs.text_matrix, 0, adjust * size);
        translate(gs.ctm, 0, adjust);
      }
    } else {
      throw_typecheck();
    }
  }
}

} // namespace varnel
