// The RDF reader: turns the token stream of the XML pull parser into the triple table. Checks
// the packet wrapper instructions, finds rdf:RDF inside x:xmpmeta (or x:xapmeta), and reads
// the subset of RDF/XML that XMP uses: rdf:Description and typed nodes, rdf:about, property
// attributes, rdf:resource, rdf:parseType, rdf:datatype, containers of rdf:li items and nested
// descriptions. Findings are check messages; reading goes on within what the parser delivers.
#pragma once

#include <cstdint>

#include "xmp/xmpdoc.h"

namespace varnel {

inline constexpr int32_t kMsgRdfDeclaration = 79;        // flags 4
inline constexpr int32_t kMsgRdfXpacketWord = 82;        // flags 1, rest of the instruction
inline constexpr int32_t kMsgRdfXpacketTwice = 88;       // flags 1
inline constexpr int32_t kMsgRdfWrapperMissing = 91;     // flags 1
inline constexpr int32_t kMsgRdfResourceDatatype = 100;  // flags 4
inline constexpr int32_t kMsgRdfResourceParseType = 101; // flags 4
inline constexpr int32_t kMsgRdfNoRdf = 102;             // flags 3
inline constexpr int32_t kMsgRdfAfterPacket = 104;       // flags 3
inline constexpr int32_t kMsgRdfXpacketBytes = 118;      // flags 1
inline constexpr int32_t kMsgRdfXpacketEncoding = 119;   // flags 1
inline constexpr int32_t kMsgRdfXpacketEnd = 120;        // flags 4
inline constexpr int32_t kMsgRdfXpacketId = 121;         // flags 1
inline constexpr int32_t kMsgRdfNoTop = 122;             // flags 4

// Reads the whole packet after parse_xmp; at the end, in validation modes 1 and 2, the
// extension schemas it declares (read_extension_schemas).
void read_xmp(XMPDOC& xmp);

// Examines the current processing instruction as a packet wrapper instruction.
void check_xpacket_header(XMPDOC& xmp);

// The recursive descent: rdf:RDF, one node element (top: directly inside rdf:RDF, so it
// describes the document), the property elements of a subject, one property element.
void rdf_read_tree(XMPDOC& xmp);
void rdf_read_node(XMPDOC& xmp, bool top, const char* blank);
void rdf_read_properties(XMPDOC& xmp, const char* subject);
void rdf_read_property(XMPDOC& xmp, const char* subject);

// False for the RDF syntax names (rdf:RDF, rdf:ID, rdf:about, rdf:parseType, rdf:resource,
// rdf:nodeID, rdf:datatype, rdf:Description, rdf:aboutEach, rdf:aboutEachPrefix, rdf:bagID)
// and for attributes of the XML namespace ("xml:space"), true for every other token.
bool rdf_is_property_attr(XMPDOC& xmp, const XMPTOKEN& token);

} // namespace varnel
