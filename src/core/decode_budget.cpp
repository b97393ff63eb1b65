#include "core/decode_budget.h"

#include <algorithm>

#include "core/codec_base.h"
#include "core/document.h"
#include "core/limits.h"

namespace varnel {

int64_t decode_budget_for(int64_t file_length) {
  const int64_t share = std::min<int64_t>(std::max<int64_t>(file_length, 0),
                                          INT64_MAX / 2 / limits::kDecodeBudgetPerFileByte);
  return limits::kDecodeBudgetBase + share * limits::kDecodeBudgetPerFileByte;
}

BudgetedRead::BudgetedRead(PDFDOC& doc, FILTER* top) : doc_(doc), top_(top) {
  if (auto* d = dynamic_cast<DECODINGFILTER*>(top_)) {
    limit_ = std::max<int64_t>(doc_.decode_budget, 0);
    d->output_limit = std::min(d->output_limit, limit_);
  }
}

BudgetedRead::~BudgetedRead() {
  // A decoder's position counts the bytes it delivered; data held in memory costs nothing. A
  // read that ran into the limit leaves less than a buffer: the budget is spent.
  auto* d = dynamic_cast<DECODINGFILTER*>(top_);
  if (!d) return;
  int64_t used = d->position;
  if (used > limit_ - DECODINGFILTER::kBufferSize) used = limit_;
  doc_.decode_budget = std::max<int64_t>(0, doc_.decode_budget - used);
}

} // namespace varnel
