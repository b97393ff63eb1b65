// The file identifier: whether an /ID value is usable, and a new one made from the document's
// objects. Also the LZW test of the stream pre-pass.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// 1 when the value itself (not through a reference) is an array of at least two elements
// whose first two elements are strings of 1 to 24,000 bytes; else 0.
int is_valid_file_id(const PDFVALUE& value);

// Stores in out (released first) a new identifier [d d]: d the 16-byte MD5 digest over every
// object of every cross-reference section (type bytes, sizes, string bytes, reference numbers,
// depth first). Entries never loaded and simple values feed nothing.
void build_file_id(PDFDOC& doc, PDFVALUE& out);

// The text of a UUID made from a new file identifier of the document (build_file_id): its
// first 16 bytes with the version nibble 4 and the variant bits 10, as
// "uuid:xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" in lower case. The same objects give the same
// text.
inline constexpr int kUuidTextSize = 42; // "uuid:", 36 characters and a NUL
void file_id_uuid(PDFDOC& doc, char (&out)[kUuidTextSize]);

// True when the stream's /Filter (references followed) is /LZWDecode or an array holding it;
// reports message 50 (fixable) at the current location for each /LZWDecode found.
bool uses_lzw(PDFDOC& doc, const PDFVALUE& stream);

} // namespace varnel
