// XMPDOC: one XMP packet held as a flat table of RDF statements (XMPTRIPLE), with the private
// string pool that owns every text of it, the state of the XML pull parser, the standard
// namespace table, the schema tables and the writer's output buffer.
//
// Public surface of src/xmp (each header declares what its file offers):
//   xmp/xmpdoc.h        the records, construction, destruction and the report of findings
//   xmp/triple_store.h  adding, finding, changing and removing statements
//   xmp/xml_parser.h    parse_xmp and the token pull (xml_next_token) with the token helpers
//   xmp/rdf_reader.h    read_xmp: the packet wrapper and RDF/XML into statements
//   xmp/xmp_writer.h    write_xmp_packet and the element primitives
//   xmp/namespaces.h    the standard namespace table
//   xmp/schema_tables.h the built-in property, field and value type names
//
// Texts held by the object live in its pool and compare by identity, never by content. The
// three constant subjects (kXmpAbout, kXmpDeleted, kXmpDeletedDouble) are outside the pool,
// also compared by identity. Blank node names ("zzz_001", ...) are pooled apart from the texts
// read from a packet, so that a packet's rdf:about="zzz_001" is never taken for a blank node.
#pragma once

#include <cstdint>

#include "core/dynarray.h"
#include "core/memstream.h"
#include "core/string_pool.h"

