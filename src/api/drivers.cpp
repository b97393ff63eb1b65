#include "api/drivers.h"
#include "writer/linear_layout.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "api/document_options.h"
#include "api/new_document.h"
#include "core/debug.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/file_stream.h"
#include "core/filter.h"
#include "core/host_callbacks.h"
#include "core/host_files.h"
#include "core/open_document.h"
#include "pdfa/check_services.h"
#include "writer/plain_writer.h"

namespace varnel {

namespace {

using DocPtr = std::unique_ptr<PDFDOC, DocumentDeleter>;

// The conformance mode of opening for a plain rewrite, a linearisation or a split: no target.
constexpr uint32_t kPlainMode = 0xD6;

// The common catch handling: a code that escapes the body is printed and returned. The body
// owns its document and streams through handles, so they are gone by the time it is printed.
template <typename Body> int run_driver(Body&& body) {
  int code;
  try {
    return body();
  } catch (const VarnelError& e) {
    code = e.code;
  } catch (const std::bad_alloc&) {
    code = LIMITCHECK;
  } catch (const std::length_error&) {
    code = LIMITCHECK;
  }
  debug_print("Exception: %s\n", return_code_name(code));
  return code;
}

// The mode byte of a conformance word, sign-extended as the word's top byte.
uint32_t mode_of(int32_t word) { return uint32_t(word >> 24); }

// Opens the input and the document; null when the file cannot be opened (the caller decides
// the code). Codes of the reader are thrown.
DocPtr open_input(const char* input, const char* password, uint32_t mode) {
  FILTER* file = filter_open_read(input);
  if (!file) return nullptr;
  return DocPtr(open_document(file, password, mode));
}

// Whether the output path names the document's input file, so that opening it for writing
// would truncate what is being read. With the library's own file functions the two are
// compared by device and inode (links and other spellings of the path included); with the
// host's, by path text, the only identity the library has.
bool same_file(const PDFDOC& doc, const char* input, const char* output) {
  if (!doc.pdffile || !input || !output) return false;
  if (host_file_slots().open) return std::strcmp(input, output) == 0;
  struct stat in_stat, out_stat;
  if (doc.pdffile->fd < 0 || ::fstat(doc.pdffile->fd, &in_stat) != 0) return false;
  if (::stat(output, &out_stat) != 0) return false; // not there yet: cannot be the input
  return in_stat.st_dev == out_stat.st_dev && in_stat.st_ino == out_stat.st_ino;
}

bool output_names_input(const PDFDOC& doc, const char* input, const char* output) {
  if (!same_file(doc, input, output)) return false;
  debug_print("!!! Output file is the input file: %s\n", output);
  return true;
}

// The output stream, or null when the path cannot be opened for writing or names the input.
FilterPtr<> open_output(const PDFDOC& doc, const char* input, const char* output) {
  if (output_names_input(doc, input, output)) return nullptr;
  return FilterPtr<>(filter_open_write(output));
}

// Writers, repairs and assembly steps that are not in the library yet refuse with UNDEFINED,
// so that no caller takes an empty or missing file for a result.
[[noreturn]] void not_built(const char* what) {
  debug_print("!!! NOT SUPPORTED YET: %s\n", what);
  throw_undefined();
}

uint32_t error_total(const PDFDOC& doc) {
  return uint32_t(doc.xmp.errors) + uint32_t(doc.fixable) + uint32_t(doc.errors);
}

void report_progress_done(const PDFDOC& doc) {
  host_callbacks().on_progress(doc.progress_total, doc.progress_total);
}

} // namespace

int optimize_file(const char* input, const char* output, const char* password,
                  const VARNEL_OPTIONS* options) {
  static const VARNEL_OPTIONS kDefaults{};
  const VARNEL_OPTIONS& o = options ? *options : kDefaults;
  set_debug_word(uint32_t(o.debug));
  return run_driver([&] {
    DocPtr doc = o.create_new ? DocPtr(create_new_document(password, kPlainMode))
                              : open_input(input, password, kPlainMode);
    if (!doc) return kInputNotOpened;
    doc->options = o;
    apply_document_options(*doc);
    if (check_xfa_abort(*doc)) throw_abort_on_xfa();
    doc->output_requested = 1;
    require_owner_access(*doc);
    FilterPtr<> out = open_output(*doc, input, output);
    if (!out) return kOutputNotOpened;
    write_document(*doc, out.release()); // takes the stream over and closes it
    return kDriverDone;
  });
}

int linearize_file(const char* input, const char* output, const char* password,
                   const VARNEL_OPTIONS* options) {
  return run_driver([&] {
    DocPtr doc = options && options->create_new ? DocPtr(create_new_document(password, kPlainMode))
                                                : open_input(input, password, kPlainMode);
    if (!doc) return kInputNotOpened;
    if (options) {
      doc->options = *options;
      apply_document_options(*doc);
    }
    if (check_xfa_abort(*doc)) throw_abort_on_xfa();
    require_owner_access(*doc);
    FilterPtr<> out = open_output(*doc, input, output);
    if (!out) return kOutputNotOpened;
    write_linearized_file(*doc, out.release());
    return kDriverDone;
  });
}

int split_file(const char*, const char*, const char*, int64_t, int, const char*,
               const VARNEL_OPTIONS*) {
  return run_driver([]() -> int { not_built("splitting"); });
}

int convert_to_pdfa_file(const char* input, const char* output, const char* password,
                         int32_t conformance, const VARNEL_OPTIONS* options) {
  set_debug_word(uint32_t(conformance));
  return run_driver([&] {
    DocPtr doc = options && options->create_new
                     ? DocPtr(create_new_document(password, mode_of(conformance)))
                     : open_input(input, password, mode_of(conformance));
    if (!doc) return kOutputNotOpened;
    doc->output_requested = 1;
    if (options) doc->options = *options;
    // One field: the stored word is what the encryption gate and the writers read.
    doc->options.conformance = int32_t(uint32_t(conformance) | kConformanceStoredByDriver);
    doc->progress_total += doc->page_count;
    if (doc->targets.retag) doc->progress_total += doc->page_count;
    apply_document_options(*doc);
    if (check_xfa_abort(*doc)) throw_abort_on_xfa();
    run_checks(*doc);
    require_owner_access(*doc);
    int result = kOutputNotOpened;
    if (FilterPtr<> out = open_output(*doc, input, output)) {
      FILTER* stream = out.release();
      fix_and_recheck(*doc, stream);
      // A conversion that left its output empty has not written the document.
      if (doc->output == stream && stream->tell() == 0) not_built("writing the converted file");
      result = error_total(*doc) != 0 ? kOutputNotOpened : kDriverDone;
    }
    report_progress_done(*doc);
    return result;
  });
}

int check_pdfa_file(const char* input, const char* password) {
  FILTER* file = filter_open_read(input);
  if (!file) return kOutputNotOpened;
  DocPtr doc(open_document(file, password, mode_of(int32_t(debug_word()))));
  if (debug_bit(kConformanceEmbedAllFonts)) {
    debug_print("checking EmbeddAllFonts\n");
    doc->options.embed_all_fonts = 1;
  }
  run_checks(*doc);
  int result = error_total(*doc) != 0 ? kOutputNotOpened : kDriverDone;
  report_progress_done(*doc);
  return result;
}

} // namespace varnel
