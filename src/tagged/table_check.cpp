#include "tagged/table_check.h"

#include "pdfa/fix_gate.h"

namespace varnel {

// The table check is not in the library yet: a tagged table is announced as not checked.
void check_table(PDFDOC& doc, const PDFVALUE&) {
  log_not_checked(doc, "table structure (rows, headers, cell spans)");
}

} // namespace varnel