namespace varnel {

struct PDFDOC;
struct FILTER;
struct XMPAUX;

// How the XMP object reports its findings (the document's check-message reporter).
using XMP_REPORTER = void (*)(PDFDOC& doc, uint32_t flags, int32_t code, const char* text1,
                              const char* text2, const char* text3, const char* text4);

// The constant subjects: a property of the document itself, and the two marks of a detached
// statement (left in the table, reached by no reader or writer).
extern const char kXmpAbout[];         // "XMP rdf:about"
extern const char kXmpDeleted[];       // "?deleted?"
extern const char kXmpDeletedDouble[]; // "?deleted double?"

// Token kinds of the XML pull parser; a negative kind means the stream ended with an error.
enum XMPTOKENKIND : int32_t {
  XML_WHITESPACE = 0,
  XML_START = 1, // also the kind of attribute tokens
  XML_END = 2,
  XML_PI = 3,
  XML_COMMENT = 4,
  XML_CDATA = 5,
  XML_TEXT = 6,
  XML_EOF = 7,
};

struct XMPTOKEN {
  int32_t kind;
  const char* prefix;     // as written, or null
  const char* std_prefix; // standard prefix of the namespace in force (elements, attributes)
  const char* uri;        // namespace URI, or null
  const char* local;      // local name
  const char* value;      // text of a text-like token, or an attribute's value
};

// One RDF statement; four pooled texts. A detached statement has the subject null, kXmpDeleted
// or kXmpDeletedDouble.
struct XMPTRIPLE {
  const char* subject;
  const char* predicate;
  const char* object;
  const char* qualifier;
};

// A namespace scope entry (reader and writer).
struct XMPNSENTRY {
  const char* prefix;       // as declared; null for the default namespace
  const char* std_prefix;   // the prefix statements use for this namespace, or null
  const char* uri_declared; // as declared
  const char* uri;          // in force (null for the default namespace)
  int32_t depth;            // level of the element that declared it
  int32_t shadowed;         // index of the entry with the same prefix it hides, -1 none
};

// One open element of the reader: its first token (the start tag) and how many tokens it has
// (itself and its kept attributes), the rdf:li item counter of its content, its local name and
// the language in force inside it.
struct XMPLEVEL {
  int32_t first_token;
  int32_t token_count;
  int32_t item_counter;
  int32_t reserved;
  const char* local;
  const char* lang;
};

// {URI, prefix}, {qualified name, value type} or {type name, kind}.
struct XMPPAIR {
  const char* first;
  const char* second;
};

// A namespace met in a packet whose URI is not in the standard table: the URI, the prefix as
// written, and the prefix its statements use (the written one unless that one already stands
// for another namespace, when a made-up "nsN" takes its place).
struct XMPDECLNS {
  const char* uri;
  const char* prefix;
  const char* std_prefix;
};

// The 16 keyword tokens, in this order.
enum XMPKEYWORD : int32_t {
  KW_RDF_DESCRIPTION,
  KW_RDF_ID,
  KW_RDF_RDF,
  KW_RDF_ABOUT,
  KW_RDF_ABOUTEACH,
  KW_RDF_ABOUTEACHPREFIX,
  KW_RDF_BAGID,
  KW_RDF_DATATYPE,
  KW_RDF_LI,
  KW_RDF_NODEID,
  KW_RDF_PARSETYPE,
  KW_RDF_RESOURCE,
  KW_RDF_TYPE,
  KW_X_XAPMETA,
  KW_X_XMPMETA,
  KW_XML_LANG,
  KW_COUNT
};

inline constexpr int kXmpStdNamespaces = 36;
inline constexpr int kXmpValueTypeNames = 38;

// Pooled names used for identity comparisons.
struct XMPNAMES {
  const char* xml;
  const char* xmlns;
  const char* Resource;
  const char* rdf_type;
  const char* rdf_value;
  const char* rdf_Alt;
  const char* rdf_Bag;
  const char* rdf_Seq;
  const char* blank;
  const char* resource;
  const char* x_default;
  const char* text_lang;
  // Extension schema names.
  const char* pdfaExtension_schemas;
  const char* pdfaSchema_prefix;
  const char* pdfaSchema_schema;
  const char* pdfaSchema_namespaceURI;
  const char* pdfaSchema_property;
  const char* pdfaSchema_valueType;
  const char* pdfaProperty_category;
  const char* pdfaProperty_description;
  const char* pdfaProperty_name;
  const char* pdfaProperty_valueType;
  const char* pdfaType_prefix;
  const char* pdfaType_description;
  const char* pdfaType_field;
  const char* pdfaType_type;
  const char* pdfaType_namespaceURI;
  const char* pdfaField_name;
  const char* pdfaField_valueType;
  const char* pdfaField_description;
  const char* pdfaid_conformance;
  const char* pdfaid_part;
  const char* pdfaid_rev;
  const char* value_types[kXmpValueTypeNames]; // in the order of xmp_value_type_names()
  const char* dc_title;
  const char* dc_creator;
  const char* dc_description;
  const char* pdf_Keywords;
  const char* xmp_CreatorTool;
  const char* pdf_Producer;
  const char* xmp_CreateDate;
  const char* xmp_ModifyDate;
  const char* xmp_MetadataDate;
  const char* pdf_Trapped;
  const char* pdfe_ISO_PDFEVersion;
  // Also used by the reader and the writer.
  const char* empty;           // ""
  const char* type;            // qualifier of an rdf:type given as an attribute
  const char* rdf_Description; // the name of an untyped nested node
};

// Wrapper flags.
inline constexpr int32_t kXpacketBegin = 1;
inline constexpr int32_t kXpacketEnd = 2;

// How a packet read ended (XMPDOC::read_end).
inline constexpr int32_t kXmpReadWhole = 0;
inline constexpr int32_t kXmpReadCutShort = 1;
inline constexpr int32_t kXmpReadTooLarge = 2;

// Input encodings: 0 one byte per character (UTF-8 passed through), 16 and 32 little-endian
// 16- and 32-bit units, -16 and -32 big-endian.
inline constexpr int32_t kXmpUtf8 = 0;

struct XMPDOC {
  // Input: borrowed, never closed here. Giving up on a packet sets it to null, which ends the
  // input for every later read; its owner closes it.
  FILTER* input = nullptr;
  // Scratch text: token texts and composed names before they are pooled.
  DYNARRAY<uint8_t> text;
  int32_t text_length = 0;
  STRINGPOOL pool;
  // Namespace scope (reader while parsing, writer while writing).
  DYNARRAY<XMPNSENTRY> scope;
  int32_t scope_count = 0;
  // Tokens of the open elements (start tag, then its kept attributes), and the writer's stack
  // of open output elements.
  DYNARRAY<XMPTOKEN> tokens;
  int32_t token_count = 0;
  // Open elements; entry 0 is the outermost level with the language "text-lang".
  DYNARRAY<XMPLEVEL> levels;
  // The triple table.
  DYNARRAY<XMPTRIPLE> triples;
  int32_t triple_count = 0;
  // Standard namespaces {URI, prefix}, pooled at construction.
  XMPPAIR std_ns[kXmpStdNamespaces] = {};
  // Declared namespaces (URIs not in the standard table).
  DYNARRAY<XMPDECLNS> declared;
  int32_t declared_count = 0;
  // Property, field and extension type tables.
  DYNARRAY<XMPPAIR> properties;
  int32_t property_count = 0;
  DYNARRAY<XMPPAIR> fields;
  int32_t field_count = 0;
  DYNARRAY<XMPPAIR> ext_types;
  int32_t ext_type_count = 0;

