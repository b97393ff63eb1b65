// Inline images: the image's dictionary from the operands between BI and ID (abbreviated keys
// and filter names expanded), its checks, and skipping its data exactly up to the EI.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;
struct FILTER;

// Expands the abbreviated keys (and the filter names of /Filter) on the operand stack down to
// the mark and folds the pairs into one dictionary in place of the mark. RANGECHECK for an odd
// number of operands, TYPECHECK for a key that is no name.
void expand_inline_image_keys(PDFDOC& doc);
// Replaces abbreviated filter names in the value (a name or an array of names) in place;
// under PDF/A every LZW filter is reported and counted in lzw_inline_images. LIMITCHECK for
// arrays nested deeper than limits::kMaxValueNesting.
void expand_filter_names(PDFDOC& doc, PDFVALUE& filter);
// Data bytes of an unfiltered image, computed in 64 bits (saturating); 0 or less: none.
// TYPECHECK when /Width or /Height is no number.
int64_t inline_image_length(PDFDOC& doc, const PDFVALUE& dict);
// Reads past the EI (followed by white space or a delimiter) that ends the image data; the
// byte after it is pushed back.
void find_inline_image_end(FILTER* s);
// Reads past the image's data (the input positioned at its first byte): through the decoders of
// its general filters, by /Length when the first filter has none, else by the size of the
// unfiltered samples.
void skip_inline_image_data(PDFDOC& doc, const PDFVALUE& dict, FILTER* s);
// The ID operator: builds and checks the dictionary, skips the data and the EI.
void read_inline_image(PDFDOC& doc, FILTER* s);
// The full key id of an abbreviated inline-image key (BPC, CS, D, DP, F, H, IM, I, W, L); any
// other id as it is.
int32_t inline_image_full_key(int32_t id);
// A rule removed the key (a full key id) from the dictionary of the inline image being
// checked: the running stream is rewritten without it after it has run.
void note_inline_key_removed(PDFDOC& doc, int32_t key);

// Stacks the general decoders that the dictionary's /Filter names over s (at most the first
// count filters, all when count is negative). Returns the top of the chain, or s when none
// could be built; release it with release_inline_chain.
FILTER* open_inline_chain(FILTER* s, const PDFVALUE& dict, int32_t count = -1);
// Unlinks s from the bottom of the chain and deletes the decoders above it (s stays open).
void release_inline_chain(FILTER* top, FILTER* s);
// Reads and discards up to count bytes (all of them for a negative count).
void skip_bytes(FILTER* s, int64_t count);

} // namespace varnel
