/*
 * Brings the Info dictionary and the XMP packet into agreement. sync_info_to_xmp decides from
 * ModDate and xmp:MetadataDate whether Info overrides the packet or merely fills its gaps, then
 * runs info_to_xmp followed by xmp_to_info, so the packet's values have the last word. Standard
 * keys map to fixed dc, xmp and pdf properties; other keys become pdfx properties, whose names are
 * escaped on the way out and unescaped on the way back. Texts are interned in the XMP object's
 * pool, which lets several comparisons here work on addresses instead of characters.
 */
#include "xmp/info_sync.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/builtin_names.h"
#include "core/c_locale.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/resolve.h"
#include "core/utf8.h"
#include "xmp/dates.h"
#include "xmp/metadata_streams.h"
#include "xmp/pdf_text.h"
#include "xmp/triple_store.h"
#include "xmp/xml_chars.h"
#include "xmp/xmpdoc.h"

namespace varnel {

// Callers recognise this marker by its address, so an Info entry whose real text is "*invalid*" is
// still treated as text.
const char kInfoNotText[] = "*invalid*";

namespace {

// U+2182 lies in XML's range of name start characters (U+2070 to U+218F), so an escape may also
// stand at the start of a name.
constexpr uint32_t kEscapeMark = 0x2182; // ↂ

// The pooled built-in key of an Info dictionary.
PDFNAME* key_name(BUILTIN_NAME id) { return builtin_name(id); }

void append_utf8(std::string& out, uint32_t c) {
  unsigned char bytes[4];
  out.append(reinterpret_cast<const char*>(bytes), size_t(utf8_encode(c, bytes)));
}

// Writes one UTF-16 code unit as the mark and four upper-case hex digits; a space becomes the mark
// followed by 0020. The mask keeps the number to four digits, which fit the buffer with their NUL.
void append_escape(std::string& out, uint32_t unit) {
  char digits[8];
  c_snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(unit & 0xFFFF));
  append_utf8(out, kEscapeMark);
  out += digits;
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hexadecimal digits after an escape mark at p (which it passes), -1 when malformed.
int32_t read_escape(const unsigned char*& p) {
  int32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    // The terminating NUL is no hex digit, so a name cut off inside an escape ends the loop here
    // without reading past its end. On failure p has not moved.
    const int h = hex_value(p[i]);
    if (h < 0) return -1;
    debug_print("*s: %X\n", static_cast<unsigned>(p[i]));
    v = v * 16 + h;
  }
  p += 4;
  return v;
}

// The text of one value: a literal itself, a node's rdf:value.
const char* value_text(XMPDOC& xmp, const XMPTRIPLE* t) {
  if (!t) return nullptr;
  if (!xmp_is_node(xmp, *t)) return t->object;
  const XMPTRIPLE* v = xmp_find(xmp, t->object, xmp.names.rdf_value);
  // Follows one level only: an rdf:value that is itself a node counts as no text.
  return v && !xmp_is_node(xmp, *v) ? v->object : nullptr;
}

// The array type of a node value (rdf:Alt, rdf:Bag, rdf:Seq or another type), null for none.
const char* array_type(XMPDOC& xmp, const XMPTRIPLE& t) {
  if (!xmp_is_node(xmp, t)) return nullptr;
  const XMPTRIPLE* type = xmp_find(xmp, t.object, xmp.names.rdf_type);
  return type ? type->object : nullptr;
}

// The item of an array that the Info dictionary shows: the "x-default" item of a Lang Alt,
// else its first item.
XMPTRIPLE* shown_item(XMPDOC& xmp, const XMPTRIPLE& t) {
  XMPTRIPLE* first = xmp_find(xmp, t.object, xmp_item_predicate(xmp, 1));
  // Items are looked up by ascending number, so the search ends at the first missing one.
  for (int64_t n = 1;; ++n) {
    XMPTRIPLE* item = n == 1 ? first : xmp_find(xmp, t.object, xmp_item_predicate(xmp, n));
    if (!item) break;
    if (item->qualifier == xmp.names.x_default) return item;
  }
  return first;
}

XMPTRIPLE* top_level(XMPDOC& xmp, const char* pooled_name) {
  return xmp_find(xmp, kXmpAbout, pooled_name);
}

Value pdf_string(const std::string& bytes) {
  Value v;
  new_string_value(v, bytes.data(), int32_t(bytes.size()));
  return v;
}

const char* pooled(XMPDOC& xmp, const std::string& text) {
  return pool_intern(xmp.pool, text.c_str());
}

// Whether the top-level property holds a date (a property with something else in it is no
// date Info could be compared with, and takes Info's).
bool has_date(XMPDOC& xmp, const char* property) {
  XMPDATE d;
  const XMPTRIPLE* t = top_level(xmp, property);
  return t && !xmp_is_node(xmp, *t) && parse_xmp_date(d, t->object, false);
}

// Puts an XMP date unless the property already names the same instant.
void put_date(XMPDOC& xmp, const char* property, const char* xmp_date) {
  if (const XMPTRIPLE* t = top_level(xmp, property)) {
    XMPDATE old, now;
    // Compares instants, not spellings: 2020-01-01T12:00:00+02:00 stays when Info gives
    // 2020-01-01T10:00:00Z, and the packet is not changed for a mere difference in form.
    if (!xmp_is_node(xmp, *t) && parse_xmp_date(old, t->object, false) &&
        parse_xmp_date(now, xmp_date, false) && same_instant(old, now))
      return;
  }
  xmp_put_triple(xmp, kXmpAbout, property, xmp_date, xmp.names.text_lang);
}

// The value a text property gets from Info: nothing when its text is the same.
void set_text_property(XMPDOC& xmp, const char* property, const char* text, bool seq) {
  // The comparison uses the flattened text, so a dc:creator sequence of A and B keeps its two
  // items when Author reads "A; B".
  const char* current = xmp_property_text(xmp, property);
  if (current && std::strcmp(current, text) == 0) return;
  if (seq)
    xmp_set_seq(xmp, property, text, xmp.names.rdf_Seq);
  else
    xmp_put_triple(xmp, kXmpAbout, property, text, xmp.names.text_lang);
}

// The keys of a dictionary in slot order (the records stay alive with the dictionary, whose
// keys the synchronisation replaces but never removes).
std::vector<PDFNAME*> dict_keys(const PDFVALUE& dict) {
  std::vector<PDFNAME*> keys;
  if (dict.type != PDF_DICT) return keys;
  const PDFDICT& d = *dict.u.dict;
  for (int32_t i = 0; i < d.nslots; ++i)
    if (d.slots[i].key) keys.push_back(d.slots[i].key);
  return keys;
}

// The slot value of the key, null when missing.
PDFVALUE* entry_of(PDFVALUE& info, const PDFNAME* key) {
  if (info.type != PDF_DICT) return nullptr;
  PDFDICT& d = *info.u.dict;
  const int32_t i = d.find(key);
  // Points at the value inside the slot, which lets info_text replace it in place.
  return i < 0 ? nullptr : &d.slots[i].value;
}

const char* write_date(XMPDOC& xmp, PDFVALUE& info, PDFNAME* key, const XMPDATE& date) {
  const std::string text = format_pdf_date(date);
  dict_put(info, key, pdf_string(text));
  return pooled(xmp, text);
}

} // namespace

