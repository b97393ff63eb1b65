// The content rewriter: a token-level copier that reads a decoded content stream and writes a
// new one, one operator with its operands per line, comments and the input's white space left
// out, while it strips the marked-content sequences that tie content to a structure tree (and
// those that mark artifacts) and follows the forms the content draws.
//
// Every byte read stays in a ring until it is written or dropped, so that the operands of an
// operator can be copied as they stand, or dropped, once the operator is known. Tokens keep
// their bytes: strings, numbers and names come out exactly as the input has them.
#pragma once

#include <cstdint>
#include <string>

#include "core/builtin_names.h"
#include "core/dynarray.h"
#include "core/values.h"

namespace varnel {

struct PDFDOC;
struct FILTER;
struct PDFOSTREAM;
struct PDFDICT;
// The tagging pass's state of one page (tagged/autotag.h); null while tags are removed.
struct TAGSTATE;

// Kinds of the tokens the rewriter reads.
enum REWRITETOKEN : int32_t {
  kTokenTooLong = -2, // a name of more than 255 or a keyword of more than 127 bytes
  kTokenInvalid = -1, // ")" "{" "}" a lone ">", a bad number, an unended string
  kTokenEnd = 0,      // the data ended
  kTokenInteger = 2,
  kTokenReal = 4,
  kTokenKeyword = 6,
  kTokenName = 7,
  kTokenArrayClose = 8, // ]
  kTokenString = 9,     // literal or hexadecimal
  kTokenDictClose = 10, // >>
  kTokenOpen = 11,      // [ or <<
  kTokenComment = 12,   // read only where white space is not skipped (the inline-image scan)
};

inline constexpr int32_t kRewriterNameBytes = 255;
inline constexpr int32_t kRewriterKeywordBytes = 127;

// One token read since the last write: its bytes in the ring and how it joins the one before.
struct REWRITESEGMENT {
  int64_t start, end;   // ring positions
  int32_t space_before; // a space goes before it when the segment before ends regular
  int32_t regular_end;  // it ends with a regular character (number, name, keyword)
  int32_t kind;         // REWRITETOKEN
};

// What the lexer keeps of the token it read last.
struct REWRITELEX {
  int32_t space_before = 0;
  int32_t regular_end = 0;
  char name[kRewriterNameBytes + 1] = {}; // last name, #xx decoded, without "/"
  int32_t name_length = -1;               // -1: the last name was too long
  char keyword[kRewriterKeywordBytes + 1] = {};
  int32_t keyword_length = 0;
};

struct CONTENTREWRITER {
  // The ring: size a power of two; positions count bytes from the start of the series.
  uint8_t* ring = nullptr;
  int64_t ring_size = 0;
  int64_t filled = 0;   // bytes taken from the sources
  int64_t read_pos = 0; // next byte the lexer reads
  int64_t written = 0;  // bytes before this are written or dropped
  bool source_ended = false;
  int32_t source_error = 0; // the code a read of the source threw (its data ended there)

  DYNARRAY<REWRITESEGMENT> segments; // pending tokens
  int32_t segment_count = 0;
  DYNARRAY<uint8_t> kept; // one flag per open BDC or BMC: 1 kept, 0 removed
  int32_t kept_depth = 0;

  PDFDOC* doc = nullptr;
  TAGSTATE* state = nullptr;
  FILTER* source = nullptr;     // decoded content being read (not owned)
  PDFOSTREAM* output = nullptr; // new content being written (not owned)

  int32_t operands_since_lf = 0;
  int32_t last_written_regular = 0; // the output ends with a segment ending regular
  REWRITELEX lex;
  PDFVALUE font; // the font of the last Tf (tagging only)

  // Strings cut into pieces (tagging only): the piece collected, whether a TJ array is open,
  // and the operator that ends a piece outside an array with its spacing operands (the two
  // numbers of the double-quote operator, for the first piece only).
  std::string piece;
  bool in_array = false;
  std::string piece_op;
  PDFVALUE word_spacing, char_spacing;
  bool spacing_pending = false;
  // A path object (its first m or re up to its painting or n) is open in an artifact mark.
  bool in_path = false;

