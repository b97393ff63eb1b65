// Reads the input as an XMP packet, writes it and reads the written packet again: the packet
// written must read without a finding and give back the same statements.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../tests/support/xmp_graph.h"
#include "core/filter.h"
#include "core/memstream.h"
#include "xmp/rdf_reader.h"
#include "xmp/xml_parser.h"
#include "xmp/xmp_writer.h"

using namespace varnel;

namespace {

void read_packet(XMPDOC& xmp, const uint8_t* data, size_t size) {
  FilterPtr<> in(new_memory_filter(data, size));
  parse_xmp(xmp, in.get());
  read_xmp(xmp);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  XMPDOC first, second;
  xmp_create(first, nullptr);
  xmp_create(second, nullptr);
  read_packet(first, data, size);
  PDFOSTREAM written;
  write_xmp_packet(first, &written);
  read_packet(second, written.data(), written.size());
  const std::string before = vtest::xmp_graph_text(first);
  const std::string after = vtest::xmp_graph_text(second);
  if (second.changes != 0 || second.errors != 0 || before != after) {
    std::fprintf(stderr, "written packet reads differently\nbefore: %s\nafter:  %s\n%.*s\n",
                 before.c_str(), after.c_str(), static_cast<int>(written.size()),
                 reinterpret_cast<const char*>(written.data()));
    std::abort();
  }
  xmp_destroy(first);
  xmp_destroy(second);
  return 0;
}
