// Tagged files for the tag-check tests, made in code: a catalog with /Lang, /MarkInfo and a
// StructTreeRoot, the structure objects the test gives, and pages with their content; the
// messages of a check collected with their texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/check_fixture.h"

namespace tagtest {

inline constexpr uint32_t kPdfUA1 = 0x0B;
inline constexpr uint32_t kPdfUA2 = 0x8B;
inline constexpr uint32_t kAccess = 0x0A;
inline constexpr uint32_t kPdfA1a = 0x09;
inline constexpr uint32_t kPdfA2a = 0x0E;
inline constexpr uint32_t kPdfA4 = 0x88;

// The catalog entries of a tagged file (the StructTreeRoot is object 3).
inline const std::string kTaggedCatalog =
    "/Lang (en-US) /MarkInfo << /Marked true >> /StructTreeRoot 3 0 R";

struct TaggedFile {
  std::string root = "/K []";           // entries of the StructTreeRoot besides /Type
  std::vector<std::string> objects;     // objects 4, 5, ...
  std::vector<std::string> contents;    // one page each (none: one empty page)
  std::string catalog = kTaggedCatalog; // catalog entries besides /Type and /Pages
  std::string resources = "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont "
                          "/Helvetica >> >> >>";
  std::string more_objects_after;        // objects after the pages and their content
  std::vector<std::string> page_entries; // more entries of page i (none past the end)

  // Object number of page i (its content is the next number): page i has /StructParents i.
  int page(int i) const { return 4 + int(objects.size()) + 2 * i; }
  std::string text() const;
};

// Opens the file with the conformance mode (the host must be installed first).
checktest::DocPtr open_tagged(const TaggedFile& file, uint32_t mode);

// Runs the tag checks: the code of the error they throw, 0 when they end normally.
int thrown_code(varnel::PDFDOC& doc);

// Messages with the code; all, or those with the flags.
int count(int32_t code);
int count(int32_t code, uint32_t flags);
// The codes reported, in order, the notices (flags 16) left out unless asked.
std::vector<int32_t> codes(bool notices = false);
// Text k of the first message with the code ("" when none).
std::string text(int32_t code, int k = 0);
// The object number of the first message with the code (-1 when none).
int32_t object_of(int32_t code);

} // namespace tagtest
