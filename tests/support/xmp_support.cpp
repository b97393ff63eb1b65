/*
 * Gives the XMP tests an in-memory packet object, text builders for small packets and PDF files,
 * and wrappers around outside programs. Packet bytes pass through a memory filter into parse_xmp
 * and then read_xmp; validation, writing and the listing of statements afterwards work on the
 * XMPDOC those two filled. Reports come back through a static callback that is handed no
 * XmpPacket, so it finds its target in one file-wide pointer, set by the constructor and cleared
 * by the destructor. That pointer is why only one XmpPacket may be alive at a time.
 */
#include "support/xmp_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/builtin_names.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/memstream.h"
#include "core/open_document.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/targets.h"
#include "support/support.h"
#include "xmp/rdf_reader.h"
#include "xmp/schema_check.h"
#include "xmp/xml_parser.h"
#include "xmp/xmp_writer.h"

using namespace varnel;

namespace vtest {

namespace {

XmpPacket* active = nullptr;

// Stops at the first read of zero or less, so a negative result ends the text like the normal end
// and keeps the bytes gathered so far.
std::string all_bytes(FILTER* f) {
  std::string out;
  uint8_t buf[8192];
  int n;
  while ((n = f->read(buf, sizeof buf)) > 0)
    out.append(reinterpret_cast<const char*>(buf), size_t(n));
  return out;
}

} // namespace

XmpPacket::XmpPacket() {
  doc_ = document_create();
  xmp_create(xmp_, doc_);
  xmp_.reporter = collect;
  active = this;
}

XmpPacket::~XmpPacket() {
  // Cleared first, so that a report made while the object is torn down is dropped by the null test
  // in collect. The XMP object goes before the document it was created with.
  active = nullptr;
  xmp_destroy(xmp_);
  document_delete(doc_);
}

void XmpPacket::collect(PDFDOC&, uint32_t flags, int32_t code, const char* t1, const char* t2,
                        const char* t3, const char* t4) {
  if (!active) return;
  XmpFinding f{flags, code, {}};
  // Texts count up to the first null: "a", null, "b" keeps only "a".
  for (const char* t : {t1, t2, t3, t4}) {
    if (!t) break;
    f.texts.emplace_back(t);
  }
  active->findings_.push_back(f);
}

void XmpPacket::read(const std::string& bytes) {
  findings_.clear();
  FilterPtr<> in(new_memory_filter(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  parse_xmp(xmp_, in.get());
  read_xmp(xmp_);
}

std::string XmpPacket::write() {
  PDFOSTREAM out;
  write_xmp_packet(xmp_, &out);
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

std::vector<int32_t> XmpPacket::codes() const {
  std::vector<int32_t> out;
  for (const XmpFinding& f : findings_)
    out.push_back(f.code);
  return out;
}

std::vector<std::string> XmpPacket::triples() const {
  std::vector<std::string> out;
  auto s = [](const char* t) { return std::string(t ? t : "(null)"); };
  for (int32_t i = 0; i < xmp_.triple_count; ++i) {
    const XMPTRIPLE& t = xmp_.triples.ptr[i];
    // Detached statements are known by a null subject or by the address of one of two marker
    // strings, not by comparing text.
    const bool detached = !t.subject || t.subject == kXmpDeleted || t.subject == kXmpDeletedDouble;
    out.push_back((detached ? std::string("-") : s(t.subject)) + " $ " + s(t.predicate) + " $ " +
                  s(t.object) + " $ " + s(t.qualifier));
  }
  return out;
}

DocHandle open_pdf_text(const std::string& pdf, uint32_t mode) {
  const std::string path = temp_dir() + "/in.pdf";
  write_file(path, pdf);
  return DocHandle(open_document_file(path.c_str(), "", mode));
}

// The body goes in unescaped, so it must be well-formed XML and declare any prefix beyond rdf, x,
// dc, xmp, pdf and pdfx itself.
std::string xmp_packet_text(const std::string& description_body) {
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
         "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
         " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"\n"
         " xmlns:pdfx=\"http://ns.adobe.com/pdfx/1.3/\">\n" +
         description_body + "\n</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

std::string MetadataFile::text() const {
  const std::string content = "0 0 1 rg 10 10 50 50 re f";
  // The place in this list is the object number. A missing packet or Info therefore leaves a null
  // object, which keeps the page at 5 and the first extra object at 7.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R" + std::string(packet.empty() ? "" : " /Metadata 3 0 R") +
          " " + catalog_entries + " >>",
      "<< /Type /Pages /Kids [5 0 R] /Count 1 >>",
      packet.empty() ? "null" : stream_object(packet_entries, packet),
      has_info ? "<< " + info + " >>" : "null",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 6 0 R >>",
      stream_object("", content),
  };
  objects.insert(objects.end(), more_objects.begin(), more_objects.end());
  std::string pdf = make_pdf(objects);
  // The search runs from the end to reach the trailer's entry; 11 is the length of "/Root 1 0 R".
  if (has_info) pdf.replace(pdf.rfind("/Root 1 0 R"), 11, "/Root 1 0 R /Info 4 0 R");
  // Overwrites the three characters after "%PDF-". A version of another length would shift every
  // byte behind it.
  pdf.replace(5, 3, version);
  return pdf;
}

void XmpPacket::validate(const std::string& bytes, uint32_t conformance_mode,
                         int32_t validation_mode, const std::vector<int32_t>& do_not_fix) {
  set_target(*doc_, conformance_mode);
  for (int32_t code : do_not_fix) {
    // The table is indexed by code and its length is the highest code plus one: blocking 5 in an
    // empty table gives length 6. Codes must not be negative.
    dynarray_grow_byte(doc_->do_not_fix, code) = 1;
    if (code >= doc_->do_not_fix_length) doc_->do_not_fix_length = code + 1;
  }
  xmp_.validation_mode = validation_mode;
  read(bytes);
  // After a result of 0 the same index is examined again against the current count, as needed when
  // the checked statement has left the array and another took its slot. Any other result moves on.
  for (int32_t i = 0; i < xmp_.triple_count;) {
    if (xmp_.triples.ptr[i].subject == kXmpAbout && check_xmp_property(xmp_, i) == 0) continue;
    ++i;
  }
  dedupe_xmp_array(xmp_);
}

bool XmpPacket::has_fixable() const {
  for (const XmpFinding& f : findings_)
    if (f.flags == 1 || f.flags == 3) return true;
  return false;
}

// Flags are compared as whole values, not as bits; 4 counts here but not in has_fixable.
bool XmpPacket::has_fault() const {
  for (const XmpFinding& f : findings_)
    if (f.flags == 1 || f.flags == 3 || f.flags == 4) return true;
  return false;
}

std::string catalog_packet(const std::string& pdf_path) {
  // A VarnelError from opening, resolving or decoding gives an empty string, the same answer as a
  // file without a packet; bytes decoded before the error are dropped.
  try {
    std::unique_ptr<PDFDOC, DocumentDeleter> doc(open_document_file(pdf_path.c_str(), "", 0));
    Value metadata = dict_get(doc->catalog, N_Metadata);
    resolve_ref(metadata);
    if (!value_is_stream(metadata)) return {};
    FilterPtr<> in(open_stream(metadata.get(), 1));
    return all_bytes(in.get());
  } catch (const VarnelError&) {
    return {};
  }
}

std::set<std::string> exempi_dumped(const std::vector<std::string>& files) {
  std::set<std::string> dumped;
  if (files.empty() || !require_tool("exempi")) return dumped;
  std::string command = "exempi -X -x";
  for (const std::string& f : files)
    command += " " + shell_quote(f);
  const CommandResult r = run_command(command + " 2>/dev/null");
  // "dump_xmp for file NAME" opens each file's section; a packet starts with <x:xmpmeta.
  const std::string marker = "dump_xmp for file ";
  size_t at = r.out.find(marker);
  while (at != std::string::npos) {
    const size_t name_end = r.out.find('\n', at);
    const std::string name = r.out.substr(at + marker.size(), name_end - at - marker.size());
    // For the last file there is no next marker, and the section then runs to the end of the
    // output.
    const size_t next = r.out.find(marker, name_end);
    const std::string section = r.out.substr(name_end, next - name_end);
    if (section.find("<x:xmpmeta") != std::string::npos) dumped.insert(name);
    at = next;
  }
  return dumped;
}

std::string python_with_lxml() {
  // The python3 on the path may be an installation without lxml, so the system's own is tried
  // second.
  for (const char* python : {"python3", "/usr/bin/python3"}) {
    const std::string p = python;
    if (run_command(p + " -c 'import lxml.etree' 2>/dev/null").exit_code == 0) return p;
  }
  ADD_FAILURE() << "no Python with lxml: run scripts/install-deps.sh --tests (python3-lxml)";
  return {};
}

} // namespace vtest
