// Rebuilding the cross-reference data from a scan of the whole file, for files whose tables
// cannot be trusted.
#pragma once

#include <cstdint>

namespace varnel {

struct PDFDOC;

// The bit of doc.repair_counter that says the cross-reference data has been rebuilt.
inline constexpr uint32_t kRepairRebuilt = 0x10000000;

// Reads the file once from its start: every "num gen obj" header met points its entry at its
// offset (the last definition wins), and the last trailer with /Root becomes the first
// section's trailer (without /Prev and /XRefStm; keys it lacks of /Root, /Info, /ID and
// /Encrypt are kept from the trailer it replaces). Sets repair_counter to "rebuilt".
// SYNTAXERROR when the chain is still empty.
void rebuild_xref(PDFDOC& doc);

} // namespace varnel
