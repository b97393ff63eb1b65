// Inspection of the JPEG 2000 data of a JPXDecode image without decoding it: the boxes of the
// JP2 file format are walked far enough to judge the colour specifications, the bit depth and
// the number of components.
#pragma once

#include <cstdint>

namespace varnel {

// The image header box states a number of components other than 1, 3 or 4 (flags 4; text: the
// count).
inline constexpr int32_t kMsgJpxComponentCount = 540;

} // namespace varnel
