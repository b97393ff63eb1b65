/*
 * Sets up, resets and tears down the state of an XMPDOC, and provides its report and text-pooling
 * helpers. xmp_create allocates the working state and fills the name, namespace, property and
 * field tables; xmp_reset_for_parse then returns the object to its starting point before a packet
 * is read, relying on those tables being there. Names are interned in the document's pool, so
 * other code, such as the writer, can compare them by pointer. xmp_destroy frees everything and
 * leaves a default object.
 */
#include "xmp/xmpdoc.h"

#include <cstring>
#include <new>

#include "core/errors.h"
#include "xmp/namespaces.h"
#include "xmp/schema_tables.h"
#include "xmp/triple_store.h"
#include "xmp/xmp_aux.h"

namespace varnel {

// These three markers are recognised by address, not by content: the writer tests subject ==
// kXmpAbout. A copy with the same characters would not match.
const char kXmpAbout[] = "XMP rdf:about";
const char kXmpDeleted[] = "?deleted?";
const char kXmpDeletedDouble[] = "?deleted double?";

namespace {

struct KEYWORDTEXT {
  const char* prefix;
  const char* local;
};

// Row k becomes xmp.keywords[k] in build_tables, so the rows must stay in the order of the KW_
// enumerators.
constexpr KEYWORDTEXT kKeywords[KW_COUNT] = {
    {"rdf", "Description"}, {"rdf", "ID"},        {"rdf", "RDF"},
    {"rdf", "about"},       {"rdf", "aboutEach"}, {"rdf", "aboutEachPrefix"},
    {"rdf", "bagID"},       {"rdf", "datatype"},  {"rdf", "li"},
    {"rdf", "nodeID"},      {"rdf", "parseType"}, {"rdf", "resource"},
    {"rdf", "type"},        {"x", "xapmeta"},     {"x", "xmpmeta"},
    {"xml", "lang"},
};

// Code that tests t.predicate against xmp.names.rdf_type compares pointers, which works only when
// both sides were interned in xmp.pool.
void pool_names(XMPDOC& xmp) {
  XMPNAMES& n = xmp.names;
  auto p = [&xmp](const char* text) { return pool_intern(xmp.pool, text); };
  n.xml = p("xml");
  n.xmlns = p("xmlns");
  n.Resource = p("Resource");
  n.rdf_type = p("rdf:type");
  n.rdf_value = p("rdf:value");
  n.rdf_Alt = p("rdf:Alt");
  n.rdf_Bag = p("rdf:Bag");
  n.rdf_Seq = p("rdf:Seq");
  n.blank = p("blank");
  n.resource = p("resource");
  n.x_default = p("x-default");
  n.text_lang = p("text-lang");
  n.pdfaExtension_schemas = p("pdfaExtension:schemas");
  n.pdfaSchema_prefix = p("pdfaSchema:prefix");
  n.pdfaSchema_schema = p("pdfaSchema:schema");
  n.pdfaSchema_namespaceURI = p("pdfaSchema:namespaceURI");
  n.pdfaSchema_property = p("pdfaSchema:property");
  n.pdfaSchema_valueType = p("pdfaSchema:valueType");
  n.pdfaProperty_category = p("pdfaProperty:category");
  n.pdfaProperty_description = p("pdfaProperty:description");
  n.pdfaProperty_name = p("pdfaProperty:name");
  n.pdfaProperty_valueType = p("pdfaProperty:valueType");
  n.pdfaType_prefix = p("pdfaType:prefix");
  n.pdfaType_description = p("pdfaType:description");
  n.pdfaType_field = p("pdfaType:field");
  n.pdfaType_type = p("pdfaType:type");
  n.pdfaType_namespaceURI = p("pdfaType:namespaceURI");
  n.pdfaField_name = p("pdfaField:name");
  n.pdfaField_valueType = p("pdfaField:valueType");
  n.pdfaField_description = p("pdfaField:description");
  n.pdfaid_conformance = p("pdfaid:conformance");
  n.pdfaid_part = p("pdfaid:part");
  n.pdfaid_rev = p("pdfaid:rev");
  // value_types keeps the index order of xmp_value_type_names, so an index into one holds for the
  // other.
  const char* const* types = xmp_value_type_names();
  for (int i = 0; i < kXmpValueTypeNames; ++i)
    n.value_types[i] = p(types[i]);
  n.dc_title = p("dc:title");
  n.dc_creator = p("dc:creator");
  n.dc_description = p("dc:description");
  n.pdf_Keywords = p("pdf:Keywords");
  n.xmp_CreatorTool = p("xmp:CreatorTool");
  n.pdf_Producer = p("pdf:Producer");
  n.xmp_CreateDate = p("xmp:CreateDate");
  n.xmp_ModifyDate = p("xmp:ModifyDate");
  n.xmp_MetadataDate = p("xmp:MetadataDate");
  n.pdf_Trapped = p("pdf:Trapped");
  n.pdfe_ISO_PDFEVersion = p("pdfe:ISO_PDFEVersion");
  n.empty = p("");
  n.type = p("type");
  n.rdf_Description = p("rdf:Description");
}

// The namespace rows come first because the keyword loop reads URIs back out of std_ns.
void build_tables(XMPDOC& xmp) {
  const XMPSTDNAMESPACE* rows = xmp_standard_namespaces();
  for (int i = 0; i < kXmpStdNamespaces; ++i)
    xmp.std_ns[i] = {pool_intern(xmp.pool, rows[i].uri), pool_intern(xmp.pool, rows[i].prefix)};
  const XMPSCHEMAPAIR* props = xmp_builtin_properties();
  for (int i = 0; i < kXmpBuiltinProperties; ++i)
    dynarray_at(xmp.properties, i) = {pool_intern(xmp.pool, props[i].name),
                                      pool_intern(xmp.pool, props[i].type)};
  // Built-in rows fill the front of the table, so setting the count back to this number drops
  // whatever was appended later. The fields work the same way.
  xmp.property_count = kXmpBuiltinProperties;
  const XMPSCHEMAPAIR* fields = xmp_builtin_fields();
  for (int i = 0; i < kXmpBuiltinFields; ++i)
    dynarray_at(xmp.fields, i) = {pool_intern(xmp.pool, fields[i].name),
                                  pool_intern(xmp.pool, fields[i].type)};
  xmp.field_count = kXmpBuiltinFields;
  for (int k = 0; k < KW_COUNT; ++k) {
    XMPTOKEN& t = xmp.keywords[k];
    t.kind = XML_START;
    t.prefix = pool_intern(xmp.pool, kKeywords[k].prefix);
    t.std_prefix = t.prefix;
    const int row = xmp_std_row_of_prefix(xmp, t.prefix);
    // A keyword whose prefix has no standard row gets a null URI.
    t.uri = row >= 0 ? xmp.std_ns[row].first : nullptr;
    t.local = pool_intern(xmp.pool, kKeywords[k].local);
    t.value = nullptr;
  }
  pool_names(xmp);
}

// Also runs on a partly built object, hence the tests for null output and aux. Counts and pooled
// pointers are left stale, so each caller assigns a fresh XMPDOC afterwards.
void free_members(XMPDOC& xmp) {
  if (xmp.output) {
    xmp.output->close();
    delete xmp.output;
    xmp.output = nullptr;
  }
  dynarray_free(xmp.text);
  dynarray_free(xmp.scope);
  dynarray_free(xmp.tokens);
  dynarray_free(xmp.levels);
  dynarray_free(xmp.triples);
  dynarray_free(xmp.declared);
  dynarray_free(xmp.properties);
  dynarray_free(xmp.fields);
  dynarray_free(xmp.ext_types);
  if (xmp.aux) {
    pool_destroy(xmp.aux->blank_pool);
    delete xmp.aux;
    xmp.aux = nullptr;
  }
  pool_destroy(xmp.pool);
}

} // namespace

// The object must already be initialised, since its old members are freed first; a reporter set
// before the call is lost. On failure everything is released, the object is left in its default
// state, and running out of memory surfaces as a limit error while other exceptions pass through
// unchanged.
void xmp_create(XMPDOC& xmp, PDFDOC* doc) {
  xmp_destroy(xmp);
  try {
    xmp.aux = new XMPAUX;
    xmp.output = new PDFOSTREAM;
    build_tables(xmp);
    // Needs pool_names to have run, as the outermost level starts with the pooled text_lang
    // qualifier, which the writer does not write as xml:lang.
    dynarray_at(xmp.levels, 0) = {0, 0, 0, 0, nullptr, xmp.names.text_lang};
  } catch (const std::bad_alloc&) {
    free_members(xmp);
    xmp = XMPDOC{};
    throw_limitcheck();
  } catch (...) {
    free_members(xmp);
    xmp = XMPDOC{};
    throw;
  }
  xmp.doc = doc;
}

void xmp_destroy(XMPDOC& xmp) {
  free_members(xmp);
  xmp = XMPDOC{};
}

// The counters advance even when no reporter or document is set. Flags 4 counts as an error, 1 and
// 3 as changes; other values are only passed on.
void xmp_report(XMPDOC& xmp, uint32_t flags, int32_t code, const char* text1, const char* text2,
                const char* text3, const char* text4) {
  if (flags == 4) ++xmp.errors;
  if (flags == 1 || flags == 3) ++xmp.changes;
  if (xmp.reporter && xmp.doc) xmp.reporter(*xmp.doc, flags, code, text1, text2, text3, text4);
}

// Markers and blank node names come back untouched because their identity is their address;
// interning them would yield a different pointer that no longer matches. Null stays null.
const char* xmp_pool(XMPDOC& xmp, const char* text) {
  if (!text || text == kXmpAbout || text == kXmpDeleted || text == kXmpDeletedDouble) return text;
  if (xmp_is_blank_node(xmp, text)) return text;
  return pool_intern(xmp.pool, text);
}

// The terminator is stored at text_length without being counted, so with a length of 5 it goes to
// index 5 and the length stays 5. A zero byte inside the text would end the pooled string early.
const char* xmp_pool_text_buffer(XMPDOC& xmp) {
  dynarray_at(xmp.text, xmp.text_length) = 0;
  return pool_intern(xmp.pool, reinterpret_cast<const char*>(xmp.text.ptr));
}

// Requires a successful xmp_create, because aux and the pooled names are used. The pool itself is
// kept, so names interned earlier remain valid.
void xmp_reset_for_parse(XMPDOC& xmp) {
  xmp_clear_triples(xmp);
  xmp.declared_count = 0;
  xmp.scope_count = 0;
  xmp.token_count = 0;
  xmp.blank_count = 0;
  xmp.wrapper_flags = 0;
  xmp.stated_letter = 0;
  xmp.stated_part = 0;
  xmp.changes = 0;
  xmp.errors = 0;
  xmp.read_end = kXmpReadWhole;
  xmp.property_count = kXmpBuiltinProperties;
  xmp.field_count = kXmpBuiltinFields;
  xmp.text_length = 0;
  xmp.depth = 0;
  xmp.token_depth = 0;
  xmp.empty_element = 0;
  xmp.attr_index = 0;
  xmp.attr_count = 0;
  xmp.current = 0;
  xmp.pushed_count = 0;
  xmp.pending_unit = -1;
  xmp.head_length = 0;
  xmp.head_pos = 0;
  xmp.encoding = kXmpUtf8;
  xmp.last_kind = -1;
  xmp.pending_kind = -1;
  xmp.declaration_result = 0;
  dynarray_at(xmp.levels, 0) = {0, 0, 0, 0, nullptr, xmp.names.text_lang};
  XMPAUX& aux = *xmp.aux;
  aux.innermost.clear();
  aux.declared_by_pair.clear();
  aux.declared_by_uri.clear();
  aux.uri_of_prefix.clear();
  aux.made_up_prefixes = 0;
  aux.datatypes.clear();
  // Rows and indexed count must be cleared together. If 5 appended rows had been indexed and the
  // next packet appended 7, a kept count would pass the first 5 off as indexed while the map still
  // held the old names.
  aux.property_rows.clear();
  aux.properties_indexed = 0;
  aux.field_rows.clear();
  aux.fields_indexed = 0;
  aux.open_structs.clear();
}

} // namespace varnel