// Builds the pdfx property name for an Info key, or returns null for an empty key or malformed
// UTF-8. Characters not allowed in an XML name are escaped, and so are decimal digits: "Page 1"
// becomes pdfx:Page, then the mark with 0020, then the mark with 0031. The first character must
// meet the stricter rule for name starts, so a leading hyphen is escaped while a later one is
// kept.
const char* info_key_to_pdfx(XMPDOC& xmp, const char* info_key) {
  if (!info_key || !*info_key) return nullptr;
  std::string out = "pdfx:";
  const auto* p = reinterpret_cast<const unsigned char*>(info_key);
  bool first = true;
  while (*p) {
    const int32_t c = utf8_next_code_point(p);
    if (c < 0) return nullptr;
    const bool kept =
        first ? xml_is_name_start_char(c) : xml_is_name_char(c) && !(c >= '0' && c <= '9');
    if (kept) {
      append_utf8(out, uint32_t(c));
    } else if (c > 0xFFFF) {
      // Four digits cannot hold a code point above U+FFFF, so it is written as a surrogate pair of
      // two escapes: U+F0001 gives DB80 and DC01.
      append_escape(out, 0xD800 + ((uint32_t(c) - 0x10000) >> 10));
      append_escape(out, 0xDC00 + ((uint32_t(c) - 0x10000) & 0x3FF));
    } else {
      append_escape(out, uint32_t(c));
    }
    first = false;
  }
  return pool_intern(xmp.pool, out.c_str());
}

