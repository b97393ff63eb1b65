/*
 * Test values are made by running object syntax through the library's parser and taking the result
 * off its operand stack, and stream data are read back through the library's filters.
 */
#include "support/value_builders.h"

#include <gtest/gtest.h>

#include "core/document.h"
#include "core/memstream.h"
#include "core/parser.h"
#include "core/stream_open.h"
#include "core/streamrec.h"
#include "core/varnel_int.h"

using namespace varnel;

namespace vtest {

Value parse_value(PDFDOC& doc, const std::string& text) {
  // Results are counted from this depth, so operands already on the stack are left alone and
  // surplus ones are dropped below.
  int32_t depth = opp;
  parse_object_text(doc, text.c_str());
  EXPECT_EQ(opp, depth + 1) << text;
  Value v;
  if (opp > depth) opstack_pop_into(v.get());
  opstack_pop_to(depth);
  return v;
}

Value memory_stream(PDFDOC& doc, const std::string& dict, const std::string& data) {
  Value v = parse_value(doc, dict);
  auto* source = new PDFOSTREAM();
  if (!data.empty()) source->write(data.data(), unsigned(data.size()));
  auto* rec = new STREAMREC();
  rec->source = source;
  v->u.dict->stream = rec;
  dict_put(v, N_Length, int_value(int64_t(data.size())));
  return v;
}

std::string stream_data(const PDFVALUE& stream) {
  Value copy(stream);
  FilterPtr<> f(open_stream(copy, 1));
  std::string out;
  uint8_t buf[4096];
  int n;
  // A stream that cannot be opened gives an empty string.
  while (f && (n = f->read(buf, sizeof buf)) > 0)
    out.append(reinterpret_cast<char*>(buf), size_t(n));
  return out;
}

} // namespace vtest
