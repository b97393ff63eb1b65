// The standard namespace table: 36 {prefix, URI} rows in a fixed order. The order matters: the
// prefix checks of namespace declarations apply to the first rows (the PDF/A identification
// and extension schemas), and the writer takes the first row with a prefix.
#pragma once

#include <cstdint>

namespace varnel {

struct XMPDOC;
struct XMPNSENTRY;

struct XMPSTDNAMESPACE {
  const char* prefix;
  const char* uri;
};

// Rows of the table (kXmpStdNamespaces of them).
const XMPSTDNAMESPACE* xmp_standard_namespaces();

// Row numbers with a meaning of their own.
inline constexpr int kNsRowPdfaid = 0;       // declared with another prefix: 75
inline constexpr int kNsRowLastPdfa = 5;     // rows 1..5: a prefix bound elsewhere gives 77
inline constexpr int kNsRowLastPrefixed = 6; // rows 1..6: declared with another prefix: 74
inline constexpr int kNsRowRdf = 31;
inline constexpr int kNsRowX = 10;
inline constexpr int kNsRowXml = 35;

// The first row whose pooled URI (or prefix) is the given pooled text, -1 for none.
int xmp_std_row_of_uri(const XMPDOC& xmp, const char* uri);
int xmp_std_row_of_prefix(const XMPDOC& xmp, const char* prefix);

// The namespace scope of the reader and the writer (XMPDOC's scope, innermost entry per
// prefix found through an index): adds an entry, finds the innermost entry of a prefix (null
// for the default namespace) or null, drops the entries declared at the level or deeper.
void xmp_scope_push(XMPDOC& xmp, const XMPNSENTRY& entry);
const XMPNSENTRY* xmp_scope_find(XMPDOC& xmp, const char* prefix);
void xmp_scope_drop(XMPDOC& xmp, int32_t level);

// The namespace a writer binds "pdfx" to when the packet declared none (properties made from
// information dictionary keys).
extern const char kPdfxNamespace[];

} // namespace varnel
