// Opening stream data: the window over the document's file (or the stream's own memory), the
// decryption layer, and the chain of general decoders named by /Filter and /DecodeParms;
// giving a stream new data, Flate-compressed when that pays.
#pragma once

#include <cstdint>

#include "core/predictor.h"
#include "core/values.h"

namespace varnel {

struct FILTER;
struct PDFDOC;
struct PDFOSTREAM;
struct STREAMREC;
struct CRYPTKEY;

// Consumes stream (resolved in place; TYPECHECK unless it is a stream). Returns a new chain
// delivering the data, which the caller releases with filter_release: decode 0 the raw data
// (decrypted, cut at /Length), decode 1 the data behind the general decoders. When the first
// filter is not a general one the raw data comes, cut at /Length.
FILTER* open_stream(PDFVALUE& stream, int decode);

// A window over the document's file (sharing its descriptor, or over its bytes when the file is
// held in memory) positioned at offset: what every stream read from the file reads through.
// IOERROR when the document has no file. The caller releases it with release_file_window.
FILTER* open_file_window(PDFDOC& doc, int64_t offset);
void release_file_window(FILTER*& window);

// Whether the filter has a decoder in the chains open_stream builds: the general filters, and
// /Crypt, which the decryption layer serves.
bool is_general_filter_name(const PDFNAME* name);

// Whether open_stream with decoding delivers the stream's data fully decoded: every /Filter
// entry (references followed) names a general filter. A stream without /Filter is.
bool stream_fully_decodable(const PDFVALUE& stream);

// How the stream's data in the file is encrypted: 0 none, 1 RC4, 2 AES. A first filter
// /Crypt decides alone: the Identity filter (no parameters, no /Name, or /Name /Identity)
// means none; a named filter means the method of that filter in the encryption dictionary's
// /CF. Metadata streams of a document with /EncryptMetadata false are not encrypted.
int stream_crypt_method(const PDFVALUE& stream);

// The key record with which the stream's data is decrypted (method 0: not encrypted).
void stream_crypt_key(const PDFVALUE& stream, CRYPTKEY& out);

// Consumes stream. Stacks a decoder for each /Filter entry over *slot while the entries name
// general filters; *slot then holds the new top. Returns the number of decoders stacked. On
// an error *slot still holds a whole chain (the top reached so far).
int build_filter_chain(FILTER** slot, PDFVALUE& stream);

// Consumes name and params. A new decoder over source for the filter name (params: the
// /DecodeParms value, an array indexed by index, or a dictionary or null used as it is), or
// null when the name is not a general filter. A /Crypt entry adds no decoder (decryption is
// set up by open_stream): source itself is returned. When this throws, source stays the
// caller's.
FILTER* new_decode_filter(FILTER* source, PDFVALUE& name, PDFVALUE& params, int index,
                          STREAMREC* rec);

// Fills out from a /DecodeParms dictionary; predictor 1 when params is not a dictionary.
// RANGECHECK for values out of range, LIMITCHECK for rows above the row cap, UNDEFINEDRESULT
// for the TIFF predictor with other than 8 bits per component.
void read_decode_parms(PREDICTORPARAMS& out, const PDFVALUE& params);

// Gives the stream (a null value becomes a new dictionary) the bytes of data, which it takes
// over (also when it throws). Without force the bytes are stored raw unless Flate saves more
// than 20 bytes, and /Filter and /DecodeParms are removed; with force they are always
// compressed and a /DecodeParms dictionary set by the caller stays. /Length is set. Returns
// the stream's new record (data in memory, no document).
STREAMREC* flate_compress_stream(PDFVALUE& stream, PDFOSTREAM* data, int force);

// Gives the stream dictionary the bytes of data as they are (no filter change), taken over also
// when it throws: /Length becomes their count and a record the dictionary had is freed.
// TYPECHECK when the value is no dictionary.
void set_stream_memory_data(PDFVALUE& stream, PDFOSTREAM* data);

} // namespace varnel