  // Parser state.
  int32_t depth = 0;         // open elements
  int32_t token_depth = 0;   // depth when the current token began
  int32_t empty_element = 0; // the current start tag ended with "/>"
  int32_t attr_index = 0;    // first kept attribute token of the current element
  int32_t attr_count = 0;    // its kept attributes
  int32_t current = 0;       // index of the current token
  int32_t pushed[8] = {};    // pushed-back characters, the next one to read last
  int32_t pushed_count = 0;
  int32_t pending_unit = -1;  // a 16-bit unit read after a high surrogate it did not complete
  int32_t last_forbidden = 0; // code point of the last forbidden character dropped
  uint8_t head[18] = {};      // the first bytes of the input, read ahead by the encoding check
  int32_t head_length = 0;
  int32_t head_pos = 0;
  int32_t encoding = 0;      // input encoding
  int32_t last_kind = -1;    // kind of the last token, -1 before any parse
  int32_t pending_kind = -1; // a token already decided (the end of an empty element), -1 none

  int32_t validation_mode = 0; // 0 none, 1 PDF/A, 2 PDF/E, 4 PDF/A-4
  XMPTOKEN keywords[KW_COUNT] = {};
  XMPNAMES names = {};
  int32_t blank_count = 0;   // blank nodes made since the last parse
  int32_t wrapper_flags = 0; // kXpacketBegin, kXpacketEnd
  int32_t stated_letter = 0; // stated conformance letter (a character code) or 0
  int32_t stated_part = 0;   // stated part 0..4
  int32_t changes = 0;       // non-zero: the packet has to be written again
  // How the last packet read ended: kXmpReadWhole, or before its end (kXmpReadCutShort: the
  // parser gave up, the data ended inside an element or could not be decoded; kXmpReadTooLarge:
  // the data was cut at the size cap).
  int32_t read_end = 0;
  // The host replaced the packet: the next synchronisation with the information dictionary
  // takes it as the newer side (not reset by a parse).
  int32_t packet_newer = 0;
  int32_t declaration_result = 0;
  PDFOSTREAM* output = nullptr; // the writer's body buffer
  PDFDOC* doc = nullptr;
  XMP_REPORTER reporter = nullptr; // null: findings are only counted
  int32_t errors = 0;              // findings reported with flags 4

  // Working indexes and state of the reader and writer (private to src/xmp).
  XMPAUX* aux = nullptr;
  int32_t trace = 0; // the triple trace, copied from debug bit 1 at every read
};

// Constructs an empty object owned by doc (null for a stand-alone object). On an exception
// everything built so far is released.
void xmp_create(XMPDOC& xmp, PDFDOC* doc);
// Releases everything the object holds; it is left empty (xmp_create may run again).
void xmp_destroy(XMPDOC& xmp);

// Reports a finding: flags 4 add 1 to the error counter, flags 1 or 3 add 1 to the change
// counter; then the reporter is called (when both it and the document are set).
void xmp_report(XMPDOC& xmp, uint32_t flags, int32_t code, const char* text1 = nullptr,
                const char* text2 = nullptr, const char* text3 = nullptr,
                const char* text4 = nullptr);

// The pooled copy of a text (null for null). The constant subjects and blank node names are
// returned as they are, keeping their identity.
const char* xmp_pool(XMPDOC& xmp, const char* text);
// Pools the first n bytes of the text buffer (a NUL is appended first).
const char* xmp_pool_text_buffer(XMPDOC& xmp);

// Appends a byte to the text buffer.
inline void xmp_text_push(XMPDOC& xmp, uint8_t byte) {
  dynarray_at(xmp.text, xmp.text_length) = byte;
  ++xmp.text_length;
}

// Resets what a new parse starts from: the triple table, declared namespaces, namespace scope,
// blank node counter, wrapper flags, stated letter and part, change and error counters, the
// property and field tables (to their built-in counts) and the parser state. The extension
// type table is kept.
void xmp_reset_for_parse(XMPDOC& xmp);

} // namespace varnel
