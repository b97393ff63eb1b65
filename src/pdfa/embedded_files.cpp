#include "pdfa/embedded_files.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

#include "core/check_msg.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/host_callbacks.h"
#include "core/limits.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/object_load.h"
#include "core/open_document.h"
#include "core/opstack.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/value_access.h"
#include "core/value_text.h"
#include "pdfa/check_services.h"
#include "pdfa/fix_gate.h"
#include "pdfa/rule_values.h"
#include "xmp/metadata_streams.h"

namespace varnel {

namespace {

// Codes of the embedded-file rules.
constexpr int32_t kMsgEmbeddedNotConforming = 266; // an embedded file that is no allowed PDF/A
constexpr int32_t kMsgFilespecF = 267;             // /F not a string
constexpr int32_t kMsgFilespecUF = 268;            // /UF not a string
constexpr int32_t kMsgMimeType = 292;              // /Subtype not a MIME type
constexpr int32_t kMsgParams = 293;                // /Params not a dictionary
constexpr int32_t kMsgModDate = 294;               // /Params /ModDate missing or invalid
constexpr int32_t kMsgAfRelationship = 295;        // /AFRelationship not a name
constexpr int32_t kMsgUnassociated = 320;          // PDF/A-3: no /AF names the file
constexpr int32_t kMsgDescription = 506;           // PDF/UA-2: /Desc missing or empty
constexpr int32_t kFixRemoveEmbeddedFile = 27;     // PDF/A-1: /EF removed
constexpr int32_t kFixRemoveFilespec = 376;        // PDF/X: the file specification removed

// Embedded PDF checks running inside one another, and the documents opened since the outermost
// one began (process-wide, as the callbacks they swap).
int32_t embedded_pdf_depth = 0;
int32_t nested_pdf_checks = 0;

bool is_filespec(const PDFVALUE& v) {
  return resolved_type(v) == PDF_DICT && entry_name(v, N_Type) == N_Filespec;
}

bool is_string(const PDFVALUE& v) { return resolved_type(v) == PDF_STRING; }

// The MIME type rule: a known top-level type, then only token characters.
bool is_mime_type(const PDFVALUE& subtype) {
  Value v(subtype);
  if (resolve_ref(v) != PDF_NAME || !v->u.name || !v->u.name->text) return false;
  const char* text = v->u.name->text;
  static const char* const kTypes[] = {"text/",        "image/",     "audio/",  "video/",
                                       "application/", "multipart/", "message/"};
  for (const char* type : kTypes) {
    const size_t n = std::strlen(type);
    if (strncasecmp(text, type, n) != 0) continue;
    for (const char* p = text + n; *p; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      if (c < 0x21 || c > 0x7E || std::strchr("()<>@,;:\\/[]?=\"", c)) return false;
    }
    return true;
  }
  return false;
}

// Swaps the message callback for a silent one and the log text callback for none while a
// nested check runs; restores both on every path.
class QuietHost {
public:
  QuietHost() : messages_(host_callbacks().on_check_message), log_(host_callbacks().on_log_text) {
    host_callbacks().on_check_message = [](CHECKMSG*) {};
    host_callbacks().on_log_text = default_on_log_text;
    ++embedded_pdf_depth;
  }
  ~QuietHost() {
    --embedded_pdf_depth;
    host_callbacks().on_check_message = messages_;
    host_callbacks().on_log_text = log_;
  }
  QuietHost(const QuietHost&) = delete;
  QuietHost& operator=(const QuietHost&) = delete;

private:
  void (*messages_)(CHECKMSG*);
  void (*log_)(const char*);
};

// The stream's decoded data in a new memory stream.
FILTER* decoded_copy(const PDFVALUE& stream) {
  Value s(stream);
  FilterPtr<> in(open_stream(s.get(), 1));
  FilterPtr<PDFOSTREAM> data(new PDFOSTREAM);
  while (data->copy_from(in.get(), 0x7fffffff) > 0) {
  }
  auto* copy = new MEMSTREAM(data->size());
  if (data->size() > 0) std::memcpy(copy->buf_start, data->data(), data->size());
  return copy;
}

// The parts of PDF/A an embedded PDF may claim under the target.
bool allowed_embedded_part(const TARGETFLAGS& t, int32_t part) {
  if (t.pdfa4) return part == 1 || part == 2 || part == 4;
  return part == 1 || part == 2;
}

// Whether the stream holds a PDF that conforms to the PDF/A part it claims, and that part is
// one the target allows.
bool embedded_pdf_conforms(PDFDOC& doc, const PDFVALUE& stream) {
  if (embedded_pdf_depth >= limits::kMaxEmbeddedPdfNesting) return false;
  if (!value_is_stream(stream)) return false;
  if (embedded_pdf_depth == 0) nested_pdf_checks = 0;
  if (++nested_pdf_checks > limits::kMaxNestedPdfChecks) return false;
  const int32_t depth = opp;
  try {
    FILTER* data = decoded_copy(stream);
    QuietHost quiet;
    std::unique_ptr<PDFDOC, DocumentDeleter> nested(open_document(data, nullptr, 0));
    run_checks(*nested);
    const PDFDOC& n = *nested;
    return n.errors == 0 && n.fixable == 0 && n.xmp.errors == 0 &&
           allowed_embedded_part(doc.targets, n.xmp.stated_part);
  } catch (const VarnelError&) {
    opstack_pop_to(depth);
    return false;
  }
}

// A file specification written directly in a name-tree array becomes an indirect object; the
// element then refers to it.
void make_indirect(PDFDOC& doc, PDFVALUE& names, int32_t index, Value& filespec) {
  if (filespec.type() == PDF_REF) return;
  Value ref = add_new_object(doc, filespec);
  array_put(names, index, ref);
  filespec = ref;
}

void check_tree_filespec(PDFDOC& doc, PDFVALUE& names, int32_t index) {
  const TARGETFLAGS& t = doc.targets;
  Value filespec = array_get(names, index);
  if (!is_filespec(filespec)) return;
  const bool embeds = has_key(filespec, N_EF);
  if (t.any_pdfx) {
    // PDF/X-5 reference XObjects name their files without embedding them: those stay.
    if ((t.pdfx5g || t.pdfx5pg) && !embeds) return;
    if (may_fix(doc, kFixRemoveFilespec)) array_put(names, index, null_value());
    return;
  }
  if (!embeds) return;
  make_indirect(doc, names, index, filespec);
  if (t.pdfa && t.pdfa1) {
    if (may_fix(doc, kFixRemoveEmbeddedFile)) dict_remove(filespec, N_EF);
  } else if (t.pdfa2plus) {
    check_pdfa_embedded_file(doc, filespec);
  } else if (t.pdfua2) {
    check_embedded_filespec(doc, filespec, true);
  }
}

} // namespace

void check_embedded_files_tree(PDFDOC& doc, const PDFVALUE& root) {
  // Depth first, kids in order; a node met again (a /Kids loop) is not walked twice.
  std::vector<Value> pending{Value(root)};
  std::unordered_set<const PDFDICT*> walked;
  while (!pending.empty()) {
    Value node = std::move(pending.back());
    pending.pop_back();
    if (resolve_ref_or_null(node) != PDF_DICT || !walked.insert(node->u.dict).second) continue;
    Value names = dict_get(node, N_Names);
    if (resolve_ref_or_null(names) == PDF_ARRAY)
      for (int32_t i = 1; i < value_length(names); i += 2)
        check_tree_filespec(doc, names, i);
    Value kids = dict_get(node, N_Kids);
    if (resolve_ref_or_null(kids) != PDF_ARRAY) continue;
    for (int32_t i = value_length(kids) - 1; i >= 0; --i)
      pending.push_back(array_get(kids, i));
  }
}

void check_pdfa_embedded_file(PDFDOC& doc, const PDFVALUE& filespec) {
  const TARGETFLAGS& t = doc.targets;
  debug_print("checking embedded file %s\n", value_to_text(filespec));
  set_msg_object(doc, filespec);
  if (!is_string(dict_get(filespec, N_F))) report_check_msg(doc, kMsgError, kMsgFilespecF);
  if (!is_string(dict_get(filespec, N_UF))) report_check_msg(doc, kMsgError, kMsgFilespecUF);
  Value stream = dict_get(dict_get(filespec, N_EF), N_F);
  if (t.pdfa4) {
    check_embedded_file_stream(doc, stream, filespec);
    if (!t.pdfa4e && !t.pdfa4f) check_embedded_pdf(doc, stream);
  } else if (t.pdfa3) {
    check_embedded_file_stream(doc, stream, filespec);
  } else {
    check_embedded_pdf(doc, stream);
  }
}

void check_embedded_filespec(PDFDOC& doc, const PDFVALUE& filespec, bool description_rule) {
  set_msg_object(doc, filespec);
  if (!is_string(dict_get(filespec, N_F))) report_check_msg(doc, kMsgError, kMsgFilespecF);
  if (has_key(dict_get(filespec, N_EF), N_F)) check_af_relationship(doc, filespec);
  if (description_rule) {
    Value desc = dict_get(filespec, N_Desc);
    if (resolve_ref_or_null(desc) != PDF_STRING || value_length(desc) < 1)
      report_check_msg(doc, kMsgError, kMsgDescription);
  }
}

void check_embedded_file_stream(PDFDOC& doc, const PDFVALUE& stream_in, const PDFVALUE& filespec) {
  Value stream(stream_in);
  // Only a dictionary can take the repairs; what is no stream gets no further judgement here.
  if (resolve_ref_or_null(stream) == PDF_DICT) {
    if (!is_mime_type(dict_get(stream, N_Subtype))) {
      report_check_msg(doc, kMsgFixable, kMsgMimeType);
      Value octets;
      set_name_value(octets, intern_name("application/octet-stream"));
      dict_put(stream, N_Subtype, octets);
    }
    Value params = dict_get(stream, N_Params);
    if (resolve_ref_or_null(params) != PDF_DICT) {
      report_check_msg(doc, kMsgFixable, kMsgParams);
      new_dict_value(params, 3);
      dict_put(stream, N_Params, params);
    }
    if (fix_embedded_file_moddate(doc.xmp, params) == 0)
      report_check_msg(doc, kMsgFixable, kMsgModDate);
  }
  check_af_relationship(doc, filespec);
  record_af_entry(doc, filespec, null_value());
}

void check_af_relationship(PDFDOC& doc, const PDFVALUE& filespec_in) {
  Value filespec(filespec_in);
  if (resolve_ref_or_null(filespec) != PDF_DICT) return;
  if (resolved_type(dict_get(filespec, N_AFRelationship)) == PDF_NAME) return;
  report_check_msg(doc, kMsgFixable, kMsgAfRelationship);
  dict_put_name(filespec, N_AFRelationship, N_Unspecified);
}

void check_embedded_pdf(PDFDOC& doc, const PDFVALUE& stream_in) {
  // A stream object named by several file specifications (and met by the name tree, the pass
  // over the objects and the re-check) is opened once per document.
  const bool object = stream_in.type == PDF_REF;
  const uint64_t key =
      object ? uint64_t(uint32_t(stream_in.u.ref.num)) << 32 | uint32_t(stream_in.u.ref.gen) : 0;
  auto& verdicts = doc.checks.embedded_pdf_verdicts;
  auto known = object ? verdicts.find(key) : verdicts.end();
  bool conforms;
  if (known != verdicts.end()) {
    conforms = known->second;
  } else {
    Value stream(stream_in);
    resolve_ref_or_null(stream);
    conforms = embedded_pdf_conforms(doc, stream);
    if (object) verdicts.emplace(key, conforms);
  }
  if (!conforms) report_check_msg(doc, kMsgError, kMsgEmbeddedNotConforming);
}

void record_af_entry(PDFDOC& doc, const PDFVALUE& filespec, const PDFVALUE& referrer) {
  CHECKSTATE& s = doc.checks;
  const Value files = dict_get(filespec, N_EF);
  for (int32_t i = 0; i + 1 < s.af_count; i += 2) {
    if (!values_equal(dict_get(dynarray_grow_value(s.af_entries, i), N_EF), files)) continue;
    PDFVALUE& known = dynarray_grow_value(s.af_entries, i + 1);
    if (known.type == PDF_NULL) assign_value(known, referrer);
    return;
  }
  assign_value(dynarray_grow_value(s.af_entries, s.af_count), filespec);
  assign_value(dynarray_grow_value(s.af_entries, s.af_count + 1), referrer);
  s.af_count += 2;
}

void collect_af_entries(PDFDOC& doc, PDFVALUE& value_in) {
  Value value = Value::adopt(value_in);
  value_in = PDFVALUE{};
  Value af = dict_get(value, N_AF);
  if (resolve_ref_or_null(af) != PDF_ARRAY) return;
  for (int32_t i = 0; i < value_length(af); ++i)
    record_af_entry(doc, array_get(af, i), value);
}

void check_embedded_files(PDFDOC& doc) {
  const TARGETFLAGS& t = doc.targets;
  if (!t.pdfa2plus && !t.pdfua2) return;
  ++doc.pass_stamp;
  doc.loc.object = doc.loc.generation = 0;
  mark_reachable_objects(doc, doc.root);
  if (doc.xref) mark_reachable_objects(doc, doc.xref->trailer);
  // The file specifications first: the checks below may add objects.
  std::vector<Value> filespecs;
  for (XREFSECTION* s = doc.xref; s; s = s->next)
    for (int32_t i = 0; i < s->count; ++i) {
      XREFENTRY& e = s->entries[i];
      if (e.objnum == 0 || e.generation < 0 || e.generation >= kFreeGeneration ||
          e.pass_stamp != doc.pass_stamp || find_xref_entry(doc, e.objnum, e.generation) != &e)
        continue;
      Value v(e.value);
      if (is_filespec(v) && has_key(v, N_EF))
        filespecs.push_back(Value(ref_value(e.objnum, e.generation, &doc)));
    }
  for (const Value& filespec : filespecs) {
    if (t.pdfua2)
      check_embedded_filespec(doc, filespec, false);
    else
      check_pdfa_embedded_file(doc, filespec);
  }
  doc.loc.object = doc.loc.generation = 0;
}

void report_unassociated_files(PDFDOC& doc) {
  CHECKSTATE& s = doc.checks;
  std::vector<Value> unassociated;
  for (int32_t i = 0; i + 1 < s.af_count; i += 2) {
    if (dynarray_grow_value(s.af_entries, i + 1).type != PDF_NULL) continue;
    const Value filespec(dynarray_grow_value(s.af_entries, i));
    report_object_msg(doc, filespec, kMsgFixable, kMsgUnassociated);
    unassociated.push_back(filespec);
  }
  if (unassociated.empty()) return;
  Value old = dict_get(doc.catalog, N_AF);
  const int32_t n = resolve_ref_or_null(old) == PDF_ARRAY ? value_length(old) : 0;
  Value af;
  new_array_value(af, n + int32_t(unassociated.size()));
  for (int32_t i = 0; i < n; ++i)
    array_put(af, i, array_get(old, i));
  for (size_t i = 0; i < unassociated.size(); ++i)
    array_put(af, n + int32_t(i), unassociated[i]);
  dict_put(doc.catalog, N_AF, af);
}

} // namespace varnel
