// The content rewriter's main loop: tokens read into pending segments, operators dispatched,
// segments written with the output's spacing rule.
#include "tagged/content_rewriter.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/debug.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/lexer.h"
#include "core/limits.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/opstack.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/streamrec.h"
#include "pdfa/fix_gate.h"
#include "tagged/autotag.h"
#include "varnel.h"

namespace varnel {

namespace {

// Keywords that are operands rather than operators.
bool keyword_is_operand(const char* k) {
  // BI counts as an operand so that it stays pending with the image's keys and values until ID
  // dispatches them all together.
  return !std::strcmp(k, "true") || !std::strcmp(k, "false") || !std::strcmp(k, "null") ||
         !std::strcmp(k, "BI");
}

std::string segment_bytes(const CONTENTREWRITER& rw, const REWRITESEGMENT& s) {
  std::string bytes;
  bytes.reserve(size_t(s.end - s.start));
  // Positions count from the start of the content and wrap by the mask, so the ring size must be a
  // power of two: in a ring of 4096 bytes, position 5000 is slot 904.
  for (int64_t p = s.start; p < s.end; ++p)
    bytes.push_back(char(rw.ring[p & (rw.ring_size - 1)]));
  return bytes;
}

void trace_segment(const CONTENTREWRITER& rw, const REWRITESEGMENT& s) {
  const std::string bytes = segment_bytes(rw, s);
  const char* label = s.space_before ? (s.regular_end ? "BA" : "B") : (s.regular_end ? "A" : "-");
  dump_hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), label);
}

} // namespace

void init_rewriter(CONTENTREWRITER& rw, PDFDOC& doc, TAGSTATE* state) {
  rw.doc = &doc;
  rw.state = state;
}

void free_rewriter(CONTENTREWRITER& rw) {
  std::free(rw.ring);
  rw.ring = nullptr;
  rw.ring_size = 0;
  dynarray_free(rw.segments);
  dynarray_free(rw.kept);
  rw.segment_count = rw.kept_depth = 0;
  release_value(rw.font);
  release_value(rw.word_spacing);
  release_value(rw.char_spacing);
}

void write_text(CONTENTREWRITER& rw, const char* text) {
  const size_t n = std::strlen(text);
  rw.output->write(text, unsigned(n));
  // The next segment gets no separating space after literal text, so text ending in a regular
  // character must bring its own.
  rw.last_written_regular = 0;
  // A new line restarts the operand count, and the first token on it is not given a space.
  if (n > 0 && text[n - 1] == '\n') rw.operands_since_lf = 0;
}

void flush_segments(CONTENTREWRITER& rw) {
  const bool trace = debug_bit(0x1000);
  for (int32_t i = 0; i < rw.segment_count; ++i) {
    const REWRITESEGMENT& s = rw.segments.ptr[i];
    // Looks at what really precedes the segment in the output: the one before it or, for the
    // first, whatever was written last. Text put in or segments dropped since reading may have
    // changed that.
    const int32_t after_regular =
        i > 0 ? rw.segments.ptr[i - 1].regular_end : rw.last_written_regular;
    if (after_regular && s.space_before) rw.output->write(" ", 1);
    ring_write(rw, s.start, s.end);
    if (trace) trace_segment(rw, s);
  }
  if (rw.segment_count > 0) {
    const REWRITESEGMENT& last = rw.segments.ptr[rw.segment_count - 1];
    // Moves forward only, so writing a segment that lies further back does not undo the progress.
    if (last.end > rw.written) rw.written = last.end;
    rw.last_written_regular = last.regular_end;
    if (trace) debug_print("==============================\n");
  }
  rw.segment_count = 0;
}

void write_operator(CONTENTREWRITER& rw) {
  flush_segments(rw);
  write_text(rw, "\n");
}

void drop_pending(CONTENTREWRITER& rw) {
  rw.segment_count = 0;
  // The dropped bytes count as dealt with, although nothing was written for them.
  rw.written = rw.read_pos;
}

bool parse_pending_operands(CONTENTREWRITER& rw) {
  PDFDOC& doc = *rw.doc;
  // The operand tokens, each followed by a space, for the tokenizer.
  std::string text;
  // Stops before the last segment, which is the operator itself.
  for (int32_t i = 0; i + 1 < rw.segment_count; ++i) {
    const REWRITESEGMENT& s = rw.segments.ptr[i];
    if (s.kind < 0) continue;
    text += segment_bytes(rw, s);
    text += ' ';
  }
  // On success the operands are left on the stack above this depth for the caller to use and
  // remove.
  const int32_t depth = opp;
  MarkFloorGuard floor(depth);
  MEMSTREAM in(reinterpret_cast<uint8_t*>(text.data()), text.size());
  LexerInputScope input_scope(doc);
  try {
    for (;;) {
      doc.lexer_input = &in;
      if (next_token(doc) == 1) continue;
      const int c = in.getc(); // a "]" that closed nothing, or the end
      if (c < 0) break;
      in.unget(c);
    }
  } catch (const VarnelError& e) {
    // Operands pushed before the error are taken off again. A syntax error is then reported as
    // false, and any other error goes on to the caller.
    opstack_pop_to(depth);
    if (e.code != SYNTAXERROR) throw;
    return false;
  }
  return true;
}

