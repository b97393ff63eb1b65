// Helpers shared by the fuzz targets: reading a decoded stream to a cap, and a stream value
// over bytes in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/filter.h"
#include "core/memstream.h"
#include "core/parser.h"
#include "core/stream_open.h"
#include "core/streamrec.h"
#include "core/varnel_int.h"

namespace fuzzing {

// Decoded output read from one stream: enough to reach every decoder state without letting
// a compression bomb turn a run into a timeout.
inline constexpr size_t kMaxDecodedBytes = size_t(1) << 22;

// Reads the stream to its end or to the cap; returns the bytes read.
inline size_t drain(varnel::FILTER* f) {
  uint8_t buf[8192];
  size_t total = 0;
  int n;
  while (total < kMaxDecodedBytes && (n = f->read(buf, sizeof buf)) > 0)
    total += size_t(n);
  return total;
}

// A value from PDF object syntax (no references, no streams); null when it does not parse.
inline varnel::Value parse_value(varnel::PDFDOC& doc, const std::string& text) {
  using namespace varnel;
  int32_t depth = opp;
  Value v;
  try {
    parse_object_text(doc, text.c_str());
    if (opp > depth) opstack_pop_into(v.get());
  } catch (const VarnelError&) {
  }
  opstack_pop_to(depth);
  return v;
}

// A stream whose dictionary is the text and whose data are the bytes, held in memory.
inline varnel::Value memory_stream(varnel::PDFDOC& doc, const std::string& dict,
                                   const uint8_t* data, size_t size) {
  using namespace varnel;
  Value v = parse_value(doc, dict);
  auto* source = new PDFOSTREAM();
  if (size) source->write(data, unsigned(size));
  auto* rec = new STREAMREC();
  rec->source = source;
  v->u.dict->stream = rec;
  dict_put(v, N_Length, int_value(int64_t(size)));
  return v;
}

} // namespace fuzzing
