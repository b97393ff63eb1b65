// The pass over every object of every cross-reference section (check_all_objects, declared in
// check_services.h): the keyword syntax around stream data, /Length repair, external-file
// keys, LZW data, filter names, metadata streams and file specifications. The filter judges
// of inline images (check_inline_image_filters) are in check_services.h too.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Gives a stream whose data lie in the document's file (not encrypted, no /FunctionType) a new
// /Length: what its first filter's decoder consumed, when that filter is ASCII85Decode,
// ASCIIHexDecode, FlateDecode or LZWDecode, decoding succeeded and an end-of-line and
// "endstream" follow; otherwise the data up to the "endstream" nearest the old /Length (among
// those before the "endobj" that follows the first), less the end-of-line before it (0 when none
// is found). A font program's /Length1 + /Length2 + /Length3 is a lower bound.
void repair_stream_length(PDFDOC& doc, const PDFVALUE& stream);

// The filter names of a stream (each /Filter element with the /DecodeParms element at its
// index): 248, 249, 328 and 331 for the names the target does not allow. TYPECHECK for a
// /DecodeParms of the wrong kind where an array is indexed.
void check_stream_filters(PDFDOC& doc, const PDFVALUE& stream);
void check_stream_filter_name(PDFDOC& doc, const PDFVALUE& name, const PDFVALUE& params);
// The same for an inline image (names already expanded): 250 to 253.
void check_image_filter_name(PDFDOC& doc, const PDFVALUE& name, const PDFVALUE& params);

} // namespace varnel
