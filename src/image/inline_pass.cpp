#include "image/inline_pass.h"

namespace varnel {

InlinePass::InlinePass(FILTER* src) : DECODINGFILTER(src) {}

InlinePass::~InlinePass() {
  source = nullptr;
  try {
    FILTER::close();
  } catch (...) {
  }
}

void InlinePass::fill() {
  uint8_t* out = begin_fill();
  const int b = source ? source->getc() : -1;
  if (b < 0) {
    end_fill(out, true);
    return;
  }
  *out = uint8_t(b);
  end_fill(out + 1, false);
}

void InlinePass::close() {
  source = nullptr;
  FILTER::close();
}

} // namespace varnel
