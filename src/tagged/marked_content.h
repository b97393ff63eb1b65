// Marked content against the structure: the marked-content stack with the MCID in force, the
// MCID table of the content being interpreted, and the checks at BDC/BMC, painting, text,
// images and private-use glyphs. The interpreter's entry points are declared in
// tagged/tagging.h; this header adds what the structure rules share.
#pragma once

#include <cstdint>

#include "core/builtin_names.h"
#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Marked-content findings.
inline constexpr int32_t kMsgNotInStructure = 131;
inline constexpr int32_t kMsgNoAltText = 132;
inline constexpr int32_t kMsgNoActualText = 275;
inline constexpr int32_t kMsgFigureNoAlt = 318;
inline constexpr int32_t kMsgPrivateUseText = 488;
inline constexpr int32_t kMsgArtifactInMarked = 492;
inline constexpr int32_t kMsgMarkedInArtifact = 493;
inline constexpr int32_t kMsgBadPropertyLang = 523;

// The MCID of an entry inside an Artifact, and of one without an MCID.
inline constexpr int32_t kMcidArtifact = -2;
inline constexpr int32_t kMcidNone = -1;

// 1 when the key (references followed) holds a non-empty text string: the two bytes FE FF
// alone count as empty. A UTF-16BE text holding a unit from 0xE000 to 0xF7FF is reported
// (488) at the object that holds the dictionary, and still counts.
int32_t check_text_entry(PDFDOC& doc, const PDFVALUE& dict, BUILTIN_NAME key);

// The structure element of MCID m in the current MCID table (references followed), or null.
Value mcid_element(PDFDOC& doc, int32_t mcid);

// PDF/UA: a Figure or Formula element (its type through the role map) whose /ActualText is a
// string, the empty string too, has the replacement text the standard accepts.
bool figure_has_actual_text(PDFDOC& doc, const PDFVALUE& element);

} // namespace varnel
