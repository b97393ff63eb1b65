#include "api/drivers.h"
#include "writer/linear_layout.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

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
#include "writer/split_pages.h"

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

namespace {

// One item of a page list: pages first to last, 1-based (last may be below first: empty).
struct PageRange {
  int64_t first, last;
};

// Items are read left to right: a number (1 when no digit), optionally "-" and a number (the
// last page when no digit follows), then any one separating character.
std::vector<PageRange> parse_page_list(const char* text, int64_t pages) {
  std::vector<PageRange> ranges;
  const char* p = text;
  auto number = [&p](int64_t fallback) {
    if (*p < '0' || *p > '9') return fallback;
    int64_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
      if (n < INT32_MAX) n = n * 10 + (*p - '0');
    return n;
  };
  while (*p) {
    int64_t first = number(1);
    int64_t last = first;
    if (*p == '-') {
      ++p;
      last = number(pages);
    }
    if (*p) ++p;
    ranges.push_back({std::max<int64_t>(first, 1), std::min(last, pages)});
  }
  return ranges;
}

std::string part_path(const char* output, int part) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%04d.pdf", part);
  return std::string(output) + suffix;
}

// Opens the input afresh with the options applied, so that every part starts from the
// document as read: the writers change the document in place, and a part never sees what was
// made or renumbered for another.
DocPtr open_for_split(const char* input, const char* password, const VARNEL_OPTIONS* options) {
  DocPtr doc = open_input(input, password, kPlainMode);
  if (!doc) return nullptr;
  if (options) {
    doc->options = *options;
    apply_document_options(*doc);
  }
  return doc;
}

// Writes pages first to last of the input as one linearised part at path; returns the bytes
// written.
int64_t write_split_part(const char* input, const char* password, const VARNEL_OPTIONS* options,
                         int32_t first, int32_t last, const std::string& path) {
  DocPtr doc = open_for_split(input, password, options);
  if (!doc) throw_ioerror();
  SplitPages split;
  collect_split_pages(*doc, split);
  select_page_range(*doc, split, first, last);
  split_page_labels(*doc, split, first, last);
  require_owner_access(*doc);
  FilterPtr<> out = open_output(*doc, input, path.c_str());
  if (!out) throw_ioerror();
  write_linearized_file(*doc, out.release());
  split = SplitPages{}; // its values go before the document
  FilterPtr<> written(filter_open_read(path.c_str()));
  return written ? written->length() : 0;
}

} // namespace

int split_file(const char* input, const char* output, const char* password, int64_t max_size,
               int max_pages, const char* page_list, const VARNEL_OPTIONS* options) {
  return run_driver([&] {
    int64_t pages;
    {
      DocPtr doc = open_for_split(input, password, options);
      if (!doc) return kInputNotOpened;
      SplitPages split;
      collect_split_pages(*doc, split);
      pages = int64_t(split.pages.size());
      split = SplitPages{};
    }
    std::vector<PageRange> ranges = parse_page_list(page_list ? page_list : "1-", pages);
    bool any = false;
    for (const PageRange& r : ranges)
      any = any || r.first <= r.last;
    if (!any) throw_rangecheck(); // nothing selected: refused rather than an empty success

    int part = 1;
    bool oversized = false;
    for (PageRange r : ranges) {
      int64_t first = r.first;
      while (first <= r.last) {
        const std::string path = part_path(output, part);
        int64_t target = r.last;
        if (max_pages > 0 && max_pages <= r.last - first) target = first + max_pages - 1;
        int64_t end = target;
        int64_t size =
            write_split_part(input, password, options, int32_t(first), int32_t(end), path);
        if (max_size > 0) {
          // Search for the longest run below the limit: each written size predicts how many
          // pages fit (bytes per page of the last write), corrected by the bounds known so far.
          int64_t good = first - 1, bad = target + 1; // largest end that fits, smallest that not
          int64_t last_written = end;
          for (;;) {
            if (size > max_size)
              bad = end;
            else
              good = end;
            if (good >= target || bad <= first || bad == good + 1) break;
            int64_t count = end - first + 1;
            int64_t guess = first + count * max_size / std::max<int64_t>(size, 1) - 1;
            end = std::clamp(guess, good + 1, bad - 1);
            size = write_split_part(input, password, options, int32_t(first), int32_t(end), path);
            last_written = end;
          }
          end = good >= first ? good : first;
          if (good < first) oversized = true; // one page alone is over the limit
          if (last_written != end)
            write_split_part(input, password, options, int32_t(first), int32_t(end), path);
        }
        first = end + 1;
        ++part;
      }
    }
    return oversized ? kOutputNotOpened : kDriverDone;
  });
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
