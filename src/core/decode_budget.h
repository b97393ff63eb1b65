// One budget of decoded bytes per operation for the work a small hostile file could make
// endless: the writer's re-encoding of streams and its runs of page content. Readers of data
// the output needs (object streams, cross-reference streams, the stream copies) are not
// budgeted.
#pragma once

#include <cstdint>

namespace varnel {

struct FILTER;
struct PDFDOC;

// The budget an operation on a file of the given length starts with.
int64_t decode_budget_for(int64_t file_length);

// Holds a decoded chain to what is left of the document's budget while it is read: a read
// beyond raises LIMITCHECK (from the chain's top decoder). What the chain delivered is taken
// from the budget when the hold ends, also when the read failed.
class BudgetedRead {
public:
  BudgetedRead(PDFDOC& doc, FILTER* top);
  ~BudgetedRead();
  BudgetedRead(const BudgetedRead&) = delete;
  BudgetedRead& operator=(const BudgetedRead&) = delete;

private:
  PDFDOC& doc_;
  FILTER* top_;
  int64_t limit_ = 0;
};

} // namespace varnel