// Reverses info_key_to_pdfx on the part of the name after the prefix. When it returns false, key
// may hold the characters decoded so far and must not be used.
bool pdfx_to_info_key(const char* local, std::string& key) {
  key.clear();
  if (!local || !*local) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(local);
  while (*p) {
    int32_t c = utf8_next_code_point(p);
    if (c < 0) return false;
    if (c == int32_t(kEscapeMark)) {
      c = read_escape(p);
      if (c < 0) return false;
      if (c >= 0xD800 && c <= 0xDBFF) {
        // A high surrogate takes the low one escaped right after it.
        const unsigned char* q = p;
        if (utf8_next_code_point(q) != int32_t(kEscapeMark)) return false;
        const int32_t low = read_escape(q);
        // This range test also catches the -1 of a malformed escape.
        if (low < 0xDC00 || low > 0xDFFF) return false;
        // For DB80 and DC01 this gives 0x10000 + 0xE0000 + 1, which is U+F0001. Moving p to q then
        // passes the second escape, which would otherwise be read again as a lone low surrogate.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        p = q;
      } else if (c >= 0xDC00 && c <= 0xDFFF) {
        return false;
      }
      debug_print("code: %X\n", static_cast<unsigned>(c));
      if (c == 0) return false; // a key cannot hold a NUL
    }
    append_utf8(key, uint32_t(c));
  }
  return true;
}

// A missing trailer, a missing Info entry and an Info that is no dictionary give the same empty
// Value, so callers need just one type test.
Value info_dictionary(PDFDOC& doc) {
  if (!doc.xref || doc.xref->trailer.type != PDF_DICT) return Value();
  Value info = dict_get(doc.xref->trailer, N_Info);
  resolve_ref_or_null(info);
  return info.type() == PDF_DICT ? info : Value();
}

bool is_pdf20_document(const PDFDOC& doc) { return doc.targets.pdf20 || doc.version_index >= 10; }

// Returns null for a missing entry, kInfoNotText for one that is no string, and otherwise its text
// as UTF-8. Reading can change the dictionary: a reference to a string is replaced by the string
// itself, so later reads and writes deal with a direct value.
const char* info_text(XMPDOC& xmp, PDFVALUE& info, PDFNAME* key) {
  PDFVALUE* v = entry_of(info, key);
  if (!v) return nullptr;
  if (v->type == PDF_REF) {
    Value target(*v);
    resolve_ref_or_null(target);
    if (target.type() != PDF_STRING) return kInfoNotText;
    assign_value(*v, target);
  }
  if (v->type != PDF_STRING) return kInfoNotText;
  return text_to_utf8(xmp, *v);
}

