// The error text table. The texts of each code group are consecutive entries of one table;
// a code selects its group by range, and every group tests both of its bounds.
#include <cstring>

#include "jbig2/err/vek_errors.h"

namespace {

// Turns a numeric error code into a fixed English text. Vek_GetErrorString searches kGroups for
// the range that holds the code; the range's index plus the code's distance from its first code
// gives the position in kTexts. Codes 12000 to 12999 take their text from the C library instead,
// while -1, the codes 13000 to 13999 and codes that match nothing get one fixed string each. The
// data is constant, so calls need no order and share no changing state. A text is tied to its code
// by position alone, so an inserted or moved entry changes the meaning of the entries after it.
const char* const kTexts[] = {
    // 0 to 37
    "No error",
    "Unable to allocate memory",
    "Invalid parameter",
    "Too few horizontal lines for skew detection",
    "Couldn't find next point in fgsrot",
    "Stucture element was too big to generate accelerated code",
    "Function is not implemented",
    "Buffer overflow",
    "Operator does not support images with this number of bits/pixel",
    "Angle parameter is larger in absolute value than operator can handle",
    "No on pixels in this source word",
    "Two objects should have been the same length",
    "Internal error",
    "Client's callback routine returned error",
    "Yield procedure signaled abort",
    "Error during decode",
    "Image is too wide",
    "Out of bounds error",
    "Error during read",
    "Error during write",
    "Reading/scanning early end found",
    "No image data found",
    "Illegal type",
    "Error during seek",
    "Illegal version",
    "Error during de/compression",
    "Bad file length",
    "Couldn't open data pipe",
    "Bytes per line not a multiple of 4",
    "Multiple image planes not supported",
    "Type not supported",
    "Desired number of tiles not supported",
    "Desired de/compression type not supported",
    "Desired frame size not supported",
    "Desired number of channels not supported",
    "Dimensions required to be equal",
    "Depths required to be equal",
    "Channels required to be equal",
    // 100 to 122
    "Out of bounds error",
    "No image data found",
    "Illegal type",
    "Illegal version",
    "Bytes per line not a multiple of 4",
    "Multiple image planes not supported",
    "Type not supported",
    "Error during de/compression",
    "Desired de/compression type not supported",
    "Desired frame size not supported",
    "Desired number of channels not supported",
    "Channels required to be equal",
    "Image Dimensions are incorrect",
    "Dimensions required to be equal",
    "Regression test failed",
    "Illegal reduction factor",
    "Image dimensions not correct ratio",
    "Desired expansion not supported",
    "Unexpected NULL pointer",
    "Fixed-length array is full",
    "Expected NULL pointer",
    "Pointer to pIPWState was NULL",
    "Pointer to pIPState was NULL",
    // 1000 to 1006
    "PIXR: Incorrect byte order",
    "PIXR: Depth not supported",
    "PIXR: Wrong number of channels",
    "PIXR: NULL PIXR",
    "PIXR: Framed image required",
    "PIXR: Resolution not set",
    "PIXR: Invalid colormap",
    // 2000 to 2008
    "Error during read",
    "Error during write",
    "Error during seek",
    "Bad file length",
    "Couldn't open data pipe",
    "Reading/scanning early end found",
    "Desired number of tiles not supported",
    "File is not CCITT Group 4",
    "TIFF strip not filled",
    // 3000 to 3034: image-file errors
    "Image file: no error",
    "Image file: cannot open",
    "Image file: cannot read",
    "Image file: cannot write",
    "Image file: unknown format",
    "Image file: bad header",
    "Image file: bad magic number",
    "Image file: bad width",
    "Image file: bad height",
    "Image file: bad depth",
    "Image file: bad maximum value",
    "Image file: bad resolution",
    "Image file: bad compression",
    "Image file: bad photometric interpretation",
    "Image file: bad samples per pixel",
    "Image file: bad bits per sample",
    "Image file: bad planar configuration",
    "Image file: bad strip",
    "Image file: bad tile",
    "Image file: bad colormap",
    "Image file: bad byte order",
    "Image file: bad offset",
    "Image file: bad tag",
    "Image file: bad tag type",
    "Image file: bad tag count",
    "Image file: truncated data",
    "Image file: too many images",
    "Image file: no image",
    "Image file: unsupported feature",
    "Image file: unsupported version",
    "Image file: unsupported element type",
    "Image file: image too large",
    "Image file: seek failed",
    "Image file: close failed",
    "Image file: internal error",
    // 4000 to 4004
    "Strel: Invalid error code",
    "Strel: Mgr not initialized",
    "Strel: Not 2D seperable",
    "Strel: Invalid ID",
    "Strel: ID not initialized",
    // 5000 to 5001
    "Nothing found",
    "Not enough points",
    // 6000
    "Invalid rectangle count",
    // 7000 to 7006
    "Invalid error code",
    "Bad reduction factor",
    "Bad reduction",
    "Invalid resolution",
    "Reduction not supported",
    "Wrong dimensions specified",
    "Too much data",
    // 10000 to 10015
    "File not found",
    "Internal buffer overflow",
    "Error within Dedavi",
    "Vek assert failure",
    "Invalid command line",
    "Insufficient Memory",
    "Internal consistency failure",
    "ADT:  Null stack requested",
    "ADT:  Smaller stack requested",
    "ADT:  Stack is empty",
    "ADT:  Stack is full",
    "ADT:  Invalid list node",
    "Jpeg6b : Corrupt input data. ",
    "Jpeg6b : Out of Memory error. ",
    "Jpeg6b : Not a JPEG file at all.",
    "Jpeg6b : File IO Error. ",
    // 11000 to 11023: glyph-code errors
    "Glyph code: no error",
    "Glyph code: out of memory",
    "Glyph code: bad parameter",
    "Glyph code: bad glyph",
    "Glyph code: bad glyph width",
    "Glyph code: bad glyph height",
    "Glyph code: bad glyph index",
    "Glyph code: bad code length",
    "Glyph code: bad code",
    "Glyph code: bad table",
    "Glyph code: table full",
    "Glyph code: table empty",
    "Glyph code: duplicate glyph",
    "Glyph code: unknown glyph",
    "Glyph code: bad dictionary",
    "Glyph code: dictionary full",
    "Glyph code: bad instance",
    "Glyph code: bad position",
    "Glyph code: bad reference",
    "Glyph code: bad refinement",
    "Glyph code: bad class",
    "Glyph code: bad stream",
    "Glyph code: stream ended early",
    "Glyph code: internal error",
};

// Maps an inclusive range of codes to a run of last - first + 1 texts. For {100, 122, 38} that is
// 23 texts at positions 38 to 60, so the next group has to start at 61.
struct Group {
  int first;
  // Inclusive, so a group with a single code, such as 6000, has first equal to last.
  int last;
  int index; // position of the group's first text in kTexts
};

// Each index is the sum of the sizes of the groups before it: 38, then 38 + 23 = 61, 61 + 7 = 68,
// 68 + 9 = 77 and so on. A text added at the end of a group therefore means raising that group's
// last, the index of every later group and the asserted table size by one. The ranges do not
// overlap, so the order of the search cannot change a result.
constexpr Group kGroups[] = {
    {0, 37, 0},        {100, 122, 38},      {1000, 1006, 61},    {2000, 2008, 68},
    {3000, 3034, 77},  {4000, 4004, 112},   {5000, 5001, 117},   {6000, 6000, 119},
    {7000, 7006, 120}, {10000, 10015, 127}, {11000, 11023, 143},
};

constexpr int kTextCount = static_cast<int>(sizeof(kTexts) / sizeof(kTexts[0]));
// The last group starts at 143 and holds 24 texts, and 143 + 24 = 167. The check stops the build
// when an entry is lost or added, or when a missing comma makes the language join two neighbouring
// literals into one. It does not notice two swapped texts or a wrong index in kGroups.
static_assert(kTextCount == 167, "error text table size");

} // namespace

