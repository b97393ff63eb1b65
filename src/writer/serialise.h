// The PDF syntax the library writes: values, indirect objects and stream data, with references
// renumbered for the output and strings and streams encrypted when output keys are set.
// Every byte of PDF syntax the library emits goes through these routines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/values.h"

namespace varnel {

struct FILTER;
struct PDFDOC;
struct PDFOSTREAM;
struct XREFENTRY;

// Flags of write_value (passed down unchanged to nested values).
inline constexpr uint32_t kWriteStreamData = 1; // after a stream dictionary, write its data
inline constexpr uint32_t kWriteHexStrings = 2; // unencrypted strings in hexadecimal form

// Object kinds that are never encrypted: the /Encrypt dictionary and a writer-made
// cross-reference stream.
inline constexpr int32_t kKindEncrypt = 2;
inline constexpr int32_t kKindXrefStream = 15;

// Writes the value's syntax, following the separator rule: a space goes only between a token
// that ends in a regular character (number, boolean, null, reference, keyword, name) and a
// following number, reference or keyword.
void write_value(PDFDOC& doc, const PDFVALUE& v, FILTER& out, uint32_t flags);
// LIMITCHECK for arrays and dictionaries nested deeper than limits::kMaxValueNesting.

// Records the output offset in the entry, then writes "n 0 obj\n", the value and "endobj\n"
// under the entry's new number; a free entry or one without a new number is not written.
// Sets the encryption numbers for the object (none for kinds 2 and 15).
void write_indirect_object(PDFDOC& doc, XREFENTRY& entry, FILTER& out, uint32_t flags);

// Sets both encryption numbers to 0: what follows (a trailer, a cross-reference stream, an
// object stream's members) is written without encryption of its own.
void clear_encryption_numbers(PDFDOC& doc);

// A real with the fewest digits that read back as the same double and no exponent ("0.5",
// "-1.25", "3", "0.00048828125", "0.000000001"); zero and -0 as "0"; a whole number beyond the
// 32-bit range with a trailing point ("30000000000.").
void write_real(double x, FILTER& out);
// A decimal integer, as printf's %d or %lld writes it.
void write_integer(long long v, FILTER& out);
// A computed value (a converted colour, a weighted sum) rounded to 8 fraction digits, which is
// all a reader uses: written with write_real it stays short ("0.362", not "0.36200000000000004").
double round_computed(double x);
// The name's text with "#xx" escapes, without the leading "/"; null writes nothing.
void write_name(const PDFNAME* name, FILTER& out);
// "(" the bytes with \t \n \r \( \) \\ escapes ")".
void write_literal_string(const uint8_t* bytes, size_t n, FILTER& out);

// The new object number of a write position: p + M below F, p - F below F + M; -1 otherwise
// (a negative position included).
int32_t output_number_of_position(const PDFDOC& doc, int32_t position);
// The new object number of an entry (its write position), -1 when it has none.
int32_t output_object_number(const PDFDOC& doc, const XREFENTRY& entry);

// The method (kCryptNone, kCryptRC4, kCryptAES) with which the writer decrypts a stream's data
// from the input: the stream's method in the input, none for a stream whose first filter is
// /Crypt (its bytes are copied as they are).
int32_t input_crypt_method(const PDFDOC& doc, const PDFVALUE& stream);
// The method with which this stream's data are encrypted in the output: none while no object
// is being encrypted, without an output stream key, or for a stream whose first filter is
// /Crypt.
int32_t output_crypt_method(const PDFDOC& doc, const PDFVALUE& stream);

// Encrypts the bytes with the output string key for the current object and writes them as a
// literal string (unchanged without a string key).
void encrypt_string_out(PDFDOC& doc, const uint8_t* bytes, size_t n, FILTER& out);

// "\nstream\n", the stream's data (decrypted from the input and encrypted for the output as
// the two methods ask), "\nendstream\n". The byte count always matches the /Length that
// write_value writes for the same stream.
void write_stream_data(PDFDOC& doc, const PDFVALUE& stream, FILTER& out);

// For a stream whose data the writer made in memory: encrypts the data in place with the
// output stream key for the given object number and sets /Length (AES: IV and padding
// included). The object is then written with both encryption numbers at 0.
void encrypt_stream_out(PDFDOC& doc, PDFVALUE& stream, PDFOSTREAM& data, int32_t number);

// The next block of the IV generator (seeded by the output security set-up).
void draw_iv(PDFDOC& doc, uint8_t out[16]);

} // namespace varnel
