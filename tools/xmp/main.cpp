// xmp: reads an XMP packet with the library's XML parser and RDF reader and writes it again.
//
//   xmp IN.pdf|IN.xmp [OUT.xmp]
//
// IN is a PDF file (its catalog's /Metadata stream is read, decoded) or a packet file. Every
// finding is printed on standard error as tools/varnel prints conformance messages, then the
// number of statements read on standard output ("triples: N"); with OUT the packet is written
// there. Exit status: 0 read, 1 no packet or a file that cannot be read or written, 2 usage.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "check_print.h"
#include "core/builtin_names.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/file_stream.h"
#include "core/filter.h"
#include "core/host_callbacks.h"
#include "core/open_document.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "xmp/rdf_reader.h"
#include "xmp/xml_parser.h"
#include "xmp/xmp_writer.h"

using namespace varnel;

namespace {

void on_debug(const char* text) { std::fputs(text, stderr); }
void on_check_message(CHECKMSG* msg) { print_check_message(stderr, msg); }

// A PDF file carries "%PDF-" within its first 1,024 bytes.
bool looks_like_pdf(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(1024, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  return head.find("%PDF-") != std::string::npos;
}

// The decoded catalog metadata stream of the document, or null.
FILTER* open_catalog_packet(PDFDOC& doc) {
  Value metadata = dict_get(doc.catalog, N_Metadata);
  resolve_ref(metadata);
  if (!value_is_stream(metadata)) return nullptr;
  return open_stream(metadata.get(), 1);
}

int run(const char* in_path, const char* out_path) {
  std::unique_ptr<PDFDOC, DocumentDeleter> doc;
  FilterPtr<> input;
  if (looks_like_pdf(in_path)) {
    doc.reset(open_document_file(in_path, "", 0));
    input.reset(open_catalog_packet(*doc));
    if (!input) {
      std::fprintf(stderr, "%s: no catalog metadata stream\n", in_path);
      return 1;
    }
  } else {
    doc.reset(document_create());
    input.reset(filter_open_read(in_path));
    if (!input) {
      std::fprintf(stderr, "%s: cannot be opened\n", in_path);
      return 1;
    }
  }
  XMPDOC& xmp = doc->xmp;
  parse_xmp(xmp, input.get());
  read_xmp(xmp);
  input.reset();
  std::printf("triples: %d\n", static_cast<int>(xmp.triple_count));
  if (!out_path) return 0;
  FilterPtr<> out(filter_open_write(out_path));
  if (!out) {
    std::fprintf(stderr, "%s: cannot be written\n", out_path);
    return 1;
  }
  write_xmp_packet(xmp, out.get());
  FILTER* raw = out.release();
  filter_release(&raw);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: xmp IN.pdf|IN.xmp [OUT.xmp]\n");
    return 2;
  }
  set_debug_text_sink(on_debug);
  host_callbacks().on_check_message = on_check_message;
  try {
    return run(argv[1], argc == 3 ? argv[2] : nullptr);
  } catch (const VarnelError& e) {
    std::fprintf(stderr, "Exception: %s\n", return_code_name(e.code));
    return 1;
  }
}
