// Symbol class merging: after tolerant compression every class is matched once more against the
// others; classes that match form groups, each group keeps one representative that takes over
// the others' instances, and the representatives are renumbered, most used first.
#pragma once

#include <cstdint>

#include "textcomp/ipw_state.h"
#include "textcomp/tc_context.h"

// Merge-map entry of an index that no class has had (yet): TC_RewriteStream refuses it with 2.
inline constexpr int32_t kTcUnmapped = -1;
// Classes wider or taller than this are never re-matched themselves (others may find them).
inline constexpr int32_t kTcMaxRematchSide = 300;

// Fills `map` (`map_count` entries, at least one per class; every entry starts as unmapped) and
// renumbers the classes. 2 for a NULL context or map, a context bound to exact matching or a map
// too small; 1 for memory (nothing renumbered then). Before a member joins its representative
// it is tested against the representative itself; a member that fails keeps its own class.
int TC_MergeClasses(IPWState* state, TC_Context* context, TC_MergeEntry* map, uint32_t map_count);
