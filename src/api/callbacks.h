// Installing the host's callback table into the process-wide slots the engine calls.
#pragma once

#include "varnel.h"

namespace varnel {

// Copies the basic slots of the table (debug text, progress, font, profile and CMap lookup,
// log text, check messages, page structure) into the process slots, an empty slot getting its
// default; a null table installs the defaults for all of them. The file slots are copied only
// from a table whose ext_tag is VARNEL_EXT_TAG, and are never cleared: they stay in force for
// later calls until another tagged table replaces them. The table is read here and never again.
void install_callbacks(const VARNEL_CALLBACKS* table);

} // namespace varnel
