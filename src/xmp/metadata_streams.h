// Metadata streams (/Type /Metadata /Subtype /XML) and XMP objects: loading the catalog's
// packet into the document's XMP object, checking and rewriting the metadata streams of other
// objects, stamping and writing the document's packet before every write, the metadata items
// of the option list (MetaAdd, MetaRemove, MetaReplace) and the modification date of embedded
// files. Streams written here have no filter and a /Length.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;
struct XMPDOC;

// Notice for a metadata item that is refused (flags 16; texts: the item's key and its value cut
// to 100 bytes).
inline constexpr int32_t kMsgMetadataItemRefused = 537;
// The catalog's metadata stream is missing or not /Type /Metadata /Subtype /XML (flags 1; not
// for PDF/X-1a, PDF/X-3 and PDF 2.0).
inline constexpr int32_t kMsgMetadataMissing = 89;
// A metadata stream with a /Filter (flags 1: it is written unfiltered).
inline constexpr int32_t kMsgMetadataFiltered = 103;
// A metadata stream not in UTF-8 (flags 1, PDF/A-2 and later).
inline constexpr int32_t kMsgMetadataNotUtf8 = 489;

// Loads the catalog's packet into the document's XMP object (the 103 finding not reported when
// quiet; other findings go through the object's reporter). Without a catalog metadata stream
// the object is emptied. Reads at most the packet size cap; a packet cut short is marked in
// the object's read_end.
void load_xmp_metadata(PDFDOC& doc, int32_t quiet);

// For PDF/A targets: checks one metadata stream other than the catalog's and rewrites it
// unfiltered in UTF-8 when its packet changed, was filtered or not UTF-8 (489, 103).
void check_metadata_stream(PDFDOC& doc, const PDFVALUE& stream);

// Before every write: loads the packet, brings Info and XMP in line, stamps Info /ModDate,
// xmp:ModifyDate and xmp:MetadataDate with the current time (once per output, when the output
// flag is set) and writes the identification and the catalog's metadata stream. Outside
// conversions a catalog packet that was not read whole is kept as it is (WARNING logged).
// Returns 0.
int32_t sync_metadata_for_write(PDFDOC& doc);

// Whether the document's packet may be written from what the XMP object holds: it was read
// whole, or the operation is a conversion.
bool packet_may_be_rewritten(const PDFDOC& doc);

// The catalog's /Metadata becomes a stream << /Type /Metadata /Subtype /XML /Length n >> over
// the document's packet written by the XMP writer (in memory, unfiltered): the object it names
// when it is a reference, else a new object. The object is marked for the writer.
void write_catalog_metadata(PDFDOC& doc);

// The metadata items; each takes the text after the item's key and colon. A refused item
// leaves the metadata as it was and reports kMsgMetadataItemRefused.
// "prefix:name:value" (only the second ":" separates): sets the property; "pdfx:" names are
// Info keys and set the Info entry too.
void meta_add(PDFDOC& doc, const char* item);
// "prefix:name": removes the property, and the Info entry of a "pdfx:" key or of the eight
// properties mapped to standard Info keys.
void meta_remove(PDFDOC& doc, const char* item);
// A whole packet: becomes the catalog's metadata stream, read at the next write.
void meta_replace(PDFDOC& doc, const char* packet);

// Empties the XMP object (no statements, no changes), so that the next write loads the
// catalog's packet again.
void forget_loaded_metadata(XMPDOC& xmp);

// An embedded file's parameters: a /ModDate that is a valid strict PDF date is kept (1);
// otherwise it becomes the packet's xmp:ModifyDate, or the current time when that is no valid
// strict XMP date (0).
int32_t fix_embedded_file_moddate(XMPDOC& xmp, PDFVALUE& params);

} // namespace varnel
