#include "fonts/font_loading.h"

#include <cstring>
#include <string>

#include "core/check_msg.h"
#include "core/codemap.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/memstream.h"
#include "core/object_load.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/value_access.h"
#include "fonts/cff_reader.h"
#include "fonts/cidset.h"
#include "fonts/font_lists.h"
#include "fonts/font_services.h"
#include "fonts/font_usage.h"
#include "fonts/program_bytes.h"
#include "fonts/truetype_reader.h"
#include "fonts/type1_reader.h"
#include "fonts/unicode_maps.h"
#include "pdfa/fix_gate.h"

namespace varnel {

namespace {

Value key_value(int32_t id) {
  Value v;
  if (id > 0) set_name_value(v, builtin_name(id));
  return v;
}

// Unicode targets: the tagged targets and every level U target.
bool unicode_targets(const TARGETFLAGS& t) { return t.tagged || t.unicode; }

// The common frame of the loaders: the font's usage record (a fresh one for a program loader
// when it has none), the reader run on the decoded program, and on a failure the message, a
// fresh record without program in its place and the font treated as not embedded. The
// FontFile entry stays: only an embedded substitute replaces it.
template <class Read>
void run_record_loader(PDFDOC& doc, const PDFVALUE& font, int32_t failure_code, Read&& read) {
  FONTUSAGE* found = find_fontusage(doc.fonts, font);
  FONTUSAGE* usage = found ? found : new_font_usage(0);
  try {
    read(*usage);
    // The record lives as long as the document: its maps keep only the pages they filled.
    codemap_trim(usage->widths);
    if (usage->cidset_check) codemap_trim(usage->cidset_check->cid_map);
  } catch (const VarnelError& e) {
    if (debug_bit(0x80)) debug_print("font program not read: %s\n", return_code_name(e.code));
    report_check_msg(doc, kMsgObjectError, failure_code);
    if (!found) fontusage_delete(usage);
    register_font_usage(doc, font, new_font_usage(1));
    return;
  } catch (...) {
    if (!found) fontusage_delete(usage);
    throw;
  }
  usage->program_seen = 1;
  register_font_usage(doc, font, usage);
}

// The frame above with the reader run on the decoded program stream.
template <class Reader>
void run_loader(PDFDOC& doc, const PDFVALUE& program, const PDFVALUE& font, int32_t failure_code,
                Reader&& reader) {
  run_record_loader(doc, font, failure_code, [&](FONTUSAGE& usage) {
    Value stream(program);
    FilterPtr<> in(open_stream(stream, 1));
    reader(*in, usage);
  });
}

// The name of a CFF glyph for the glyph-name Unicode map.
void cff_code_names(CFFFONT& f, std::string names[256]) {
  for (int32_t c = 0; c < 256; ++c) {
    const int32_t gid = f.encoding[c];
    if (gid < 0) continue;
    const int32_t sid = codemap_get(&f.gid_to_sid, gid);
    if (sid >= 0) names[c] = cff_sid_name(f, sid);
  }
}

void glyph_name_map(PDFDOC& doc, const PDFVALUE& font, const std::string names[256],
                    const uint8_t* named) {
  const char* table[256];
  for (int32_t c = 0; c < 256; ++c)
    table[c] = (named ? named[c] : !names[c].empty()) ? names[c].c_str() : nullptr;
  glyph_names_unicode_map(doc, font, table);
}

uint32_t be32(const std::vector<uint8_t>& d, size_t at) {
  return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}

// The offset of the "CFF " record in the table directory of an OpenType program, 0 when it
// has none.
size_t cff_table_record(const std::vector<uint8_t>& data) {
  if (data.size() < 12) return 0;
  const size_t tables = size_t(data[4]) << 8 | data[5];
  for (size_t i = 0; i < tables; ++i) {
    const size_t at = 12 + 16 * i;
    if (at + 16 > data.size()) break;
    if (std::memcmp(&data[at], "CFF ", 4) == 0) return at;
  }
  return 0;
}

// PDF/A-1 and output below PDF 1.6 know no FontFile3 of /Subtype /OpenType: only the bare CFF
// program may be embedded there.
bool bare_cff_only(const PDFDOC& doc) { return doc.targets.pdfa1 || doc.options.max_version < 6; }

// Makes the CFF table of the OpenType program the FontDescriptor's /FontFile3, a new stream of
// /Subtype /Type1C or /CIDFontType0C; nothing when the table lies outside the program. Returns
// the new stream.
Value cut_cff_table(PDFDOC& doc, const std::vector<uint8_t>& data, size_t record,
                    const PDFVALUE& fd, bool cid) {
  const uint32_t offset = be32(data, record + 8), length = be32(data, record + 12);
  if (debug_bit(0x80)) debug_print("CFF table found: %08X %08X\n", offset, length);
  if (uint64_t(offset) + length > data.size()) return Value();
  auto* bytes = new PDFOSTREAM();
  try {
    bytes->write(data.data() + offset, length);
  } catch (...) {
    delete bytes;
    throw;
  }
  Value stream;
  new_dict_value(stream, 2);
  Value name;
  set_name_value(name, cid ? intern_name("CIDFontType0C") : builtin_name(N_Type1C));
  dict_put(stream, N_Subtype, name);
  flate_compress_stream(stream, bytes, 0);
  Value ref = add_new_object(doc, stream);
  Value descriptor(fd);
  dict_put(descriptor, N_FontFile3, ref);
  return stream;
}

// An embedded /FontFile3 of /Subtype /OpenType where only a bare CFF program may stand: an
// OpenType program with a "CFF " table gives its table as the new /FontFile3 (a TrueType font
// becomes Type1, a CIDFontType2 CIDFontType0, as for an OpenType program in /FontFile2) when
// the fix gate agrees. Returns the program to load: the new one, else the given one.
Value opentype_fontfile3_to_cff(PDFDOC& doc, const PDFVALUE& given, const PDFVALUE& font) {
  Value program(given);
  Value fd = dict_get(font, N_FontDescriptor);
  if (!doc.targets.any_target || !bare_cff_only(doc) || resolve_ref(fd) != PDF_DICT ||
      name_id(dict_get(program, N_Subtype)) != N_OpenType)
    return program;
  std::vector<uint8_t> data;
  try {
    Value stream(program);
    FilterPtr<> in(open_stream(stream, 1));
    read_program_bytes(*in, data);
  } catch (const VarnelError&) {
    return program; // the reader meets the same fault and reports it
  }
  if (data.size() < 4 || std::memcmp(data.data(), "OTTO", 4) != 0) return program;
  const size_t record = cff_table_record(data);
  if (!record) return program;
  const int32_t subtype = name_id(dict_get(font, N_Subtype));
  if (subtype == N_CIDFontType2) {
    Value map = dict_get(font, N_CIDToGIDMap);
    resolve_ref(map);
    if (value_is_stream(map)) return program; // a CIDFontType0 would ignore the map
  }
  const bool cid = subtype == N_CIDFontType0 || subtype == N_CIDFontType2;
  const std::string name = font_entry_text(font, N_BaseFont);
  if (!may_fix(doc, kMsgOpenTypeFontFile3, name.c_str())) return program;
  Value cut = cut_cff_table(doc, data, record, fd, cid);
  if (cut.type() == PDF_NULL) return program;
  Value f(font);
  if (subtype == N_CIDFontType2)
    dict_put_name(f, N_Subtype, N_CIDFontType0);
  else if (subtype == N_TrueType)
    dict_put_name(f, N_Subtype, N_Type1);
  return cut;
}

} // namespace

bool font_data_unread(const PDFDOC& doc) {
  const TARGETFLAGS& t = doc.targets;
  const int rules = t.access | t.pdfa | t.level_a | t.pdfa1 | t.pdfa1a | t.pdfa2plus | t.unicode |
                    t.pdfa23_level_a | t.pdfa3 | t.pdfa4 | t.pdfa4e | t.pdfa4f | t.retag |
                    t.pdfx1a | t.pdfx3 | t.pdfx4 | t.pdfx4p | t.pdfx5g | t.pdfx5pg | t.pdfvt1 |
                    t.pdfvt2 | t.pdfe1 | t.pdfua1 | t.pdfua2 | t.any_target | t.tagged | t.pdf20 |
                    t.content_only;
  const VARNEL_OPTIONS& o = doc.options;
  // Only while a save writes: a document checked or read outside one keeps all its data.
  return doc.output && !rules && !o.conformance && !o.subset_fonts && !o.embed_all_fonts && !o.retag &&
         debug_word() == 0 && !debug_text_wanted();
}

bool text_has_subset_tag(const char* text) {
  if (!text || std::strlen(text) <= 7) return false;
  for (int i = 0; i < 6; ++i)
    if (text[i] < 'A' || text[i] > 'Z') return false;
  return text[6] == '+';
}

int32_t has_subset_tag(const PDFVALUE& font) {
  Value base = dict_get(font, N_BaseFont);
  resolve_ref(base);
  if (base.type() != PDF_NAME || !base->u.name) return 0;
  return text_has_subset_tag(base->u.name->text) ? 1 : 0;
}

int32_t font_name_has_subset_tag(const PDFVALUE& descriptor) {
  Value name = dict_get(descriptor, N_FontName);
  resolve_ref(name);
  if (name.type() != PDF_NAME || !name->u.name) return 0;
  return text_has_subset_tag(name->u.name->text) ? 1 : 0;
}

void remove_font_files(const PDFVALUE& font) {
  Value fd = dict_get(font, N_FontDescriptor);
  if (resolve_ref(fd) != PDF_DICT) return;
  dict_remove(fd, N_FontFile);
  dict_remove(fd, N_FontFile2);
  dict_remove(fd, N_FontFile3);
}

void load_font_program(PDFDOC& doc, const PDFVALUE& descriptor, const PDFVALUE& font,
                       PROGRAMKEYS keys) {
  const bool trace = debug_bit(0x80);
  Value program = dict_get(descriptor, N_FontFile);
  if (program.type() != PDF_NULL) {
    if (trace) debug_print("LOADING TYPE 1\n");
    load_type1_program(doc, program, font, keys);
    return;
  }
  program = dict_get(descriptor, N_FontFile2);
  if (program.type() != PDF_NULL) {
    if (trace) debug_print("LOADING TrueType\n");
    load_truetype_program(doc, program, font, keys);
    return;
  }
  program = dict_get(descriptor, N_FontFile3);
  if (program.type() != PDF_NULL) {
    if (trace) debug_print("LOADING CFF\n");
    load_fontfile3_program(doc, program, font, keys);
  }
}

void load_type1_program(PDFDOC& doc, const PDFVALUE& program, const PDFVALUE& font,
                        PROGRAMKEYS keys) {
  T1FONT t;
  Value write_key = key_value(keys.write_key);
  run_loader(doc, program, font, kMsgType1Unreadable, [&](FILTER& in, FONTUSAGE& usage) {
    read_type1_font(t, in, font, usage.widths, write_key);
  });
  if (unicode_targets(doc.targets) && find_fontusage(doc.fonts, font)->program_seen)
    glyph_name_map(doc, font, t.encoding, t.named);
}

void load_fontfile3_program(PDFDOC& doc, const PDFVALUE& given, const PDFVALUE& font,
                            PROGRAMKEYS keys) {
  Value program = opentype_fontfile3_to_cff(doc, given, font);
  Value subtype = dict_get(program, N_Subtype);
  if (debug_bit(0x80)) debug_print("FontFile3 Subtype: %s\n", name_text(&subtype.get()));
  CFFFONT f;
  Value write_key = key_value(keys.write_key), check_key = key_value(keys.check_key);
  run_loader(doc, program, font, kMsgFontFile3Unreadable, [&](FILTER& in, FONTUSAGE& usage) {
    read_cff_font(f, in, font, usage, doc, write_key, check_key);
  });
  const int32_t font_subtype = name_id(dict_get(font, N_Subtype));
  if (unicode_targets(doc.targets) && !f.is_cid &&
      (font_subtype == N_Type1 || font_subtype == N_MMType1 || font_subtype == N_Type1C) &&
      find_fontusage(doc.fonts, font)->program_seen) {
    std::string names[256];
    cff_code_names(f, names);
    glyph_name_map(doc, font, names, nullptr);
  }
  if (doc.targets.pdfx1a_or_x3 && name_id(dict_get(program, N_Subtype)) == N_OpenType) {
    const std::string name = font_entry_text(font, N_BaseFont);
    report_object_msg(doc, font, kMsgObjectError, kMsgOpenTypeUnderX, name.c_str());
    record_font_to_embed(doc, font);
  }
}

int32_t load_opentype_cff(PDFDOC& doc, const std::vector<uint8_t>& data, const PDFVALUE& font,
                          PROGRAMKEYS keys) {
  Value fd = dict_get(font, N_FontDescriptor);
  if (resolve_ref(fd) != PDF_DICT || data.size() < 12) return 0;
  const size_t record = cff_table_record(data);
  if (!record) return 0;
  Value program = dict_get(fd, N_FontFile2);
  const TARGETFLAGS& t = doc.targets;
  const int32_t subtype = name_id(dict_get(font, N_Subtype));
  // Without a target the font stays as it is; a CIDFontType2 whose glyphs go through a
  // CIDToGIDMap stream stays too, for a CIDFontType0 would ignore the map.
  bool keep = !t.any_target;
  if (subtype == N_CIDFontType2) {
    Value map = dict_get(font, N_CIDToGIDMap);
    resolve_ref(map);
    if (value_is_stream(map)) {
      keep = true;
      if (t.any_target) report_check_msg(doc, kMsgError, kMsgOpenTypeInFontFile2);
    }
  }
  if (keep) {
    load_fontfile3_program(doc, program, font, keys);
    return 1;
  }
  BUILTIN_NAME program_subtype = N_Type1C;
  Value f(font);
  if (subtype == N_CIDFontType2) {
    dict_put_name(f, N_Subtype, N_CIDFontType0);
    program_subtype = BUILTIN_NAME(-1);
  } else if (subtype == N_TrueType) {
    dict_put_name(f, N_Subtype, N_Type1);
  }
  {
    Value stream(program);
    resolve_ref(stream);
    dict_put_name(stream, N_Subtype, N_OpenType);
  }
  dict_remove(fd, N_FontFile);
  dict_remove(fd, N_FontFile2);
  dict_put(fd, N_FontFile3, program);
  // Where only a bare CFF program may stand its table is cut out first, so that the FontFile3
  // loader reads it as it stays.
  Value cut;
  if (bare_cff_only(doc)) cut = cut_cff_table(doc, data, record, fd, program_subtype != N_Type1C);
  load_fontfile3_program(doc, cut.type() == PDF_NULL ? program : cut, font, keys);
  report_check_msg(doc, kMsgFixable, kMsgOpenTypeInFontFile2);
  return 1;
}

Value load_truetype_program(PDFDOC& doc, const PDFVALUE& program, const PDFVALUE& font,
                            PROGRAMKEYS keys) {
  // The program is decoded once: its first four bytes tell an OpenType (CFF) program, else the
  // TrueType reader reads the same bytes. A program whose decoding fails is decoded again by
  // the reader, which meets the same fault and reports it.
  std::vector<uint8_t> bytes;
  bool decoded = false;
  try {
    Value stream(program);
    FilterPtr<> in(open_stream(stream, 1));
    read_program_bytes(*in, bytes);
    decoded = true;
  } catch (const VarnelError&) {
    bytes.clear();
  }
  if (decoded && bytes.size() >= 4 && std::memcmp(bytes.data(), "OTTO", 4) == 0) {
    try {
      if (load_opentype_cff(doc, bytes, font, keys)) return Value(int_value(0));
    } catch (const VarnelError&) {
    }
    decoded = false; // read from the stream as it stands now
  }
  const TARGETFLAGS& t = doc.targets;
  TTSTREAM ts;
  Value write_key = key_value(keys.write_key), check_key = key_value(keys.check_key);
  const int32_t strict = t.pdfa1 || t.pdfx4_family || t.pdfe1;
  bool read = false;
  if (decoded) {
    ts.program = std::move(bytes);
    run_record_loader(doc, font, kMsgTrueTypeUnreadable, [&](FONTUSAGE& usage) {
      read_truetype_program(ts, font, usage, doc, write_key, check_key, strict);
      read = true;
    });
  } else {
    bytes.clear();
    bytes.shrink_to_fit();
    run_loader(doc, program, font, kMsgTrueTypeUnreadable, [&](FILTER& in, FONTUSAGE& usage) {
      read_truetype_font(ts, in, font, usage, doc, write_key, check_key, strict);
      read = true;
    });
  }
  if (!read) return Value();
  Value fd = dict_get(font, N_FontDescriptor);
  int32_t flags = 0;
  if (!value_as_int(dict_get(fd, N_Flags), flags)) flags = 0;
  if ((t.pdfa_or_e || t.pdfx4_family) && (flags & 4) && ts.cmap_count != 1) {
    const std::string count = std::to_string(ts.cmap_count);
    report_check_msg(doc, kMsgFixable, kMsgSymbolicCmapCount, count.c_str());
  }
  if (t.pdfx1a || t.pdfx3 || t.pdfua1 || t.pdfe1 || t.pdfa2plus) {
    int32_t fs_type = -1;
    if (ts.os2 > 0) {
      tt_seek(ts, ts.os2 + 8);
      fs_type = tt_u16(ts);
    }
    if (debug_bit(0x80)) log_info(doc.log, "fsType: %d", fs_type);
    if (fs_type >= 0 && (fs_type & 0xF) == 2) {
      const std::string name = font_entry_text(font, N_BaseFont);
      report_object_msg(doc, font, kMsgObjectError, kMsgRestrictedLicence, name.c_str());
      record_font_to_embed(doc, font);
    }
  }
  std::string name;
  const int32_t length = tt_find_postscript_name(ts, 0);
  for (int32_t i = 0; i < length && name.size() < 127; ++i) {
    const int c = tt_getc(ts);
    if (c >= 1 && c <= 127) name.push_back(char(c));
  }
  Value result;
  if (!name.empty()) set_name_value(result, intern_name(name.c_str()));
  return result;
}

} // namespace varnel
