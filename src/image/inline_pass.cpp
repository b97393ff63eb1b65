#include "image/inline_pass.h"

namespace varnel {

InlinePass::InlinePass(FILTER* src) : DECODINGFILTER(src) {}

InlinePass::~InlinePass() {
  try {
    InlinePass::close();
  } catch (...) {
    source = nullptr;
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

void InlinePass::give_back() {
  if (!source) return;
  // What is left unread, in reading order: bytes pushed back onto the pass (the most recent
  // lowest in the register, above its sentinel bit), then the rest of the buffer.
  uint8_t unread[8];
  int n = 0;
  const uint8_t* end = saved_end ? saved_end : dend;
  if (saved_end)
    for (uint32_t p = pushback; p >= 0x100 && n < 4; p >>= 8)
      unread[n++] = uint8_t(p);
  for (const uint8_t* q = rptr; q < end && n < 8; ++q)
    unread[n++] = *q;
  saved_end = nullptr;
  pushback = 0;
  rptr = dend = buf_start;
  for (int i = n - 1; i >= 0; --i)
    source->unget(unread[i]);
}

void InlinePass::close() {
  try {
    give_back();
  } catch (...) {
    source = nullptr;
    FILTER::close();
    throw;
  }
  source = nullptr;
  FILTER::close();
}

} // namespace varnel
