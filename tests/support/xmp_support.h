// Helpers for the XMP tests: a stand-alone XMP object that collects its findings, the catalog
// packet of a PDF file, and the outside tools that judge written packets.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "xmp/xmpdoc.h"

namespace vtest {

struct XmpFinding {
  uint32_t flags;
  int32_t code;
  std::vector<std::string> texts;
};

// A stand-alone XMP object (owned by a document of its own, for the reporter) whose findings
// are collected. One may be alive at a time.
class XmpPacket {
public:
  XmpPacket();
  ~XmpPacket();
  XmpPacket(const XmpPacket&) = delete;
  XmpPacket& operator=(const XmpPacket&) = delete;

  // parse_xmp and read_xmp over the bytes (in memory); the findings start afresh.
  void read(const std::string& bytes);
  // write_xmp_packet into memory.
  std::string write();

  varnel::XMPDOC& xmp() { return xmp_; }
  const std::vector<XmpFinding>& findings() const { return findings_; }
  // The codes of the findings, in order.
  std::vector<int32_t> codes() const;
  // The statements, "subject $ predicate $ object $ qualifier" each (detached ones too, with
  // the subject "-").
  std::vector<std::string> triples() const;

private:
  static void collect(varnel::PDFDOC& doc, uint32_t flags, int32_t code, const char* t1,
                      const char* t2, const char* t3, const char* t4);
  varnel::PDFDOC* doc_ = nullptr;
  varnel::XMPDOC xmp_;
  std::vector<XmpFinding> findings_;
};

// The decoded bytes of the catalog's /Metadata stream of a PDF file; empty when the file does
// not open or has none.
std::string catalog_packet(const std::string& pdf_path);

// The files (of those given) for which `exempi -X -x` dumps a packet.
std::set<std::string> exempi_dumped(const std::vector<std::string>& files);

// A Python interpreter that has lxml (empty, with a test failure, when there is none).
std::string python_with_lxml();

} // namespace vtest