  // The chain of forms being rewritten, innermost first: no form is entered twice on it.
  const CONTENTREWRITER* parent = nullptr;
  const PDFDICT* form = nullptr;
};

// Ring and lexer (rewriter_ring.cpp).
// The next byte (taken from the source when the ring has no more), or -1 at the end.
int ring_getc(CONTENTREWRITER& rw);
// Steps back over the byte ring_getc just returned.
void ring_unget(CONTENTREWRITER& rw);
// The byte at read position + offset while the ring keeps it, else -1.
int ring_peek(const CONTENTREWRITER& rw, int64_t offset);
// Writes the ring's bytes from one position up to another to the output.
void ring_write(const CONTENTREWRITER& rw, int64_t from, int64_t to);
// Writes the bytes from the written position up to position as they are.
void ring_flush_to(CONTENTREWRITER& rw, int64_t position);
// Skips white space and comments.
void skip_rewriter_space(CONTENTREWRITER& rw);
// Reads one token at the read position into lex (which also gets its flags) and returns its
// kind. White space is not skipped: a white-space byte starts a keyword that takes the regular
// characters after it, "%" a comment to the end of the line.
int32_t next_rewriter_token(CONTENTREWRITER& rw, REWRITELEX& lex);

// The rewriter itself (content_rewriter.cpp).
void init_rewriter(CONTENTREWRITER& rw, PDFDOC& doc, TAGSTATE* state);
void free_rewriter(CONTENTREWRITER& rw);
// Rewrites one stream (a value that does not resolve to a stream, or a stream whose filters
// cannot all be decoded, is left alone) and gives it the new data, Flate-compressed only when
// that saves more than 20 bytes. Pending operands and open sequences stay in the rewriter for
// the next stream of the same series. Data that fail to decode part way keep the stream as it
// was (a warning is logged); faults of the stream's dictionary throw.
void rewrite_stream(CONTENTREWRITER& rw, const PDFVALUE& stream);
// The same, the new data going to target (a new stream, the copy of one met again) and the
// source left as it is. False when the target got no data (the source was left alone).
bool rewrite_stream_into(CONTENTREWRITER& rw, const PDFVALUE& stream, const PDFVALUE& target);
// The keyword just read (the last pending segment): operators are written, dropped or
// followed; true, false, null and BI stay pending as operands.
void rewrite_operator(CONTENTREWRITER& rw);
// Writes the pending segments, one space only between a segment ending regular and one that
// wants a space; none pending afterwards.
void flush_segments(CONTENTREWRITER& rw);
// flush_segments, then a line feed.
void write_operator(CONTENTREWRITER& rw);
// Writes text as it is (marks and line feeds).
void write_text(CONTENTREWRITER& rw, const char* text);
// Drops the pending segments and every byte read so far.
void drop_pending(CONTENTREWRITER& rw);
// Parses the pending operand segments (the keyword excluded) onto the operand stack with the
// document's tokenizer. Invalid tokens are left out. False when the operands do not parse (a
// ">>" that closes nothing): the stack is then back at its depth.
bool parse_pending_operands(CONTENTREWRITER& rw);

// Text (rewriter_text.cpp), with a page state: the string or array shown goes into the mark
// its fragment asks for, cut into pieces where the program names parts of it.
void tag_text_show(CONTENTREWRITER& rw, BUILTIN_NAME op);
void split_tj_array(CONTENTREWRITER& rw, BUILTIN_NAME op, const PDFVALUE& shown);
// Writes the piece collected: inside an array (opened first) with open_array, else as a
// string shown with the piece operator when no array is open.
void flush_string_piece(CONTENTREWRITER& rw, bool open_array);
// Tf: the font named becomes the current font.
void set_rewriter_font(CONTENTREWRITER& rw);
// Path objects and shadings, with a page state: marked as artifacts. True when the keyword
// was handled.
bool mark_path_operator(CONTENTREWRITER& rw);
// Closes an open path artifact (at the end of a stream).
void end_path_mark(CONTENTREWRITER& rw);

// Marked content (rewriter_marks.cpp).
void filter_bdc(CONTENTREWRITER& rw);
void filter_bmc(CONTENTREWRITER& rw);
void filter_emc(CONTENTREWRITER& rw);

// Forms and images (rewriter_xobjects.cpp).
void rewrite_do(CONTENTREWRITER& rw);
// The form (resolved) as the reference that names it (owner of its marks).
void rewrite_form(CONTENTREWRITER& rw, const PDFVALUE& form, const PDFVALUE& form_ref);
// The mark around an image drawn (a figure when the program names it, else an artifact),
// then the pending segments; end_image_mark closes it and counts the image.
void begin_image_mark(CONTENTREWRITER& rw);
void end_image_mark(CONTENTREWRITER& rw);
// ID: the image data copied byte for byte through its EI, then a line feed.
void rewrite_inline_image(CONTENTREWRITER& rw);

} // namespace varnel
