// Small files built to make a PDF tool work for minutes or take gigabytes, at sizes the caller
// chooses (the tests use small ones, the benchmark the full ones). No test-framework
// dependency.
#pragma once

#include <cstdint>
#include <string>

namespace vtest {

// Pages that all draw one Flate content stream: "1 2 3 w" (one operand too many, which the
// interpreter traces once per run of the content) followed by spaces up to content_bytes.
std::string shared_content_pdf(int pages, int64_t content_bytes);

// A root of kids entries that all name one node of kids entries that all name one page: read
// through /Count, kids x kids pages.
std::string repeated_kids_pdf(int kids);

// One page whose resources hold form XObjects filtered [/FlateDecode /LZWDecode], each
// decoding to decoded_bytes spaces.
std::string lzw_streams_pdf(int streams, int64_t decoded_bytes);

// The LZW code (early change 1) of n bytes of value b, computed without building the data.
std::string lzw_run(int64_t n, uint8_t b);

// The zlib compression of n bytes of value b.
std::string flate_run(int64_t n, uint8_t b, const std::string& prefix = "");

} // namespace vtest