const char* info_name_text(XMPDOC& xmp, PDFVALUE& info, PDFNAME* key) {
  PDFVALUE* v = entry_of(info, key);
  if (!v) return nullptr;
  // Resolves a copy, so unlike info_text this leaves a reference in the dictionary as it is. A
  // missing entry and one of another type both give null.
  Value name(*v);
  resolve_ref_or_null(name);
  if (name.type() != PDF_NAME) return nullptr;
  const PDFNAME* record = name->u.name;
  return pool_intern(xmp.pool, record && record->text ? record->text : "(nullname)");
}

// Makes sure that the entry holds a complete date and returns that date, still in PDF syntax. Null
// means that there is no entry or that it is not text.
const char* info_date_to_xmp(XMPDOC& xmp, PDFVALUE& info, PDFNAME* key) {
  const char* text = info_text(xmp, info, key);
  if (!text || text == kInfoNotText) return nullptr;
  XMPDATE date;
  // A date whose zone minutes the normalisation drops is written again, so that Info and the
  // XMP date made from it name the same instant; so is a date of the day alone, whose zone
  // other readers do not take as UTC: written in full it states the instant the XMP date does.
  if (parse_pdf_date(date, text, true) && date.zone_sign != 0 && !date.zone_minutes_dropped &&
      !date.zone_implied)
    return text;
  // A text that even the second parse rejects is replaced in Info by the current time.
  if (!parse_pdf_date(date, text, false)) now_local_date(date);
  return write_date(xmp, info, key, date);
}

const char* set_info_date_now(XMPDOC& xmp, PDFVALUE& info, PDFNAME* key) {
  XMPDATE now;
  now_local_date(now);
  return write_date(xmp, info, key, now);
}

// Flattens a property to the single text that Info can hold. A language alternative gives its
// shown item, other arrays their items joined with "; ", and a value without a type its own text
// or rdf:value.
const char* xmp_property_text(XMPDOC& xmp, const char* name) {
  const XMPTRIPLE* t = top_level(xmp, xmp_pool(xmp, name));
  if (!t) return nullptr;
  const char* type = array_type(xmp, *t);
  if (!type) return value_text(xmp, t);
  if (type == xmp.names.rdf_Alt) return value_text(xmp, shown_item(xmp, *t));
  std::string joined;
  bool any = false;
  for (int64_t n = 1;; ++n) {
    const XMPTRIPLE* item = xmp_find(xmp, t->object, xmp_item_predicate(xmp, n));
    if (!item) break;
    const char* text = value_text(xmp, item);
    // The separator depends on position, not on content, so an item without text leaves a gap: A,
    // nothing, C reads "A; ; C".
    if (n > 1) joined += "; ";
    if (text) joined += text;
    any = true;
  }
  // An array without items gives null, as a missing property does, while items with empty text
  // still give a string.
  return any ? pooled(xmp, joined) : nullptr;
}

// Changes just the item that xmp_property_text would show, so the other languages of an
// alternative survive. The property is built anew as a language alternative when it is missing,
// has no text or shows an item that is a node.
void xmp_set_shown_text(XMPDOC& xmp, const char* property, const char* text) {
  XMPTRIPLE* t = top_level(xmp, property);
  if (t && xmp_property_text(xmp, property)) {
    XMPTRIPLE* target = array_type(xmp, *t) ? shown_item(xmp, *t) : t;
    if (target && !xmp_is_node(xmp, *target)) {
      const char* o = xmp_pool(xmp, text);
      // Both strings are pooled, so equal addresses mean equal text, and the change count rises
      // only for a real change.
      if (target->object != o) {
        target->object = o;
        ++xmp.changes;
      }
      return;
    }
  }
  xmp_set_lang_alt(xmp, property, text);
}