void rewrite_operator(CONTENTREWRITER& rw) {
  const char* k = rw.lex.keyword;
  // Without a tagging state the path, text and font operators fall through to write_operator,
  // while marked content, Do and inline images are still handled below.
  if (rw.state) {
    // Comes first because it may deal with the operator completely; true means nothing is left to
    // do here.
    if (mark_path_operator(rw)) return;
    if (!std::strcmp(k, "Tj")) return tag_text_show(rw, N_Tj);
    if (!std::strcmp(k, "TJ")) return tag_text_show(rw, N_TJ);
    if (!std::strcmp(k, "'")) return tag_text_show(rw, N_quote);
    if (!std::strcmp(k, "\"")) return tag_text_show(rw, N_dquote);
    if (!std::strcmp(k, "Tf")) return set_rewriter_font(rw);
  }
  if (!std::strcmp(k, "BDC"))
    filter_bdc(rw);
  else if (!std::strcmp(k, "BMC"))
    filter_bmc(rw);
  else if (!std::strcmp(k, "EMC"))
    filter_emc(rw);
  else if (!std::strcmp(k, "Do"))
    rewrite_do(rw);
  else if (!std::strcmp(k, "ID"))
    rewrite_inline_image(rw);
  else
    write_operator(rw);
}

void rewrite_stream(CONTENTREWRITER& rw, const PDFVALUE& stream) {
  rewrite_stream_into(rw, stream, stream);
}

// Returns true when the target has received new data. On every false return the target's data is
// untouched, since output collects in its own buffer until the end.
bool rewrite_stream_into(CONTENTREWRITER& rw, const PDFVALUE& stream_in,
                         const PDFVALUE& target_in) {
  Value stream(stream_in), target(target_in);
  resolve_ref(stream);
  resolve_ref(target);
  // Data the general decoders cannot reach would be read as content and lost.
  if (!value_is_stream(stream) || !stream_fully_decodable(stream)) return false;
  FilterPtr<> source;
  {
    Value copy(stream);
    source.reset(open_stream(copy, 1));
  }
  FilterPtr<PDFOSTREAM> output(new PDFOSTREAM);
  rw.source = source.get();
  rw.output = output.get();
  rw.source_ended = false;
  rw.source_error = 0;
  // The rewriter holds plain pointers to filters owned by this function. They are cleared on every
  // way out, exceptions included, before the filters themselves go.
  struct Detach {
    CONTENTREWRITER& rw;
    ~Detach() {
      rw.source = nullptr;
      rw.output = nullptr;
    }
  } detach{rw};

  for (;;) {
    REWRITELEX& lex = rw.lex;
    // Worked out before the next token is read, because regular_end still describes the previous
    // token here and is then overwritten.
    lex.space_before = rw.operands_since_lf > 0 && lex.regular_end ? 1 : 0;
    skip_rewriter_space(rw);
    // Taken after the white space is skipped, so the source's own spacing is not part of any
    // segment.
    const int64_t start = rw.read_pos;
    const int32_t kind = next_rewriter_token(rw, lex);
    if (kind == kTokenEnd) break;
    // Content that runs on without an operator goes out as it stands.
    if (rw.segment_count >= limits::kMaxPendingSegments) flush_segments(rw);
    // The operator is stored as the last pending segment before it is dispatched;
    // parse_pending_operands relies on finding it there.
    dynarray_at(rw.segments, rw.segment_count++) =
        REWRITESEGMENT{start, rw.read_pos, lex.space_before, lex.regular_end, kind};
    if (kind == kTokenKeyword && !keyword_is_operand(lex.keyword))
      rewrite_operator(rw);
    else
      ++rw.operands_since_lf;
  }
  end_path_mark(rw);
  if (rw.source_error) {
    // What was read of damaged data is not all of it: the stream stays as it is.
    drop_pending(rw);
    const STREAMREC* rec = stream->u.dict->stream;
    log_warning(rw.doc->log, "Stream %d %d kept as it is: its data cannot be decoded (%s)",
                rec->objnum, rec->gen, return_code_name(rw.source_error));
    return false;
  }
  // Content met again on the page is only counted: its first rewriting stays.
  if (rw.state && rw.state->count_only) return false;
  if (debug_bit(0x1000)) dump_hex(output->data(), output->size(), "-stm-");
  // The source reads the old data, which the new data replaces.
  FILTER* src = source.release();
  filter_release(&src);
  // release() hands the buffer over, so this function no longer frees it.
  flate_compress_stream(target, output.release(), 0);
  return true;
}

} // namespace varnel
