#include "api/attach_file.h"

#include <cstdio>
#include <string>

#include "api/file_contents.h"
#include "api/name_tree.h"
#include "api/new_document.h"
#include "core/builtin_names.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "writer/serialise.h"

namespace varnel {

namespace {

struct ATTACHSPEC {
  std::string relationship;
  std::string subtype;
  std::string file_name;
  std::string path;
};

// The text up to the next ":" (or the end), of which at most max bytes are kept; p moves past
// the ":".
std::string next_field(const char*& p, size_t max) {
  std::string field;
  while (*p && *p != ':') {
    if (field.size() < max) field.push_back(*p);
    ++p;
  }
  if (*p == ':') ++p;
  return field;
}

ATTACHSPEC split_value(const char* value) {
  ATTACHSPEC s;
  const char* p = value ? value : "";
  s.relationship = next_field(p, kMaxAttachName);
  s.subtype = next_field(p, kMaxAttachName);
  s.file_name = next_field(p, kMaxAttachFileName);
  s.path = p;
  return s;
}

Value name_of(const std::string& text) {
  Value v;
  set_name_value(v, intern_name(text.c_str()));
  return v;
}

// True when v is the very reference r (same object and generation).
bool same_reference(const PDFVALUE& v, const PDFVALUE& r) {
  return v.type == PDF_REF && r.type == PDF_REF && v.u.ref.num == r.u.ref.num &&
         v.u.ref.gen == r.u.ref.gen && v.u.ref.doc == r.u.ref.doc;
}

// The new /AF array: the old /AF's elements (a value that is not an array counts as one
// element, a missing one as none) without the file specifications an attachment of the same
// name replaced, followed by the new file specification.
Value new_af_array(const PDFVALUE& catalog, const PDFVALUE& filespec,
                   const std::vector<Value>& replaced) {
  Value old = dict_get(catalog, N_AF);
  resolve_ref(old);
  std::vector<PDFVALUE> elems;
  auto keep = [&](const PDFVALUE& e) {
    for (const Value& r : replaced)
      if (same_reference(e, r)) return;
    elems.push_back(e);
  };
  if (old.type() == PDF_ARRAY) {
    for (int32_t i = 0; i < old->u.array->length; ++i)
      keep(old->u.array->elems[i]);
  } else if (old.type() != PDF_NULL && old.type() != PDF_MISSING) {
    keep(old);
  }
  Value af;
  PDFARRAY* a = new_array_value(af, int32_t(elems.size() + 1));
  for (size_t i = 0; i < elems.size(); ++i)
    assign_value(a->elems[i], elems[i]);
  assign_value(a->elems[elems.size()], filespec);
  return af;
}

} // namespace

void dump_object(PDFDOC& doc, const PDFVALUE& value) {
  PDFOSTREAM out;
  const int32_t raw = doc.writer.raw_references;
  doc.writer.raw_references = 1;
  try {
    write_value(doc, value, out, 0);
  } catch (...) {
    doc.writer.raw_references = raw;
    throw;
  }
  doc.writer.raw_references = raw;
  if (out.size() > 0) std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

void attach_file(PDFDOC& doc, const char* value) {
  const ATTACHSPEC spec = split_value(value);
  Value relationship = name_of(spec.relationship);
  Value subtype = name_of(spec.subtype);
  Value file_name;
  new_string_value(file_name, spec.file_name.data(), int32_t(spec.file_name.size()));

  debug_print("Attach file: %s\n", spec.path.c_str());
  dump_object(doc, relationship);
  dump_object(doc, subtype);
  dump_object(doc, file_name);

  PDFOSTREAM* data = read_file_contents(doc, spec.path.c_str());
  if (!data) return;

  // Embedded file stream.
  Value embedded;
  new_dict_value(embedded, 3);
  dict_put(embedded, N_Subtype, subtype);
  dict_put(embedded, N_Length, int_value(int64_t(data->size())));
  Value embedded_ref = new_indirect_object(doc, embedded);
  flate_compress_stream(embedded, data, 0); // the body is the object's: it gets the data

  // File specification.
  Value filespec;
  new_dict_value(filespec, 6);
  dict_put(filespec, N_Type, builtin_name_value(N_Filespec));
  dict_put(filespec, N_AFRelationship, relationship);
  Value ef;
  new_dict_value(ef, 1);
  dict_put(ef, N_F, embedded_ref);
  dict_put(filespec, N_EF, ef);
  dict_put(filespec, N_F, file_name);
  dict_put(filespec, N_UF, file_name);
  Value filespec_ref = new_indirect_object(doc, filespec);

  // The name tree first, to learn which earlier attachment of the same name it replaces.
  Value names = dict_get(doc.catalog, N_Names);
  Value old_root = dict_get(names, N_EmbeddedFiles);
  std::vector<Value> replaced;
  Value new_root = add_to_name_tree(doc, old_root, file_name, filespec_ref, &replaced);

  Value af = new_af_array(doc.catalog, filespec_ref, replaced);
  Value af_ref = new_indirect_object(doc, af);
  dict_put(doc.catalog, N_AF, af_ref);

  if (names.type() == PDF_NULL) {
    Value fresh;
    new_dict_value(fresh, 3);
    names = new_indirect_object(doc, fresh);
    dict_put(doc.catalog, N_Names, names);
  }
  Value root_ref = new_indirect_object(doc, new_root);
  dict_put(names, N_EmbeddedFiles, root_ref);
}

} // namespace varnel
