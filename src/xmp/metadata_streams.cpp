#include "xmp/metadata_streams.h"

#include <cstring>
#include <string>

#include "core/builtin_names.h"
#include "core/check_msg.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/limits.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/object_load.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/value_access.h"
#include "pdfa/check_services.h"
#include "pdfa/fix_gate.h"
#include "pdfa/recheck.h"
#include "xmp/dates.h"
#include "xmp/info_sync.h"
#include "xmp/namespaces.h"
#include "xmp/pdf_text.h"
#include "xmp/rdf_reader.h"
#include "xmp/triple_store.h"
#include "xmp/xml_chars.h"
#include "xmp/xml_parser.h"
#include "xmp/xmp_writer.h"
#include "xmp/xmpdoc.h"

namespace varnel {

namespace {

// Longest property name of a metadata item: with a value after it, and without one.
constexpr size_t kMaxItemName = 126;
constexpr size_t kMaxItemNameAlone = 127;
// Longest value text of a refused item's notice.
constexpr size_t kMaxNoticeValue = 100;

constexpr char kPdfxPrefix[] = "pdfx:";
constexpr size_t kPdfxLength = sizeof kPdfxPrefix - 1;

bool is_name_value(const PDFVALUE& dict, BUILTIN_NAME key, BUILTIN_NAME name) {
  Value v = dict_get(dict, key);
  return is_name(v, name);
}

// A stream whose dictionary has /Type /Metadata and /Subtype /XML (resolved in place).
bool is_metadata_stream(PDFVALUE& v) {
  resolve_ref_or_null(v);
  return value_is_stream(v) && is_name_value(v, N_Type, N_Metadata) &&
         is_name_value(v, N_Subtype, N_XML);
}

bool has_filter(const PDFVALUE& stream) { return dict_get(stream, N_Filter).type() != PDF_NULL; }

bool conversion(const PDFDOC& doc) { return doc.options.conformance != 0; }

// Parses and reads the decoded data of a metadata stream, at most the size cap of it; the
// object's read_end tells whether the packet was read whole. Data that cannot be decoded ends
// where decoding stopped.
void read_packet(XMPDOC& xmp, const PDFVALUE& stream) {
  PDFOSTREAM bytes;
  int32_t cut = kXmpReadWhole;
  try {
    Value s(stream);
    FilterPtr<> in(open_stream(s, 1));
    uint8_t block[16384];
    int64_t total = 0;
    while (total <= limits::kMaxXmpPacketBytes) {
      const int n = in->read(block, int(sizeof block));
      if (n <= 0) break;
      bytes.write(block, unsigned(n));
      total += n;
    }
    if (total > limits::kMaxXmpPacketBytes) {
      bytes.dend = bytes.buf_start + limits::kMaxXmpPacketBytes;
      cut = kXmpReadTooLarge;
    }
  } catch (const VarnelError&) {
    cut = kXmpReadCutShort;
  }
  FilterPtr<> in(new_memory_filter(bytes.data(), bytes.size()));
  parse_xmp(xmp, in.get());
  read_xmp(xmp);
  if (cut != kXmpReadWhole) xmp.read_end = cut;
}

// Gives the catalog's /Metadata the stream over data (taken over): into the object it names,
// else a new object; the object is marked for the writer.
void set_catalog_metadata(PDFDOC& doc, PDFOSTREAM* data) {
  FilterPtr<PDFOSTREAM> owned(data);
  Value stream;
  new_dict_value(stream, 4);
  dict_put_name(stream, N_Type, N_Metadata);
  dict_put_name(stream, N_Subtype, N_XML);
  set_stream_memory_data(stream, owned.release());

  if (doc.catalog.type != PDF_DICT) new_dict_value(doc.catalog, 3);
  Value ref = dict_get(doc.catalog, N_Metadata);
  XREFENTRY* e =
      ref.type() == PDF_REF ? find_xref_entry(doc, ref->u.ref.num, ref->u.ref.gen) : nullptr;
  if (!e) {
    int32_t num = 0;
    e = new_object_number(doc, num);
    ref = Value::adopt(ref_value(num, 0, &doc));
  }
  assign_value(e->value, stream);
  dict_put(doc.catalog, N_Metadata, ref);
  mark_reachable_objects(doc, ref);
}

// The value of a refused item's notice: at most 100 bytes, not cut inside a UTF-8 sequence.
std::string notice_value(const char* value) {
  std::string v(value ? value : "");
  if (v.size() <= kMaxNoticeValue) return v;
  size_t n = kMaxNoticeValue;
  while (n > 0 && (static_cast<unsigned char>(v[n]) & 0xC0) == 0x80)
    --n;
  return v.substr(0, n);
}

void refuse_item(PDFDOC& doc, const char* key, const char* value) {
  report_check_msg(doc, kMsgNotCounted, kMsgMetadataItemRefused, key, notice_value(value).c_str());
}

// The catalog packet in the XMP object, loaded when it holds none.
void ensure_loaded(PDFDOC& doc) {
  if (doc.xmp.triple_count == 0 && doc.xmp.changes == 0) load_xmp_metadata(doc, 0);
}

// The property name of an item: the text up to its second ":" (cut to kMaxItemName bytes), or
// the whole text without a second ":" (cut to kMaxItemNameAlone bytes); value is the rest.
std::string item_name(const char* item, const char** value) {
  const char* first = std::strchr(item, ':');
  const char* second = first ? std::strchr(first + 1, ':') : nullptr;
  if (!second) {
    if (value) *value = item + std::strlen(item);
    return std::string(item, std::min(std::strlen(item), kMaxItemNameAlone));
  }
  if (value) *value = second + 1;
  return std::string(item, std::min(size_t(second - item), kMaxItemName));
}

bool starts_with_pdfx(const std::string& name) {
  return name.compare(0, kPdfxLength, kPdfxPrefix) == 0;
}

// A property name the packet can hold: prefix ":" local, both XML names, the prefix one of the
// standard table or of the packet's own declarations (and not one of the syntax prefixes).
bool valid_property_name(XMPDOC& xmp, const std::string& name) {
  const size_t colon = name.find(':');
  if (colon == std::string::npos) return false;
  const std::string prefix = name.substr(0, colon);
  const std::string local = name.substr(colon + 1);
  if (xml_check_name(prefix.c_str()) != -1 || xml_check_name(local.c_str()) != -1) return false;
  if (prefix == "rdf" || prefix == "xml" || prefix == "x" || !xmp_writable_name(name.c_str()))
    return false;
  const char* p = xmp_pool(xmp, prefix.c_str());
  if (xmp_std_row_of_prefix(xmp, p) >= 0) return true;
  for (int32_t i = 0; i < xmp.declared_count; ++i) {
    const XMPDECLNS& d = xmp.declared.ptr[i];
    if (d.std_prefix == p || d.prefix == p) return true;
  }
  return false;
}

// Findings of a packet given by the host that make it no well-formed packet (flags 3 and 4),
// counted by the reporter of the scratch object that reads it (one per thread).
thread_local int32_t replacement_faults = 0;
void count_faults(PDFDOC&, uint32_t flags, int32_t, const char*, const char*, const char*,
                  const char*) {
  if (flags & 6) ++replacement_faults;
}

// Whether the text reads as a packet to its end without a finding beyond the repairs a write
// makes anyway (a missing packet wrapper, namespace prefixes).
bool well_formed_packet(PDFDOC& doc, const char* text) {
  XMPDOC scratch;
  xmp_create(scratch, &doc);
  replacement_faults = 0;
  scratch.reporter = count_faults;
  bool ok = false;
  try {
    FilterPtr<> in(new_memory_filter(reinterpret_cast<const uint8_t*>(text), std::strlen(text)));
    parse_xmp(scratch, in.get());
    read_xmp(scratch);
    ok = replacement_faults == 0 && scratch.read_end == kXmpReadWhole;
  } catch (...) {
    xmp_destroy(scratch);
    throw;
  }
  xmp_destroy(scratch);
  return ok;
}

// The standard Info key of one of the eight mapped properties, null for another name.
PDFNAME* mapped_info_key(const XMPDOC& xmp, const char* pooled_name) {
  const XMPNAMES& n = xmp.names;
  const struct {
    const char* property;
    BUILTIN_NAME key;
  } map[] = {{n.dc_title, N_Title},
             {n.dc_creator, N_Author},
             {n.dc_description, N_Subject},
             {n.pdf_Keywords, N_Keywords},
             {n.xmp_CreatorTool, N_Creator},
             {n.pdf_Producer, N_Producer},
             {n.xmp_CreateDate, N_CreationDate},
             {n.xmp_ModifyDate, N_ModDate}};
  for (const auto& m : map)
    if (m.property == pooled_name) return builtin_name(m.key);
  return nullptr;
}

// Stamps the current time: Info /ModDate (when there is an Info dictionary), and the packet's
// modification and metadata dates when it holds anything.
void stamp_modification(PDFDOC& doc) {
  XMPDOC& x = doc.xmp;
  XMPDATE now;
  now_local_date(now);
  Value info = info_dictionary(doc);
  if (info.type() == PDF_DICT) {
    const std::string pdf = format_pdf_date(now);
    Value text;
    new_string_value(text, pdf.data(), int32_t(pdf.size()));
    dict_put(info, N_ModDate, text);
  }
  if (x.triple_count == 0 && x.changes == 0) return;
  const std::string date = format_xmp_date_text(now);
  xmp_put_triple(x, kXmpAbout, x.names.xmp_ModifyDate, date.c_str(), x.names.text_lang);
  xmp_put_triple(x, kXmpAbout, x.names.xmp_MetadataDate, date.c_str(), x.names.text_lang);
}

// Restores the XMP object's reporter when it goes out of scope.
struct ReporterGuard {
  XMPDOC& xmp;
  XMP_REPORTER saved;
  explicit ReporterGuard(XMPDOC& x) : xmp(x), saved(x.reporter) {}
  ~ReporterGuard() { xmp.reporter = saved; }
};

} // namespace

void load_xmp_metadata(PDFDOC& doc, int32_t quiet) {
  XMPDOC& x = doc.xmp;
  Value stream = dict_get(doc.catalog, N_Metadata);
  if (is_metadata_stream(stream)) {
    read_packet(x, stream);
    if (has_filter(stream)) {
      ++x.changes;
      if (!quiet) xmp_report(x, kMsgFixable, kMsgMetadataFiltered);
    }
    return;
  }
  xmp_reset_for_parse(x);
  if (doc.targets.pdfx1a_or_x3 || is_pdf20_document(doc))
    x.errors = 0;
  else if (!quiet)
    xmp_report(x, kMsgFixable, kMsgMetadataMissing);
}

void check_metadata_stream(PDFDOC& doc, const PDFVALUE& value) {
  if (!doc.targets.pdfa) return;
  Value stream(value);
  if (!is_metadata_stream(stream)) return;
  Value catalog_packet = dict_get(doc.catalog, N_Metadata);
  resolve_ref_or_null(catalog_packet);
  if (catalog_packet.type() == PDF_DICT && catalog_packet->u.dict == stream->u.dict) return;
  XMPDOC x;
  xmp_create(x, &doc);
  try {
    x.reporter = report_check_msg;
    read_packet(x, stream);
    if (x.encoding != kXmpUtf8) {
      ++x.changes;
      if (doc.targets.pdfa2plus) xmp_report(x, kMsgFixable, kMsgMetadataNotUtf8);
    }
    if (has_filter(stream)) {
      ++x.changes;
      xmp_report(x, kMsgFixable, kMsgMetadataFiltered);
    }
    if (x.changes != 0) {
      FilterPtr<PDFOSTREAM> packet(new PDFOSTREAM);
      write_xmp_packet(x, packet.get());
      dict_remove(stream, N_Filter);
      dict_remove(stream, N_DecodeParms);
      set_stream_memory_data(stream, packet.release());
    }
  } catch (...) {
    xmp_destroy(x);
    throw;
  }
  xmp_destroy(x);
}

bool packet_may_be_rewritten(const PDFDOC& doc) {
  return doc.xmp.read_end == kXmpReadWhole || conversion(doc);
}

int32_t sync_metadata_for_write(PDFDOC& doc) {
  XMPDOC& x = doc.xmp;
  if (x.triple_count == 0 && x.changes == 0) {
    ReporterGuard quiet(x);
    x.reporter = nullptr;
    load_xmp_metadata(doc, 0);
  }
  const bool rewrite = packet_may_be_rewritten(doc);
  if (!rewrite)
    log_warning(doc.log, "metadata stream kept as it is: its packet %s",
                x.read_end == kXmpReadTooLarge ? "is larger than 64 MiB"
                                               : "could not be read to its end");
  if (doc.xref && doc.xref->trailer.type == PDF_DICT && doc.output_requested) {
    if (rewrite) sync_info_to_xmp(x);
    doc.output_requested = 0;
    if (rewrite) {
      stamp_modification(doc);
    } else {
      Value info = info_dictionary(doc);
      if (info.type() == PDF_DICT) set_info_date_now(x, info, builtin_name(N_ModDate));
    }
  }
  if (!rewrite || (x.triple_count == 0 && x.changes == 0)) return 0;
  write_output_identification(doc);
  return 0;
}

void write_catalog_metadata(PDFDOC& doc) {
  FilterPtr<PDFOSTREAM> packet(new PDFOSTREAM);
  write_xmp_packet(doc.xmp, packet.get());
  set_catalog_metadata(doc, packet.release());
}

void meta_add(PDFDOC& doc, const char* item) {
  XMPDOC& x = doc.xmp;
  const char* value = nullptr;
  const std::string name = item_name(item, &value);
  ensure_loaded(doc);
  const bool pdfx = starts_with_pdfx(name);
  const char* property = pdfx
                             ? info_key_to_pdfx(x, name.c_str() + kPdfxLength)
                             : (valid_property_name(x, name) ? xmp_pool(x, name.c_str()) : nullptr);
  if (!property || !packet_may_be_rewritten(doc)) {
    refuse_item(doc, "MetaAdd", item);
    return;
  }
  sync_info_to_xmp(x);
  const XMPNAMES& n = x.names;
  if (pdfx) {
    xmp_put_triple(x, kXmpAbout, property, value, n.text_lang);
    Value info = info_dictionary(doc);
    if (info.type() == PDF_DICT)
      dict_put(info, intern_name(name.c_str() + kPdfxLength), utf8_to_pdf_text(value));
  } else {
    if (property == n.dc_title || property == n.dc_description)
      xmp_set_lang_alt(x, property, value);
    else if (property == n.dc_creator)
      xmp_set_seq(x, property, value, n.rdf_Seq);
    else
      xmp_put_triple(x, kXmpAbout, property, value, n.text_lang);
    if (!is_pdf20_document(doc)) {
      Value info = info_dictionary(doc);
      xmp_to_info(x, info);
    }
  }
  // Into the catalog's stream at once, so that a conversion's checks, which load the packet
  // again, see the item.
  write_catalog_metadata(doc);
}

void meta_remove(PDFDOC& doc, const char* item) {
  XMPDOC& x = doc.xmp;
  std::string name = item_name(item, nullptr);
  if (name.size() > kMaxItemName) name.resize(kMaxItemName);
  ensure_loaded(doc);
  if (!packet_may_be_rewritten(doc)) {
    refuse_item(doc, "MetaRemove", item);
    return;
  }
  sync_info_to_xmp(x);
  Value info = info_dictionary(doc);
  if (starts_with_pdfx(name)) {
    const char* key = name.c_str() + kPdfxLength;
    if (const char* property = info_key_to_pdfx(x, key)) xmp_remove_property(x, property);
    if (*key) {
      if (PDFNAME* k = find_name(key)) dict_remove(info, k);
    }
  } else {
    const char* property = xmp_pool(x, name.c_str());
    xmp_remove_property(x, property);
    if (PDFNAME* key = mapped_info_key(x, property)) dict_remove(info, key);
  }
  write_catalog_metadata(doc);
}

void meta_replace(PDFDOC& doc, const char* packet) {
  if (!well_formed_packet(doc, packet)) {
    refuse_item(doc, "MetaReplace", packet);
    return;
  }
  FilterPtr<PDFOSTREAM> data(new PDFOSTREAM);
  data->write(packet, unsigned(std::strlen(packet)));
  set_catalog_metadata(doc, data.release());
  forget_loaded_metadata(doc.xmp);
  doc.xmp.packet_newer = 1;
}

void forget_loaded_metadata(XMPDOC& xmp) {
  xmp_clear_triples(xmp);
  xmp.changes = 0;
  xmp.read_end = kXmpReadWhole;
}

int32_t fix_embedded_file_moddate(XMPDOC& xmp, PDFVALUE& params) {
  Value mod = dict_get(params, N_ModDate);
  resolve_ref_or_null(mod);
  XMPDATE date;
  if (mod.type() == PDF_STRING) {
    const PDFSTRING& s = *mod->u.string;
    const std::string text(reinterpret_cast<const char*>(s.data), size_t(s.length));
    if (text.find('\0') == std::string::npos && parse_pdf_date(date, text.c_str(), true)) return 1;
  }
  const XMPTRIPLE* t = xmp_find(xmp, kXmpAbout, xmp.names.xmp_ModifyDate);
  if (!t || !parse_xmp_date(date, t->object, true)) now_local_date(date);
  const std::string text = format_pdf_date(date);
  Value s;
  new_string_value(s, text.data(), int32_t(text.size()));
  dict_put(params, N_ModDate, s);
  return 0;
}

} // namespace varnel
