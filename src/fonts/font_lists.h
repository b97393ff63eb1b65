// The document's lists of fonts that the font checks hand to the repairs: fonts to embed,
// fonts whose widths are to be rewritten and Type 0 fonts whose Encoding CMap is to be cut to
// the codes used. Each font value stands in a list once (values_equal).
#pragma once

#include <cstdint>
#include <string>

#include "core/dynarray.h"
#include "core/names.h"
#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Appends a copy of the font unless an equal value is listed; true when it appended.
bool append_font_once(DYNARRAY<PDFVALUE>& list, int32_t& count, const PDFVALUE& font);

// The text of a name entry of the font for traces and messages: "NullName" when missing,
// "NotAName" for a value that is not a name, "(nullname)" for a name without text.
std::string font_entry_text(const PDFVALUE& font, BUILTIN_NAME key);

// "Font to embed: %s (%s)\n" is traced on appending (BaseFont, Subtype).
void record_font_to_embed(PDFDOC& doc, const PDFVALUE& font);
// "Widths to fix: %s (%s)\n" is traced on appending.
void record_widths_to_fix(PDFDOC& doc, const PDFVALUE& font);

} // namespace varnel
