// The XMP writer: serialises the triple table as a complete packet, always UTF-8 with a
// byte-order mark, one rdf:Description for the document, 2,048 bytes of padding and the
// writable ("w") trailer:
//   header  <?xpacket begin="EF BB BF" id="W5M0MpCehiHzreSzNTczkc9d"?>   (53 bytes)
//   body    x:xmpmeta > rdf:RDF > rdf:Description, each element on a new line (CR LF) indented
//           by two spaces per enclosing element
//   padding 16 x (CR LF + 128 spaces)
//   trailer CR LF <?xpacket end="w"?> CR LF                             (23 bytes)
// The writer changes neither the table nor the counters. Statements that no chain of subjects
// leads to from the document are not written.
#pragma once

#include "xmp/xmpdoc.h"

namespace varnel {

struct FILTER;

// Writes the packet to out: the body is built in the object's own output stream first.
// IOERROR when out fails.
void write_xmp_packet(XMPDOC& xmp, FILTER* out);

// Element primitives; all write into the object's output stream.
// Opens an element named by a qualified name (its parent's start tag is ended first) and
// declares its namespace.
void xmp_write_element(XMPDOC& xmp, const char* name);
// A space, the name, "=" and the value escaped in double quotes, into the open start tag.
void xmp_write_attribute(XMPDOC& xmp, const char* name, const char* value);
// Ends the open start tag with ">".
void xmp_close_start_tag(XMPDOC& xmp);
// Ends the innermost element: "</name>" after its content, " />" without any. SYNTAXERROR when
// no element is open.
void xmp_end_element(XMPDOC& xmp);
// Declares the namespace of the prefix on the open start tag unless the prefix is in scope.
void xmp_write_namespace(XMPDOC& xmp, const char* prefix);
// CR LF and two spaces per open element.
void xmp_write_indent(XMPDOC& xmp);
// Escaped text: TAB, LF, CR as "&#x9;", "&#xA;", "&#xD;", '"' as "&quot;", '&' as "&amp;", '<'
// as "&lt;", '>' after "]]" as "&gt;"; other bytes below 0x20, and each byte of a malformed
// UTF-8 sequence or of a character XML forbids, as "?"; everything else as it is.
void xmp_escape_text(XMPDOC& xmp, const char* text);
// Writes the statements of one subject (see xmp_writer.cpp).
void xmp_write_node(XMPDOC& xmp, const char* subject);

// Whether the writer can write the name as an element: prefix ":" local, both XML names, the
// prefix not "xmlns". Statements whose predicate is not such a name are not written.
bool xmp_writable_name(const char* name);

// Splits a qualified name at its first ":" into a pooled prefix and local name and returns the
// namespace URI of the prefix: the standard table, else the packet's own declaration, else
// "http://ns.adobe.com/pdfx/1.3/" for "pdfx", else "?".
const char* xmp_split_name(XMPDOC& xmp, const char* name, const char** prefix, const char** local);

} // namespace varnel
