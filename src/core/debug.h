// Trace and diagnostic text. Every trace goes through debug_print to one process-wide sink,
// which the library interface points at the host's on_debug_text callback.
#pragma once

#include <cstdint>

namespace varnel {

// The process-wide debug word: its low 16 bits are trace bits, bit 16 ForcePDFA and bit 17 the
// EmbeddAllFonts request. The drivers set it once per call.
uint32_t debug_word();
void set_debug_word(uint32_t word);
inline bool debug_bit(uint32_t bits) { return (debug_word() & bits) != 0; }

using DEBUG_TEXT_SINK = void (*)(const char* text);

// Formats into a 1,024-byte buffer (longer texts are cut to 1,023 characters) and hands the
// text to the sink; nothing happens while no sink is set.
void debug_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Sets the sink (null for none) and returns the previous one.
// Process-wide state: one call runs at a time per process.
DEBUG_TEXT_SINK set_debug_text_sink(DEBUG_TEXT_SINK sink);
// Whether a sink is set: work done only for its debug text may be left out when none is.
bool debug_text_wanted();

} // namespace varnel
