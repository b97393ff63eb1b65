// What content draws, in the rewriter: forms are rewritten where they are drawn, images and
// inline images are copied (the data of an inline image byte for byte).
#include <cstdio>

#include "content/interpreter.h"
#include "content/resources.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/names.h"
#include "core/opstack.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "tagged/autotag.h"
#include "tagged/content_rewriter.h"

namespace varnel {

namespace {

// Image data written in pieces of about this size while its end is looked for.
constexpr int64_t kImageDataChunk = 65536;
// Tokens after an EI that must read without a lexical error for the image to end there.
constexpr int kTokensAfterImage = 6;

// The XObject named by the name token before Do, resolved (as the resources hold it in
// named); null when there is none.
Value xobject_of_do(CONTENTREWRITER& rw, Value& named) {
  Value xobject;
  if (rw.segment_count < 2 || rw.segments.ptr[rw.segment_count - 2].kind != kTokenName ||
      rw.lex.name_length < 0)
    return xobject;
  OpstackGuard guard;
  const int32_t depth = opp;
  opstack_push_name(intern_name(rw.lex.name));
  lookup_resource(*rw.doc, N_XObject);
  opstack_pop_into(xobject);
  opstack_pop_to(depth);
  named = xobject;
  resolve_ref(xobject);
  return xobject;
}

// Whether the six tokens after an EI read without a lexical error. White space is not skipped
// (a white-space byte starts a keyword) and the end of the data reads as a token.
bool image_end_confirmed(CONTENTREWRITER& rw) {
  REWRITELEX scratch;
  for (int i = 0; i < kTokensAfterImage; ++i) {
    const int32_t kind = next_rewriter_token(rw, scratch);
    if (kind == kTokenEnd) return true;
    if (kind < 0) return false;
  }
  return true;
}

} // namespace

void rewrite_do(CONTENTREWRITER& rw) {
  Value named;
  Value xobject = xobject_of_do(rw, named);
  Value subtype = dict_get(xobject, N_Subtype);
  resolve_ref(subtype);
  const bool stream = value_is_stream(xobject);
  if (stream && name_id(subtype) == N_Form) {
    rewrite_form(rw, xobject, named);
  } else if (stream && name_id(subtype) == N_Image) {
    begin_image_mark(rw);
    write_text(rw, "\n");
    end_image_mark(rw);
  } else {
    write_operator(rw);
  }
}

void begin_image_mark(CONTENTREWRITER& rw) {
  TAGSTATE* s = rw.state;
  if (s && !s->count_only) {
    const int32_t i = s->image_counter;
    if (image_mark(*s, i).state == 1) {
      char text[64];
      std::snprintf(text, sizeof text, "/Figure<</MCID %d>>BDC\n", s->next_mcid);
      write_text(rw, text);
      const int32_t spid = current_stream_key(*s);
      s->image_map.ptr[i] = IMAGEMARK{s->next_mcid | kImageMarked, spid};
      ++s->next_mcid;
    } else {
      if (debug_bit(0x1000)) debug_print("!!! Image %d is not tagged\n", i);
      write_text(rw, "/Artifact BMC\n");
    }
  }
  flush_segments(rw);
}

void end_image_mark(CONTENTREWRITER& rw) {
  TAGSTATE* s = rw.state;
  if (!s) return;
  if (!s->count_only) write_text(rw, "EMC\n");
  ++s->image_counter;
}

void rewrite_form(CONTENTREWRITER& rw, const PDFVALUE& form, const PDFVALUE& form_ref) {
  write_operator(rw);
  PDFDOC& doc = *rw.doc;
  // A form on the chain being rewritten draws itself: its Do stays as it is. Forms nested
  // deeper than the interpreter runs them are not entered either.
  const PDFDICT* body = form.u.dict;
  for (const CONTENTREWRITER* r = &rw; r; r = r->parent)
    if (r->form == body) return;
  if (doc.scope_depth > kMaxContentNesting) return;
  TAGSTATE* s = rw.state;
  // A form marked before in this pass keeps its marks: drawn again, it is only counted.
  const bool repeat = s && s->marked_streams && s->marked_streams->count(body);
  const int32_t saved_count_only = s ? s->count_only : 0;
  if (s && !s->count_only && !repeat) s->marked_streams->emplace(body, Value(form));
  if (!saved_count_only && !repeat) {
    dict_remove(form, N_StructParent);
    dict_remove(form, N_StructParents);
  }
  Value saved_owner;
  int32_t saved_mcid = 0, saved_spid = -1, saved_last_mcid = -1, saved_last_spid = -1;
  if (s) {
    saved_owner = Value(s->owner);
    saved_mcid = s->next_mcid;
    saved_spid = s->spid;
    saved_last_mcid = s->last_mcid;
    saved_last_spid = s->last_spid;
    if (repeat) s->count_only = 1;
    assign_value(s->owner, form_ref);
    s->next_mcid = 0;
    s->spid = s->last_mcid = s->last_spid = -1;
  }
  auto restore = [&] {
    if (!s) return;
    assign_value(s->owner, saved_owner);
    s->next_mcid = saved_mcid;
    s->spid = saved_spid;
    s->last_mcid = saved_last_mcid;
    s->last_spid = saved_last_spid;
    s->count_only = saved_count_only;
  };
  CONTENTREWRITER inner;
  init_rewriter(inner, doc, rw.state);
  inner.parent = &rw;
  inner.form = body;
  try {
    ResourceScope scope(doc, dict_get(form, N_Resources), form);
    rewrite_stream(inner, form);
    if (s && !s->count_only) finish_stream_mcids(*s, doc);
  } catch (...) {
    free_rewriter(inner);
    restore();
    throw;
  }
  free_rewriter(inner);
  restore();
}

void rewrite_inline_image(CONTENTREWRITER& rw) {
  // BI, the dictionary and ID; the data start with the byte after ID.
  begin_image_mark(rw);
  int prev = -1;
  for (;;) {
    const int c = ring_getc(rw);
    if (c < 0) { // the data end first: all of it is the image
      ring_flush_to(rw, rw.read_pos);
      break;
    }
    if (c == 'I' && prev == 'E') {
      const int next = ring_getc(rw);
      if (next >= 0) ring_unget(rw);
      if (next < 0 || next == ' ' || next == '\r' || next == '\n') {
        ring_flush_to(rw, rw.read_pos); // through the EI
        const int64_t after = rw.read_pos;
        if (image_end_confirmed(rw)) {
          rw.read_pos = after;
          break;
        }
        // Image data that only look like an end: the scan goes on where the lexer stopped.
        prev = ring_peek(rw, -1);
        continue;
      }
    }
    prev = c;
    if (rw.read_pos - rw.written >= kImageDataChunk) ring_flush_to(rw, rw.read_pos);
  }
  write_text(rw, "\n");
  end_image_mark(rw);
}

} // namespace varnel