// Copies the text entries of Info into the packet. With overwrite false a property that already
// has a text, or for dates a readable date, is kept. Entries that are not strings, such as a
// Trapped name, are passed over.
void info_to_xmp(XMPDOC& xmp, PDFVALUE& info, bool overwrite) {
  const XMPNAMES& n = xmp.names;
  for (PDFNAME* key : dict_keys(info)) {
    const char* text = info_text(xmp, info, key);
    if (!text || text == kInfoNotText) continue;
    auto skip = [&](const char* property) {
      return !overwrite && xmp_property_text(xmp, property) != nullptr;
    };
    if (key == key_name(N_Author)) {
      if (!skip(n.dc_creator)) set_text_property(xmp, n.dc_creator, text, true);
    } else if (key == key_name(N_Title) || key == key_name(N_Subject)) {
      const char* property = key == key_name(N_Title) ? n.dc_title : n.dc_description;
      if (!skip(property)) xmp_set_shown_text(xmp, property, text);
    } else if (key == key_name(N_Creator) || key == key_name(N_Producer) ||
               key == key_name(N_Keywords)) {
      const char* property = key == key_name(N_Creator)    ? n.xmp_CreatorTool
                             : key == key_name(N_Producer) ? n.pdf_Producer
                                                           : n.pdf_Keywords;
      if (!skip(property)) set_text_property(xmp, property, text, false);
    } else if (key == key_name(N_CreationDate)) {
      const char* date = format_xmp_date(xmp, text, false);
      if (*date && (overwrite || !has_date(xmp, n.xmp_CreateDate)))
        put_date(xmp, n.xmp_CreateDate, date);
    } else if (key == key_name(N_ModDate)) {
      const char* date = format_xmp_date(xmp, text, false);
      if (!*date) continue;
      if (overwrite || !has_date(xmp, n.xmp_ModifyDate)) put_date(xmp, n.xmp_ModifyDate, date);
      // MetadataDate follows ModDate as well; once both name the same instant, the next
      // sync_info_to_xmp no longer takes Info as the newer side.
      if (overwrite || !has_date(xmp, n.xmp_MetadataDate)) put_date(xmp, n.xmp_MetadataDate, date);
    } else if (overwrite && *text) {
      // Other keys reach the packet only when Info overrides it. A key that cannot be turned into
      // a property name is left out.
      if (const char* property = info_key_to_pdfx(xmp, key->text))
        set_text_property(xmp, property, text, false);
    }
  }
}

void xmp_text_to_info(XMPDOC& xmp, PDFVALUE& info, PDFNAME* key, const char* property) {
  const char* text = xmp_property_text(xmp, property);
  if (!text) return;
  // Works on pooled addresses. kInfoNotText differs from a pooled string, so an entry of the wrong
  // type is replaced by the packet's text.
  if (info_text(xmp, info, key) == xmp_pool(xmp, text)) return;
  dict_put(info, key, utf8_to_pdf_text(text));
}

void xmp_date_to_info(XMPDOC& xmp, PDFVALUE& info, PDFNAME* key, const char* property) {
  XMPDATE date;
  if (!parse_xmp_date(date, xmp_property_text(xmp, property), false)) return;
  const std::string text = format_pdf_date(date);
  const char* current = info_text(xmp, info, key);
  if (current && current != kInfoNotText) {
    XMPDATE old;
    // An entry that names the same instant in another zone or spelling is left alone.
    if (text == current || (parse_pdf_date(old, current, false) && same_instant(old, date))) return;
  }
  dict_put(info, key, pdf_string(text));
}

