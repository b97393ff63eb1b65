// The table check of the structure tree walk: rows of equal width, data cells related to
// headers, header cells scoped or referenced. Row, row-group and cell types are read from /S
// as they stand: the role map is not applied inside a table.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Table findings.
inline constexpr int32_t kMsgIrregularTable = 314; // some row is irregular
inline constexpr int32_t kMsgIrregularRow = 454;   // a row's width differs from the first's
inline constexpr int32_t kMsgHeaderNotTied = 455;  // a TH without Scope that nothing names
inline constexpr int32_t kMsgCellWithoutHeader = 460;

// Checks one Table element (accessibility, PDF/UA-1 and PDF/UA-2 targets): pass 0 measures
// the rows (454, 314) and collects the header cells, pass 1 ties each data cell with content
// to a row header, a column header or its Headers (460); header cells without Scope need an
// /ID that some Headers names (455, not under PDF/UA-2; under PDF/UA-1 only in a table where
// some TD has no Headers). Spans below 1 count as 1; a RowSpan is cut to the rows left in the
// table, a ColSpan to the table's cell count. A grid column of 2^30 or more throws
// LIMITCHECK.
void check_table(PDFDOC& doc, const PDFVALUE& table);

// The number of kids of the element's /K (references followed): an array's length, 1 for a
// dictionary, else 0.
int32_t count_kids(const PDFVALUE& element);

} // namespace varnel
