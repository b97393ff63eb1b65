// The writer's passes over the document before the objects are ordered: the first pass over
// everything reachable (simple objects inlined, one-element filter arrays unwrapped, catalog
// version keys removed) and the stream pass (LZW re-encoded, unfiltered streams compressed).
#pragma once

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// The first pass over every object reachable from the newest trailer: a reference chain
// collapses to its last reference, a reference to a simple value (null, boolean, number,
// keyword, name) is replaced by a copy of it, a stream's one-element /Filter and /DecodeParms
// arrays become their element, JPEG 2000 and JBIG2 streams are counted (debug output), and the
// catalog loses /Version and /Extensions. Every object reached carries the pass's stamp.
void prepare_objects_for_write(PDFDOC& doc);

// Keeps the leading general filters (/ASCII85Decode, /ASCIIHexDecode, /Crypt, /FlateDecode,
// /LZWDecode, /RunLengthDecode) in the stream's /Filter and returns the rest (a name, an array,
// or null when nothing remains).
Value split_stream_filters(PDFVALUE& stream);

// Decodes the stream's general filters into memory: the stream keeps the other filters (with
// their /DecodeParms) over the decoded bytes, or, when none remain, gets the data
// Flate-compressed when that pays. SYNTAXERROR for an over-long reference chain, TYPECHECK
// when the value is no stream; decoding errors pass on, the decoded size is capped.
void decode_stream_filters(PDFDOC& doc, const PDFVALUE& stream);

// decode_stream_filters, or, when the data cannot be decoded, the stream as it was (its
// /Filter, /DecodeParms and /Length put back) and a warning "Stream %d %d kept as it is: its
// data cannot be decoded (%s)" with the location's object. Returns whether it was decoded.
bool decode_stream_filters_or_keep(PDFDOC& doc, const PDFVALUE& stream);

// The stream pass over every object the first pass reached: LZW streams are re-encoded and,
// under "ZIPstreams", unfiltered streams (metadata excepted) compressed. A stream whose data
// cannot be decoded is kept as it was (a warning is logged).
void prepass_streams(PDFDOC& doc);

} // namespace varnel