// Copies the literal properties under one prefix to Info keys of the same name, undoing the
// escapes. Names that pdfx_to_info_key rejects are skipped.
void xmp_prefixed_to_info(XMPDOC& xmp, PDFVALUE& info, const char* prefix) {
  const size_t length = std::strlen(prefix);
  const bool pdf = std::strcmp(prefix, "pdf:") == 0;
  const XMPNAMES& n = xmp.names;
  std::string key;
  size_t cursor = 0;
  while (const XMPTRIPLE* t = xmp_next_of_subject(xmp, kXmpAbout, cursor)) {
    if (t->qualifier != n.text_lang || std::strncmp(t->predicate, prefix, length) != 0) continue;
    // Producer and Keywords are copied by xmp_to_info through xmp_text_to_info. Trapped is a name
    // object in Info, so writing it as a string would give it the wrong type.
    if (pdf && (t->predicate == n.pdf_Producer || t->predicate == n.pdf_Keywords ||
                t->predicate == n.pdf_Trapped))
      continue;
    if (!pdfx_to_info_key(t->predicate + length, key)) continue;
    const char* object = t->object;
    PDFNAME* name = intern_name(key.c_str());
    if (info_text(xmp, info, name) == object) continue;
    dict_put(info, name, utf8_to_pdf_text(object));
  }
}

void xmp_to_info(XMPDOC& xmp, PDFVALUE& info) {
  if (info.type != PDF_DICT) return;
  const XMPNAMES& n = xmp.names;
  // The prefixed properties go first because they may name a standard key too: a pdfx:Title is
  // written to Title here and then replaced by dc:title, if that has a text. In the reverse order
  // the pdfx value would win.
  xmp_prefixed_to_info(xmp, info, "pdf:");
  xmp_prefixed_to_info(xmp, info, "pdfx:");
  xmp_text_to_info(xmp, info, key_name(N_Title), n.dc_title);
  xmp_text_to_info(xmp, info, key_name(N_Author), n.dc_creator);
  xmp_text_to_info(xmp, info, key_name(N_Subject), n.dc_description);
  xmp_text_to_info(xmp, info, key_name(N_Keywords), n.pdf_Keywords);
  xmp_text_to_info(xmp, info, key_name(N_Creator), n.xmp_CreatorTool);
  xmp_text_to_info(xmp, info, key_name(N_Producer), n.pdf_Producer);
  xmp_date_to_info(xmp, info, key_name(N_CreationDate), n.xmp_CreateDate);
  xmp_date_to_info(xmp, info, key_name(N_ModDate), n.xmp_ModifyDate);
}

void sync_info_to_xmp(XMPDOC& xmp) {
  if (!xmp.doc) return;
  PDFDOC& doc = *xmp.doc;
  // Loads the packet on first use. A store that is empty but has recorded changes was emptied by
  // edits, and loading again would bring the old properties back.
  if (xmp.triple_count == 0 && xmp.changes == 0) load_xmp_metadata(doc, 0);
  if (xmp.validation_mode != 0 || is_pdf20_document(doc) || !packet_may_be_rewritten(doc)) return;
  Value info = info_dictionary(doc);
  if (info.type() != PDF_DICT) return;
  const bool packet_newer = xmp.packet_newer != 0;
  // The flag counts for one run; the next one compares the dates again.
  xmp.packet_newer = 0;
  bool overwrite = false;
  // The call stands before the test of packet_newer, so ModDate is completed in Info even when the
  // packet is known to be newer. Without a ModDate, overwrite stays false.
  if (const char* mod = info_date_to_xmp(xmp, info, key_name(N_ModDate)); mod && !packet_newer) {
    XMPDATE metadata_date, mod_date;
    const XMPTRIPLE* t = top_level(xmp, xmp.names.xmp_MetadataDate);
    // Info overrides when the packet has no readable MetadataDate or a strictly older one: March 1
    // against a ModDate of March 2 overrides, equal dates do not.
    overwrite = !t || !parse_xmp_date(metadata_date, t->object, true) ||
                (parse_pdf_date(mod_date, mod, true) && metadata_date.key < mod_date.key);
  }
  // Info must go first. When it overrides, its values are already in the packet and the second
  // step mainly adds entries Info lacks. Otherwise this step fills the packet's gaps before the
  // packet's values replace those of Info.
  info_to_xmp(xmp, info, overwrite);
  xmp_to_info(xmp, info);
}

} // namespace varnel
