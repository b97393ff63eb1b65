// PDF files assembled as text for fixtures, without a test-framework dependency (the benchmark
// programs use them too).
#pragma once

#include <string>
#include <vector>

namespace vtest {

// A classic PDF file of the given objects, numbered from 1 (each text is what goes between
// "N 0 obj" and "endobj"), with a cross-reference table and a trailer whose /Root is 1 0 R.
std::string make_pdf(const std::vector<std::string>& objects);

// A stream object's text: the dictionary entries (without << >>), /Length added, the data.
std::string stream_object(const std::string& entries, const std::string& data);

// The file with an incremental update appended that gives object `number` (generation 0) the
// new text: the object, a cross-reference section for it and a trailer with the last /Root and
// /Size of the file and /Prev pointing at its last cross-reference section. Empty when the
// file has no startxref or /Root.
std::string append_update(const std::string& pdf, int number, const std::string& object);

} // namespace vtest
