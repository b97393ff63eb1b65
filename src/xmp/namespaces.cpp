/*
 * Keeps the fixed table of prefixes and URIs and, separately, the stack of namespace bindings in
 * force at a point of a packet. Row searches compare pointers, so an equal text that is not pooled
 * in the same XMP object gives -1. Pushing a binding records the entry it hides, and dropping a
 * level puts that entry back, so finding a prefix takes one map lookup and no walk over the stack.
 */
#include "xmp/namespaces.h"

#include "xmp/xmp_aux.h"
#include "xmp/xmpdoc.h"

namespace varnel {

namespace {

// The kNsRow constants index this table, so inserting or moving a row means changing them too: x
// stands at 10, rdf at 31, xml at 35. The prefix xmpidq stands at 29 and again at 32; a search
// from the top stops at 29.
constexpr XMPSTDNAMESPACE kRows[kXmpStdNamespaces] = {
    {"pdfaid", "http://www.aiim.org/pdfa/ns/id/"},
    {"pdfaExtension", "http://www.aiim.org/pdfa/ns/extension/"},
    {"pdfaField", "http://www.aiim.org/pdfa/ns/field#"},
    {"pdfaProperty", "http://www.aiim.org/pdfa/ns/property#"},
    {"pdfaSchema", "http://www.aiim.org/pdfa/ns/schema#"},
    {"pdfaType", "http://www.aiim.org/pdfa/ns/type#"},
    {"pdfuaid", "http://www.aiim.org/pdfua/ns/id/"},
    {"pdfe", "http://www.aiim.org/pdfe/ns/id/"},
    {"pdfvtid", "http://www.npes.org/pdfvt/ns/id/"},
    {"pdfxid", "http://www.npes.org/pdfx/ns/id/"},
    {"x", "adobe:ns:meta/"},
    {"exif", "http://ns.adobe.com/exif/1.0/"},
    {"pdf", "http://ns.adobe.com/pdf/1.3/"},
    {"photoshop", "http://ns.adobe.com/photoshop/1.0/"},
    {"tiff", "http://ns.adobe.com/tiff/1.0/"},
    {"xmp", "http://ns.adobe.com/xap/1.0/"},
    {"xmpBJ", "http://ns.adobe.com/xap/1.0/bj/"},
    {"xapG", "http://ns.adobe.com/xap/1.0/g/"},
    {"xapGImg", "http://ns.adobe.com/xap/1.0/g/img/"},
    {"xmpDM", "http://ns.adobe.com/xmp/1.0/DynamicMedia/"},
    {"xmpMM", "http://ns.adobe.com/xap/1.0/mm/"},
    {"xmpRights", "http://ns.adobe.com/xap/1.0/rights/"},
    {"stDim", "http://ns.adobe.com/xap/1.0/sType/Dimensions#"},
    {"stFnt", "http://ns.adobe.com/xap/1.0/sType/Font#"},
    {"stJob", "http://ns.adobe.com/xap/1.0/sType/Job#"},
    {"stEvt", "http://ns.adobe.com/xap/1.0/sType/ResourceEvent#"},
    {"stRef", "http://ns.adobe.com/xap/1.0/sType/ResourceRef#"},
    {"stVer", "http://ns.adobe.com/xap/1.0/sType/Version#"},
    {"xmpTPg", "http://ns.adobe.com/xap/1.0/t/pg/"},
    {"xmpidq", "http://ns.adobe.com/xmp/Identifier/qual/1.0/"},
    {"dc", "http://purl.org/dc/elements/1.1/"},
    {"rdf", "http://www.w3.org/1999/02/22-rdf-syntax-ns#"},
    {"xmpidq", "http://ns.adobe.com/xmp/Identifier/qual/1.0/"},
    {"aux", "http://ns.adobe.com/exif/1.0/aux/"},
    {"crs", "http://ns.adobe.com/camera-raw-settings/1.0/"},
    {"xml", "xml"},
};

} // namespace

const char kPdfxNamespace[] = "http://ns.adobe.com/pdfx/1.3/";

const XMPSTDNAMESPACE* xmp_standard_namespaces() { return kRows; }

int xmp_std_row_of_uri(const XMPDOC& xmp, const char* uri) {
  if (!uri) return -1;
  for (int i = 0; i < kXmpStdNamespaces; ++i)
    if (xmp.std_ns[i].first == uri) return i;
  return -1;
}

int xmp_std_row_of_prefix(const XMPDOC& xmp, const char* prefix) {
  if (!prefix) return -1;
  for (int i = 0; i < kXmpStdNamespaces; ++i)
    if (xmp.std_ns[i].second == prefix) return i;
  return -1;
}

// With "dc" at index 2 and declared again at index 5, entry 5 gets shadowed = 2 and the map then
// names 5. Push in order of depth, since dropping stops at the first entry that is shallower than
// its level.
void xmp_scope_push(XMPDOC& xmp, const XMPNSENTRY& entry) {
  XMPAUX& aux = *xmp.aux;
  const int32_t i = xmp.scope_count;
  XMPNSENTRY& e = dynarray_at(xmp.scope, i);
  e = entry;
  auto [it, added] = aux.innermost.try_emplace(entry.prefix, i);
  e.shadowed = added ? -1 : it->second;
  it->second = i;
  ++xmp.scope_count;
}

// The result points into the scope array, so use it before the next push or drop.
const XMPNSENTRY* xmp_scope_find(XMPDOC& xmp, const char* prefix) {
  auto it = xmp.aux->innermost.find(prefix);
  return it == xmp.aux->innermost.end() ? nullptr : &xmp.scope.ptr[it->second];
}

// Goes from the innermost entry outwards, so bindings of one prefix are undone in the reverse
// order of their declaration.
void xmp_scope_drop(XMPDOC& xmp, int32_t level) {
  XMPAUX& aux = *xmp.aux;
  while (xmp.scope_count > 0 && xmp.scope.ptr[xmp.scope_count - 1].depth >= level) {
    const XMPNSENTRY& e = xmp.scope.ptr[--xmp.scope_count];
    if (e.shadowed < 0)
      aux.innermost.erase(e.prefix);
    else
      aux.innermost[e.prefix] = e.shadowed;
  }
}

} // namespace varnel
