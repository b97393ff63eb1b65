// The content-stream interpreter: walks one content stream operator by operator with the
// document's graphics state, numbers the painted elements in the location record and hands
// every colour, image, font, text string and marked-content sequence to the check that owns it.
//
// Callers set up, before interpret_content: current_resources and resource_owner,
// scope_depth + 1, the graphics state (reset_gstate, or inherited), the location's page and,
// for tagged targets, the MCID table. After it they call drop_stack_leftovers, restore what
// they changed and lower scope_depth again.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Forms, tiling patterns and glyph procedures run only while scope_depth is at most this.
inline constexpr int32_t kMaxContentNesting = 500;

// "Content stream data cannot be decoded" (flags 4, at the stream's object): its decoders found
// the data broken, so what it draws from there on is unknown. A conversion keeps the data as it
// is and answers -1.
inline constexpr int32_t kMsgContentNotDecodable = 543;

// Interprets the stream's (consumed) decoded data; runs the LZW inline-image rewrite (and,
// under PDF 2.0 targets, the content rewrite) after it when the stream needs one. Under a
// conformance target data that does not decode is reported (kMsgContentNotDecodable).
// With read given, also what the read of the stream spent and whether the stream was rewritten.
struct CONTENTREAD {
  int64_t decoded = -1; // bytes its decoders delivered; -1 when the data was not decoded
  bool rewritten = false;
};
void interpret_content(PDFDOC& doc, PDFVALUE& stream, CONTENTREAD* read = nullptr);
// Runs a page's content as a page pass does: the page's resources found through /Parent
// (also kept in inherited_resources) and the page as the owner, scope_depth + 1, the state
// reset once for all /Contents streams, the leftovers dropped at the end; the location's page
// is set to page_index, element and kind to -1. What it changed is restored after it.
void interpret_page(PDFDOC& doc, const PDFVALUE& page, int32_t page_index);
// The content-only pass over every page: fonts, text, images and forms.
void check_page_contents(PDFDOC& doc);
// The reduced interpreter of the content-only pass (stream consumed).
void check_content_stream(PDFDOC& doc, PDFVALUE& stream);
// Empties the operand stack, tracing what was left.
void drop_stack_leftovers(PDFDOC& doc);
// The top operand as a number, popped: STACKUNDERFLOW on an empty stack, TYPECHECK for any
// other type.
double pop_number();
// The top operand as an integer, popped: a real is rounded with floor(x + 0.5);
// STACKUNDERFLOW on an empty stack, TYPECHECK for any other type.
int32_t pop_integer();
// The six topmost operands, deepest first, as a b c d e f, then popped: STACKUNDERFLOW for
// fewer than six, TYPECHECK for an operand that is no number.
void read_matrix(double m[6]);

// The process-wide clip counter: every W or W* adds 1 (never reset).
int32_t& clip_counter();

// Makes the resources and their owner (a page, form, pattern or font) current and raises the
// nesting depth for the content that runs in it; puts the previous ones back and lowers the
// depth when it ends, also when an exception unwinds.
class ResourceScope {
public:
  ResourceScope(PDFDOC& doc, const PDFVALUE& resources, const PDFVALUE& owner);
  ~ResourceScope();
  ResourceScope(const ResourceScope&) = delete;
  ResourceScope& operator=(const ResourceScope&) = delete;

private:
  PDFDOC& doc_;
  Value resources_, owner_;
};

} // namespace varnel
