// A small reader of PDF object syntax for the tests: turns text printed by outside tools (or
// the bytes of an object in a file) into values, with references into the fake document.
#pragma once

#include <cstddef>
#include <string>

#include "core/varnel_int.h"

namespace coretest {

// Parses one value starting at pos (white space and comments skipped) and moves pos past it.
// "N G R" becomes a reference into FakeObjects::doc(). Throws std::runtime_error on bad text.
varnel::Value parse_pdf_value(const std::string& text, size_t& pos);
varnel::Value parse_pdf_value(const std::string& text);

// An indirect object of a file: "N G obj" at offset, its value and, for a stream with a direct
// /Length, the bytes of its data as stored.
struct RawObject {
  int num = 0;
  int gen = 0;
  varnel::Value value;
  std::string stream_data;
};
RawObject read_raw_object(const std::string& file, size_t offset);

} // namespace coretest
