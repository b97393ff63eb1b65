// xmp: reads an XMP packet with the library's XML parser and RDF reader and writes it again.
//
//   xmp [--pdfa 1|2|4 | --pdfe] [--donotfix N,N...] IN.pdf|IN.xmp [OUT.xmp]
//
// IN is a PDF file (its catalog's /Metadata stream is read, decoded) or a packet file. With
// --pdfa or --pdfe the packet is validated for that target the way the identification check
// does it (PDF/A-1b, PDF/A-2b, PDF/A-4 or PDF/E-1: validation mode and target set, extension
// schemas read, every top-level property checked, repeated properties removed), the repairs
// made in the packet; --donotfix lists fix numbers that must not be applied. Every finding is
// printed on standard error as tools/varnel prints conformance messages, then the number of
// statements read on standard output ("triples: N"); with OUT the packet is written there.
// Exit status: 0 read, 1 no packet or a file that cannot be read or written, 2 usage.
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
#include "xmp/schema_check.h"
#include "xmp/triple_store.h"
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

struct TOOLARGS {
  const char* in = nullptr;
  const char* out = nullptr;
  uint32_t target = 0; // conformance mode of the target (with bit 3: not from the XMP)
  int32_t mode = 0;    // validation mode, 0 for none
  const char* donotfix = nullptr;
};

// Fix numbers in the list (any non-digit separates them) that must not be applied.
void block_fixes(PDFDOC& doc, const char* list) {
  for (const char* p = list; *p;) {
    if (*p < '0' || *p > '9') {
      ++p;
      continue;
    }
    int64_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
      if (n < 100000) n = n * 10 + (*p - '0');
    if (n < 1 || n >= 100000) continue;
    dynarray_grow_byte(doc.do_not_fix, n) = 1;
    if (n >= doc.do_not_fix_length) doc.do_not_fix_length = int32_t(n) + 1;
  }
}

// Every top-level property checked in table order (a removed one does not advance the scan),
// then repeated properties removed.
void validate(XMPDOC& xmp) {
  for (int32_t i = 0; i < xmp.triple_count;) {
    if (xmp.triples.ptr[i].subject == kXmpAbout && check_xmp_property(xmp, i) == 0) continue;
    ++i;
  }
  dedupe_xmp_array(xmp);
}

int run(const TOOLARGS& args) {
  const char* in_path = args.in;
  const char* out_path = args.out;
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
  if (args.mode) {
    set_target(*doc, args.target);
    if (args.donotfix) block_fixes(*doc, args.donotfix);
  }
  xmp.validation_mode = args.mode;
  parse_xmp(xmp, input.get());
  read_xmp(xmp);
  input.reset();
  if (args.mode) validate(xmp);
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

int usage() {
  std::fprintf(stderr,
               "usage: xmp [--pdfa 1|2|4 | --pdfe] [--donotfix N,N...] IN.pdf|IN.xmp [OUT.xmp]\n");
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  TOOLARGS args;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    const std::string option = argv[i];
    if (option == "--pdfe") {
      args.target = 0x08 | 0x57;
      args.mode = 2;
    } else if (option == "--pdfa" && i + 1 < argc) {
      const std::string part = argv[++i];
      if (part == "1") {
        args.target = 0x08 | 0x00;
        args.mode = 1;
      } else if (part == "2") {
        args.target = 0x08 | 0x05;
        args.mode = 1;
      } else if (part == "4") {
        args.target = 0x08 | 0x80;
        args.mode = 4;
      } else {
        return usage();
      }
    } else if (option == "--donotfix" && i + 1 < argc) {
      args.donotfix = argv[++i];
    } else {
      return usage();
    }
  }
  if (argc - i < 1 || argc - i > 2) return usage();
  args.in = argv[i];
  args.out = argc - i == 2 ? argv[i + 1] : nullptr;
  set_debug_text_sink(on_debug);
  host_callbacks().on_check_message = on_check_message;
  try {
    return run(args);
  } catch (const VarnelError& e) {
    std::fprintf(stderr, "Exception: %s\n", return_code_name(e.code));
    return 1;
  }
}
