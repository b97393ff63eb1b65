// Helpers for the XMP tests: a stand-alone XMP object that collects its findings, the catalog
// packet of a PDF file, and the outside tools that judge written packets.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/document.h"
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

  // read() for a conformance target the way the identification check reads and validates:
  // the document's target set from the conformance mode, the fix numbers blocked, the
  // validation mode set before the read (so that extension schemas are read), every
  // top-level property checked and repeated properties removed.
  void validate(const std::string& bytes, uint32_t conformance_mode, int32_t validation_mode,
                const std::vector<int32_t>& do_not_fix = {});
  // Whether a finding is a repair (flags 1 or 3) or an error (flags 4): what makes a packet
  // fail its target.
  bool has_fixable() const;
  bool has_fault() const;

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

using DocHandle = std::unique_ptr<varnel::PDFDOC, varnel::DocumentDeleter>;

// Writes the file into a new temporary folder and opens it with the conformance mode.
DocHandle open_pdf_text(const std::string& pdf, uint32_t mode);

// A complete packet (xpacket wrapper, x:xmpmeta, rdf:RDF) with one rdf:Description that
// declares the dc, xmp, pdf and pdfx namespaces and holds the body.
std::string xmp_packet_text(const std::string& description_body);

// A one-page file for the metadata tests: 1 the catalog, 2 the page tree, 3 the catalog's
// metadata stream (when there is a packet), 4 the Info dictionary (when has_info, referenced
// from the trailer), 5 the page, 6 its content (a filled square), 7... the more objects.
struct MetadataFile {
  std::string info; // entries of the Info dictionary
  bool has_info = true;
  std::string packet; // data of the metadata stream; none when empty
  std::string packet_entries = "/Type /Metadata /Subtype /XML";
  std::string catalog_entries; // more entries of the catalog
  std::string version = "1.4";
  std::vector<std::string> more_objects;
  std::string text() const;
};

// The decoded bytes of the catalog's /Metadata stream of a PDF file; empty when the file does
// not open or has none.
std::string catalog_packet(const std::string& pdf_path);

// The files (of those given) for which `exempi -X -x` dumps a packet.
std::set<std::string> exempi_dumped(const std::vector<std::string>& files);

// A Python interpreter that has lxml (empty, with a test failure, when there is none).
std::string python_with_lxml();

} // namespace vtest
