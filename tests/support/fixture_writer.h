// A small writer of classic-xref PDF files for test fixtures: every object held in the
// document's cross-reference chain is written as it is (streams with their stored data), with
// the given catalog as /Root. For tests only: the library's own writer is what ships.
#pragma once

#include <string>

#include "core/values.h"

namespace varnel {
struct PDFDOC;
}

namespace vtest {

// PDF syntax of one value (names escaped, strings in hex, references as "N G R").
std::string fixture_value_text(const varnel::PDFVALUE& v);
// Writes a PDF 1.7 file with the document's objects and root as /Root.
void write_fixture_pdf(varnel::PDFDOC& doc, const varnel::PDFVALUE& root, const std::string& path);

} // namespace vtest
