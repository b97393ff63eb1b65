// Marked content in the rewriter: the sequences that tie content to a structure tree (an
// integer /MCID) and the artifact marks go with their EMC; every other sequence stays.
#include <string_view>

#include "content/resources.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/opstack.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "tagged/content_rewriter.h"
#include "writer/serialise.h"

namespace varnel {

namespace {

// Containers of a property list written into content are followed this deep at most.
constexpr int32_t kMaxPropertyNesting = 8;

void push_kept(CONTENTREWRITER& rw, bool kept) {
  dynarray_at(rw.kept, rw.kept_depth++) = kept ? 1 : 0;
}

bool is_artifact(const PDFVALUE& tag) {
  return tag.type == PDF_NAME && tag.u.name == builtin_name(N_Artifact);
}

bool has_integer_mcid(const PDFVALUE& properties) {
  Value mcid = dict_get(properties, N_MCID);
  resolve_ref(mcid);
  return mcid.type() == PDF_INTEGER;
}

// Whether the value can stand in content as it is: no references, no streams.
bool direct_value(const PDFVALUE& v, int32_t depth) {
  switch (v.type) {
  case PDF_NULL:
  case PDF_BOOLEAN:
  case PDF_INTEGER:
  case PDF_REAL:
  case PDF_NAME:
  case PDF_STRING:
    return true;
  case PDF_ARRAY:
    if (depth >= kMaxPropertyNesting) return false;
    for (int32_t i = 0; i < v.u.array->length; ++i)
      if (!direct_value(v.u.array->elems[i], depth + 1)) return false;
    return true;
  case PDF_DICT:
    if (depth >= kMaxPropertyNesting || v.u.dict->stream) return false;
    for (int32_t i = 0; i < v.u.dict->nslots; ++i)
      if (v.u.dict->slots[i].key && !direct_value(v.u.dict->slots[i].value, depth + 1))
        return false;
    return true;
  default:
    return false;
  }
}

// The property list without /MCID, its entries resolved; entries that would need a reference
// inside content are left out.
Value properties_without_mcid(const PDFVALUE& properties) {
  Value out;
  const PDFDICT* body = properties.u.dict;
  new_dict_value(out, body->nslots);
  for (int32_t i = 0; i < body->nslots; ++i) {
    PDFNAME* key = body->slots[i].key;
    if (!key || key == builtin_name(N_MCID)) continue;
    Value v(body->slots[i].value);
    resolve_ref(v);
    if (direct_value(v, 0)) dict_put(out, key, v);
  }
  return out;
}

// "/Span" with the property list, then BDC: the structure's replacement text stays with the
// content it replaces.
void write_span(CONTENTREWRITER& rw, const PDFVALUE& properties) {
  PDFDOC& doc = *rw.doc;
  write_text(rw, "/Span");
  // Strings inside content are never encrypted on their own.
  WRITERSTATE& w = doc.writer;
  const int32_t crypt = w.string_crypt_num;
  w.string_crypt_num = 0;
  w.separator = 0;
  try {
    write_value(doc, properties, *rw.output, 0);
  } catch (...) {
    w.string_crypt_num = crypt;
    throw;
  }
  w.string_crypt_num = crypt;
  write_text(rw, "BDC\n");
}

} // namespace

void filter_bdc(CONTENTREWRITER& rw) {
  PDFDOC& doc = *rw.doc;
  bool removed = false;
  Value span; // the property list to keep as /Span, when it holds replacement text
  {
    OpstackGuard guard;
    const int32_t depth = opp;
    if (parse_pending_operands(rw) && opp - depth >= 2) {
      // A properties name stands for its entry in the resources' /Properties.
      if (resolve_operand(1) == PDF_NAME) lookup_resource(doc, N_Properties);
      Value tag(opstack_operand(2)), properties(opstack_operand(1));
      resolve_ref(properties);
      if (is_artifact(tag)) {
        removed = true;
      } else if (properties.type() == PDF_DICT && has_integer_mcid(properties)) {
        removed = true;
        Value text = dict_get(properties, N_ActualText);
        if (text.type() != PDF_NULL) span = properties_without_mcid(properties);
      }
    }
    opstack_pop_to(depth);
  }
  push_kept(rw, !removed || span.type() != PDF_NULL);
  if (span.type() != PDF_NULL) {
    drop_pending(rw);
    write_span(rw, span);
  } else if (removed) {
    drop_pending(rw);
  } else {
    write_operator(rw);
  }
}

void filter_bmc(CONTENTREWRITER& rw) {
  bool removed = false;
  if (rw.segment_count >= 2) {
    const REWRITESEGMENT& tag = rw.segments.ptr[rw.segment_count - 2];
    removed = tag.kind == kTokenName && rw.lex.name_length >= 0 &&
              std::string_view(rw.lex.name, size_t(rw.lex.name_length)) == "Artifact";
  }
  push_kept(rw, !removed);
  if (removed)
    drop_pending(rw);
  else
    write_operator(rw);
}

void filter_emc(CONTENTREWRITER& rw) {
  // An EMC that closes nothing has no sequence to end: it goes.
  const bool kept = rw.kept_depth > 0 && rw.kept.ptr[--rw.kept_depth] != 0;
  if (kept)
    write_operator(rw);
  else
    drop_pending(rw);
}

} // namespace varnel
