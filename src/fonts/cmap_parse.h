// Parsing CMap data from the document's current input stream: PostScript CMap text (its
// codespace, cid, bf and notdef blocks, WMode and usecmap) and the two binary resource file
// formats CMAPFILE and CIDUNIFILE, told apart by the first token.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;
struct FILTER;
struct CMAP;
struct VALUEMAP;

// What one parse carries through its block readers: the CMap being filled and the codes the
// range blocks may still store (bounds the work of hostile ranges).
struct CMAPREADER {
  PDFDOC& doc;
  CMAP& cmap;
  int64_t steps_left;
};

// Parses the document's current input stream, whose first token has just been read (it is
// the document's token, on the operand stack above depth; nothing above depth for empty
// data): "MarnIte" a CMAPFILE, "Marnite" a CIDUNIFILE, anything else PostScript CMap text.
// usecmap targets and a CMAPFILE's parent are loaded through the cache with the same
// host-lookup flag. A thrown return code ends a text parse with what was read; the operand
// stack is popped back to depth. Null for a binary file whose header is short or whose magic
// differs, or whose data cannot be read again from the first byte.
CMAP* parse_cmap(PDFDOC& doc, VALUEMAP& cache, int32_t host_lookup, int32_t depth);

// The PostScript block readers, each called after its begin keyword. They return true when
// the token that ended the block is still to be dispatched by the parse (anything other than
// the block's end keyword and the strings of the block).
bool read_codespace_ranges(CMAPREADER& r);
bool read_cmap_ranges(CMAPREADER& r);
bool read_notdef_ranges(CMAPREADER& r);
bool read_cmap_char_block(CMAPREADER& r);

// Stores one char entry: the code is the source's value (an integer, or a string read
// big-endian); a string destination is a Unicode value, an integer one a CID (which raises
// max_cid); other destinations are ignored.
void read_cmap_chars(CMAP& cmap, const PDFVALUE& source, const PDFVALUE& destination);

// The binary formats, read from the first byte of in (rewound by the caller).
CMAP* read_cmap_file(PDFDOC& doc, VALUEMAP& cache, int32_t host_lookup, FILTER& in);
CMAP* read_cidunifile(FILTER& in);

} // namespace varnel