// The result is non-null for every int, so the reporting helpers can pass it on without a test.
// The tests run from the single code -1 through the table and the two computed ranges to the
// fallback. VEK_ERR_SEGMENT (-2) matches none of them and ends at the fallback.
const char* Vek_GetErrorString(int code) {
  if (code == -1) return "Undefined error";
  for (const Group& g : kGroups) {
    // Code 107 lies in 100 to 122 and gives 38 + 7 = 45, "Error during de/compression"; code 10002
    // gives 127 + 2 = 129. The subtraction runs only after both bounds have passed, so the offset
    // stays within the group and cannot overflow.
    if (code >= g.first && code <= g.last) return kTexts[g.index + (code - g.first)];
  }
  // The distance from 12000 is the errno value: 12002 asks for the text of errno 2, "No such file
  // or directory" on Linux.
  if (code >= 12000 && code <= 12999) {
    // The run time's static description of the error number: strerror's own buffer for
    // unknown numbers is overwritten by the next call, and this text must stay valid.
    const char* text = strerrordesc_np(code - 12000);
    // strerrordesc_np returns null for a number it does not know, and much of the range up to 999
    // is unassigned.
    return text ? text : "Unknown error";
  }
  // The number within this range is not looked up, so 13005 and 13999 give the same text.
  if (code >= 13000 && code <= 13999) return "Win32 error";
  // Reached by codes in the gaps between groups, such as 38 or 123, by codes from 14000 up outside
  // the table, and by codes below -1.
  return "Invalid error code";
}
