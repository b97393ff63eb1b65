// The document information dictionary (Info) and the XMP packet kept in step, for documents
// below PDF 2.0. The eight standard keys map to XMP properties:
//   Title dc:title (Lang Alt)       Author dc:creator (Seq)     Subject dc:description (Lang Alt)
//   Keywords pdf:Keywords           Creator xmp:CreatorTool     Producer pdf:Producer
//   CreationDate xmp:CreateDate     ModDate xmp:ModifyDate and xmp:MetadataDate
// and every other key K to the property info_key_to_pdfx(K). The side whose modification date
// is newer wins. Info entries that are not text strings are left as they are.
#pragma once

#include <string>

#include "core/names.h"
#include "core/values.h"

namespace varnel {

struct PDFDOC;
struct XMPDOC;

// What info_text answers for an entry that is not a text string (a constant outside every
// pool: compare by identity).
extern const char kInfoNotText[]; // "*invalid*"

// "pdfx:" followed by the key, characters not allowed in an XML name written as U+2182 and four
// hexadecimal digits (code points above U+FFFF as their two UTF-16 units, each escaped). Null
// for an empty key or one that is not well-formed UTF-8. Pooled in the XMP object.
const char* info_key_to_pdfx(XMPDOC& xmp, const char* info_key);
// The reverse for the part of a property name after its prefix: each U+2182 and four
// hexadecimal digits (either case) becomes that code point (two escaped UTF-16 units one code
// point). False for an empty text, a malformed escape or malformed UTF-8.
bool pdfx_to_info_key(const char* local, std::string& key);

// The newest trailer's /Info resolved, or null when it is not a dictionary.
Value info_dictionary(PDFDOC& doc);
// Whether the document is PDF 2.0 (by its target or its header), where Info is not kept in step.
bool is_pdf20_document(const PDFDOC& doc);

// The entry as pooled UTF-8 (a reference is replaced in Info by the string it names); null when
// missing; kInfoNotText for a value that is not a string, which stays in Info.
const char* info_text(XMPDOC& xmp, PDFVALUE& info, PDFNAME* key);
// A name entry as pooled text ("(nullname)" for a name without text), null otherwise.
const char* info_name_text(XMPDOC& xmp, PDFVALUE& info, PDFNAME* key);
// The entry as a PDF date: a valid strict date with a zone as it is; otherwise rewritten in
// Info from its fields (a date without a zone) or the current time (no date at all), and that
// text. Null when the entry is missing or not a string. Pooled.
const char* info_date_to_xmp(XMPDOC& xmp, PDFVALUE& info, PDFNAME* key);
// Writes the current local time into the entry and returns its text (pooled).
const char* set_info_date_now(XMPDOC& xmp, PDFVALUE& info, PDFNAME* key);

// The text of a top-level property as the Info dictionary shows it: a Lang Alt's "x-default"
// item (else its first), the items of another array joined with "; ", a node's rdf:value, a
// literal itself. Null when the property is missing or has no text. The packet is not changed.
const char* xmp_property_text(XMPDOC& xmp, const char* name);

// A Lang Alt property (a pooled name) takes the text in the item Info shows (x-default, else the
// first; one change when it differs); a property without any text becomes a new Lang Alt.
void xmp_set_shown_text(XMPDOC& xmp, const char* property, const char* text);

// Loads the catalog packet when the object holds none, then copies between Info and XMP in the
// direction of the newer side (info_to_xmp, then xmp_to_info). Nothing for a PDF 2.0 document,
// a validation mode other than 0, or (outside conversions) a packet that was not read whole.
void sync_info_to_xmp(XMPDOC& xmp);
// Info into XMP: with overwrite every text entry whose property text differs (a Lang Alt then
// changes only the item Info shows); without it only properties that are missing.
void info_to_xmp(XMPDOC& xmp, PDFVALUE& info, bool overwrite);
// XMP into Info: the "pdf:" and "pdfx:" text properties, then the eight standard keys; each
// entry written only when the packet has the property and the texts (dates: the instants)
// differ.
void xmp_to_info(XMPDOC& xmp, PDFVALUE& info);

// The parts of xmp_to_info: one entry from a property's text, one date entry from an XMP date
// (written in the PDF form), and every top-level text property whose name begins with the
// prefix ("pdf:" skips Producer, Keywords and Trapped) as the entry of its unescaped rest.
void xmp_text_to_info(XMPDOC& xmp, PDFVALUE& info, PDFNAME* key, const char* property);
void xmp_date_to_info(XMPDOC& xmp, PDFVALUE& info, PDFNAME* key, const char* property);
void xmp_prefixed_to_info(XMPDOC& xmp, PDFVALUE& info, const char* prefix);

} // namespace varnel
