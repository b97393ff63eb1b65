// Parsers on top of the lexer: folding operands into arrays and dictionaries, an indirect
// object's body, the keyword stream, trailer and cross-reference-stream dictionaries, and
// built-in object texts. Every parser leaves its values on the operand stack; callers pop
// back to the depth they noted.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Most operands an array, and most pairs a dictionary, may be folded from.
inline constexpr int32_t kMaxFoldOperands = 0xFFFFF;

// Folds the operands above the topmost mark (of either kind, above the mark floor) into an
// array that replaces the mark. Returns false, changing nothing, when there is no such mark.
// LIMITCHECK for more than 0xFFFFF operands.
bool build_array();

// Folds the operands above the topmost mark (of either kind, above the mark floor) into a
// dictionary with spare + pairs slots that replaces the mark: pair i in slot i, a null value
// leaves its slot empty, and of a repeated key only the last pair stays. Returns false,
// changing nothing, when there is no such mark. RANGECHECK for an odd operand count,
// LIMITCHECK for more than 0xFFFFF pairs, TYPECHECK for a key that is not a name; with
// keep_readable (a document's objects and trailers) a pair whose key is not a name is skipped
// instead and the rest kept (with an odd count a key position without a name is passed over
// alone and a last key without a value dropped), each skip traced.
bool build_dict(int32_t spare, bool keep_readable = false);

// Parses one indirect object's body from pdffile (positioned after "num gen obj") up to
// endobj, endstream, stream (attaching the stream record), obj, or the end of data. The
// object is left on top of the operand stack (its strings decrypted with the document's
// string key when that has a method) as the only value above the starting depth (null for an
// empty body). A body that lost its endobj is read as far as it parses: it also ends at the
// next object's header (whose numbers are dropped), at xref, trailer or startxref, and at the
// end of data; an unknown keyword is skipped; arrays and dictionaries left open are closed.
// Each repair is traced. SYNTAXERROR for R with fewer than two operands of this body;
// TYPECHECK for R on operands that are not integers.
void parse_object_body(PDFDOC& doc, int32_t objnum, int32_t gen);

// After the keyword stream: the top operand (resolved in place) must be a dictionary
// (TYPECHECK); skips to the start of the data and attaches a stream record over lexer_input
// at that offset.
void read_stream_keyword(PDFDOC& doc, int32_t objnum, int32_t gen);

// Reads a trailer dictionary (from after the keyword trailer) or a cross-reference stream's
// "num gen obj" header and dictionary from pdffile onto the operand stack.
void read_trailer_dict(PDFDOC& doc);

// Traces the n operands above a parsed object with the object itself, then pops the n.
void dump_operands(PDFDOC& doc, int32_t n);

// Tokenises a built-in PDF text onto the operand stack; SYNTAXERROR for an operator. The
// document's lexer input is restored afterwards.
void parse_object_text(PDFDOC& doc, const char* text);

// parse_object_text, then the value it left on the stack (null when it left none); the stack
// is back at its depth afterwards, also when the text fails to parse.
Value parse_text_value(PDFDOC& doc, const char* text);

} // namespace varnel
