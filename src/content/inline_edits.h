// What the rules changed in the inline images of the content stream that runs: the keys
// removed from an image's dictionary, by the image's place in the stream. The dictionary the
// rules see is built from the content, so the stream is rewritten without those keys once it
// has run (content/lzw_inline.h).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace varnel {

struct INLINEEDITS {
  int32_t images = 0;                               // inline images met in the stream so far
  std::vector<std::pair<int32_t, int32_t>> removed; // (image index from 0, full key id)

  void swap(INLINEEDITS& o) noexcept {
    std::swap(images, o.images);
    removed.swap(o.removed);
  }
};

} // namespace varnel
