// How long a stream's data in the file really are: /Length when the keyword endstream follows
// it, else up to the endstream (or endobj) keyword that ends the data, as readers take it.
#pragma once

#include <cstdint>
#include <map>

#include "core/values.h"

namespace varnel {

// What the keyword searches of one document have found, so that no byte of the file is
// searched twice: key = first offset searched, end = where the data searched from there end
// (the line end before the keyword removed), stop = the offset at which the search stopped
// (the keyword's offset, or the file's length when none was found).
struct STREAMEND {
  int64_t end;
  int64_t stop;
};
using STREAMENDS = std::map<int64_t, STREAMEND>;

// Bytes of raw data the stream holds (encrypted data counted whole). Data held in memory: the
// bytes its source holds. Data in the file: /Length when it is a number that stays within the
// file and is followed (after optional white space) by endstream; otherwise the bytes up to
// the first endstream or endobj keyword after the data start, without the line end before it;
// without either keyword, the rest of the file. Found once per stream (kept in its record).
int64_t stream_data_length(const PDFVALUE& stream);

} // namespace varnel
