// Values for tests made from PDF object syntax, and streams whose data are held in memory.
#pragma once

#include <string>

#include "core/values.h"

namespace varnel {
struct PDFDOC;
}

namespace vtest {

// A value from PDF object syntax (references name objects of the document); a test failure
// and null when the text does not give exactly one value.
varnel::Value parse_value(varnel::PDFDOC& doc, const std::string& text);
// A stream whose dictionary is the text and whose data are the bytes, held in memory.
varnel::Value memory_stream(varnel::PDFDOC& doc, const std::string& dict, const std::string& data);
// The decoded data of a stream.
std::string stream_data(const varnel::PDFVALUE& stream);

} // namespace vtest
