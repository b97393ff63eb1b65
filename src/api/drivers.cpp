#include "api/drivers.h"
#include "writer/linear_layout.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/document_options.h"
#include "api/new_document.h"
#include "api/options.h"
#include "core/debug.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/file_stream.h"
#include "core/filter.h"
#include "core/host_callbacks.h"
#include "core/host_files.h"
#include "core/limits.h"
#include "core/open_document.h"
#include "core/resolve.h"
#include "core/string_pool.h"
#include "core/xref_repair.h"
#include "pdfa/check_services.h"
#include "pdfa/fix_gate.h"
#include "writer/plain_writer.h"
#include "writer/split_pages.h"
#include "writer/split_restore.h"

namespace varnel {

namespace {

using DocPtr = std::unique_ptr<PDFDOC, DocumentDeleter>;

// The conformance mode of opening for a plain rewrite, a linearisation or a split: no target.
constexpr uint32_t kPlainMode = 0xD6;

// A failure about a file, with the path and the system's reason, through the host's log
// callback (there may be no document yet whose log could carry it).
void log_file_failure(const char* what, const char* path, int error) {
  LOGSINK sink;
  sink.callback = host_callbacks().on_log_text;
  const char* reason = error != 0               ? std::strerror(error)
                       : host_file_slots().open ? "refused by the host's file functions"
                                                : "reason unknown";
  log_warning(sink, "%s %s: %s", what, path ? path : "(no path)", reason);
  pool_destroy(sink.keys);
}

// The output files one operation opens (a split opens several, some of them more than once).
// When the operation fails, every file it created is removed again, so that no partial or
// empty output is taken for a result; a file that existed before the call stays.
class Outputs {
public:
  OUTPUTFILE& add(const char* path) {
    for (Entry& e : entries_)
      if (e.path == path) return e.file;
    Entry& e = entries_.emplace_back();
    e.path = path;
    e.file.path = e.path.c_str();
    return e.file;
  }
  // After a failure with the code: the reason a file could not be written is logged, and the
  // files this call created are removed.
  void discard(int code) {
    for (Entry& e : entries_) {
      if (code == IOERROR && e.file.error != 0)
        log_file_failure("cannot write output file", e.file.path, e.file.error);
      remove_created_output(e.file);
    }
  }

private:
  struct Entry {
    std::string path;
    OUTPUTFILE file;
  };
  std::deque<Entry> entries_; // stable addresses: the streams point at their records
};

// The common catch handling: a code that escapes the body is printed and returned, and the
// outputs the body created are removed. The body owns its document and streams through
// handles, so they are closed by the time the outputs are removed.
template <typename Body> int run_driver(Outputs& outputs, Body&& body) {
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
  outputs.discard(code);
  debug_print("Exception: %s\n", return_code_name(code));
  return code;
}

// The mode byte of a conformance word, sign-extended as the word's top byte.
uint32_t mode_of(int32_t word) { return uint32_t(word >> 24); }

// Opens the input and the document; null when the file cannot be opened (the caller decides
// the code). Codes of the reader are thrown.
DocPtr open_input(const char* input, const char* password, uint32_t mode) {
  FILTER* file = filter_open_read(input);
  if (!file) {
    log_file_failure("cannot open input file", input, errno);
    return nullptr;
  }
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
// Nothing is created or truncated before the first bytes are written (core/file_stream.h).
FilterPtr<> open_output(const PDFDOC& doc, const char* input, const char* output,
                        Outputs& outputs) {
  if (output_names_input(doc, input, output)) return nullptr;
  OUTPUTFILE& file = outputs.add(output);
  FilterPtr<> out(filter_open_output(file));
  if (!out) log_file_failure("cannot open output file", output, file.error);
  return out;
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
  Outputs outputs;
  return run_driver(outputs, [&] {
    DocPtr doc = o.create_new ? DocPtr(create_new_document(password, kPlainMode))
                              : open_input(input, password, kPlainMode);
    if (!doc) return kInputNotOpened;
    doc->options = o;
    apply_document_options(*doc);
    if (check_xfa_abort(*doc)) throw_abort_on_xfa();
    doc->output_requested = 1;
    require_owner_access(*doc);
    FilterPtr<> out = open_output(*doc, input, output, outputs);
    if (!out) return kOutputNotOpened;
    write_document(*doc, out.release()); // takes the stream over and closes it
    return kDriverDone;
  });
}

int linearize_file(const char* input, const char* output, const char* password,
                   const VARNEL_OPTIONS* options) {
  Outputs outputs;
  return run_driver(outputs, [&] {
    DocPtr doc = options && options->create_new ? DocPtr(create_new_document(password, kPlainMode))
                                                : open_input(input, password, kPlainMode);
    if (!doc) return kInputNotOpened;
    if (options) {
      doc->options = *options;
      apply_document_options(*doc);
    }
    if (check_xfa_abort(*doc)) throw_abort_on_xfa();
    doc->output_requested = 1;
    require_owner_access(*doc);
    FilterPtr<> out = open_output(*doc, input, output, outputs);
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

// Items of the second option pass that build objects or edit metadata in memory: a document
// they changed cannot be brought back by reading its objects again from the file.
bool options_change_document(const VARNEL_OPTIONS* options) {
  if (!options) return false;
  for (int32_t i = 0; i < options->item_count && options->items; ++i) {
    const char* item = options->items[i];
    if (!item) continue;
    for (const char* key : {"AttachFile", "AddImage", "MetaAdd", "MetaRemove", "MetaReplace"})
      if (match_option_key(item, key)) return true;
  }
  return false;
}

bool xref_rebuilt(const PDFDOC& doc) { return (doc.repair_counter & kRepairRebuilt) != 0; }

// The one opened document that the parts of a split are written from. After a part the
// document is brought back to its state as read (the cut, the writer's in-place changes and
// the objects made for the part undone) so that no part sees anything of another. Where that
// is not possible the input is opened afresh instead: when the options changed the document
// in memory (those changes exist nowhere else to be restored from) and when the
// cross-reference data was rebuilt while a part was written (the offsets recorded before no
// longer describe the objects). A file found to need a rebuild is rebuilt as soon as it is
// opened again, before any page is cut, so that no rebuild discards a part's selection.
class SplitSource {
public:
  SplitSource(const char* input, const char* password, const VARNEL_OPTIONS* options)
      : input_(input), password_(password), options_(options),
        restorable_(!options_change_document(options)) {}

  // False when the input cannot be opened.
  bool open() {
    snap_ = SplitSnapshot{};
    doc_.reset();
    doc_ = open_input(input_, password_, kPlainMode);
    if (!doc_) return false;
    if (rebuild_first_ && !xref_rebuilt(*doc_)) rebuild_xref(*doc_);
    if (options_) {
      doc_->options = *options_;
      apply_document_options(*doc_);
      // A part holds some of the pages: a structure tree of the whole document is not made.
      if (doc_->options.retag) {
        log_warning(doc_->log, "ReTag is not applied when a file is split");
        doc_->options.retag = 0;
      }
    }
    collect_split_pages(*doc_);
    if (restorable_) take_split_snapshot(*doc_, snap_);
    dirty_ = false;
    return true;
  }

  PDFDOC& doc() { return *doc_; }
  int32_t pages() const { return doc_->split.page_list_count; }

  // The document as read, ready for the next cut.
  PDFDOC& fresh() {
    if (dirty_ && !restore_split_snapshot(*doc_, snap_)) reopen();
    dirty_ = true;
    return *doc_;
  }

  // Opens the input again; rebuilt first when the document had to be rebuilt.
  void reopen() {
    rebuild_first_ = rebuild_first_ || xref_rebuilt(*doc_);
    if (!open()) throw_ioerror();
  }

private:
  const char* input_;
  const char* password_;
  const VARNEL_OPTIONS* options_;
  bool restorable_;
  bool rebuild_first_ = false;
  bool dirty_ = false;
  DocPtr doc_;
  SplitSnapshot snap_; // released before the document
};

// Writes pages first to last as one linearised part at path; returns the bytes written.
int64_t write_split_part(SplitSource& source, const char* input, int32_t first, int32_t last,
                         const std::string& path, Outputs& outputs) {
  for (;;) {
    PDFDOC& doc = source.fresh();
    const bool rebuilt_before = xref_rebuilt(doc);
    select_page_range(doc, first, last);
    split_page_labels(doc, first, last);
    doc.output_requested = 1; // every part is stamped as a file of its own
    require_owner_access(doc);
    FilterPtr<> out = open_output(doc, input, path.c_str(), outputs);
    if (!out) throw_ioerror();
    write_linearized_file(doc, out.release());
    if (rebuilt_before || !xref_rebuilt(doc)) break;
    // Rebuilt while the part was written: the rebuild reloaded the page tree as the file has
    // it, so the part holds the wrong pages. It is written again from the rebuilt input.
    source.reopen();
  }
  FilterPtr<> written(filter_open_read(path.c_str()));
  return written ? written->length() : 0;
}

// The size estimates of the pages first to last of the input and of what belongs to no page.
struct PartEstimate {
  int64_t first = 1;
  int64_t base = 0;
  std::vector<int64_t> pages; // entry i: page first + i
  int64_t page(int64_t p) const {
    const int64_t i = p - first;
    return i >= 0 && i < int64_t(pages.size()) ? pages[size_t(i)] : 0;
  }
};

PartEstimate estimate_range(SplitSource& source, int32_t first, int32_t last) {
  PDFDOC& doc = source.fresh();
  select_page_range(doc, first, last);
  estimate_page_sizes(doc);
  PartEstimate est;
  est.first = first;
  est.base = doc.split.base_size;
  for (int32_t k = 1; k < doc.split.page_size_count; ++k)
    est.pages.push_back(doc.split.page_sizes.ptr[k]);
  return est;
}

// The predicted end of a part from first that stays within limit: pages are added while the
// base estimate, the correction and their estimates fit; a first page that alone is too big
// is taken. Sets predicted to the estimate of the pages taken and overflow to the estimate of
// the first page that did not fit (0 when every page up to target fits).
int64_t predict_end(const PartEstimate& est, int64_t first, int64_t target, int64_t limit,
                    int64_t correction, int64_t& predicted, int64_t& overflow) {
  predicted = est.base + correction;
  overflow = 0;
  for (int64_t i = first; i <= target; ++i) {
    const int64_t page = est.page(i);
    if (predicted + page > limit) {
      overflow = page;
      if (i == first) {
        predicted += page;
        return first;
      }
      return i - 1;
    }
    predicted += page;
  }
  return target;
}

} // namespace

int split_file(const char* input, const char* output, const char* password, int64_t max_size,
               int max_pages, const char* page_list, const VARNEL_OPTIONS* options) {
  Outputs outputs;
  return run_driver(outputs, [&] {
    SplitSource source(input, password, options);
    if (!source.open()) return kInputNotOpened;
    const int64_t pages = source.pages();
    std::vector<PageRange> ranges = parse_page_list(page_list ? page_list : "1-", pages);
    bool any = false;
    for (const PageRange& r : ranges)
      any = any || r.first <= r.last;
    if (!any) throw_rangecheck(); // nothing selected: refused rather than an empty success

    int part = 1;
    bool oversized = false;
    int64_t correction = 0; // actual minus predicted part sizes, summed over every part
    for (PageRange r : ranges) {
      int64_t first = r.first;
      while (first <= r.last) {
        const std::string path = part_path(output, part);
        int64_t target = r.last;
        if (max_pages > 0 && max_pages <= r.last - first) target = first + max_pages - 1;
        int64_t end = target;
        if (max_size <= 0) {
          write_split_part(source, input, int32_t(first), int32_t(end), path, outputs);
        } else {
          const PartEstimate est = estimate_range(source, int32_t(first), int32_t(r.last));
          int64_t predicted = 0, overflow = 0;
          end = predict_end(est, first, target, max_size, correction, predicted, overflow);
          for (int writes = 1;; ++writes) {
            const int64_t actual =
                write_split_part(source, input, int32_t(first), int32_t(end), path, outputs);
            correction += actual - predicted;
            if (actual > max_size) {
              if (end <= first) {
                oversized = true; // one page alone is over the limit
                break;
              }
              target = end - 1; // shrink
            } else if (end >= target || actual + overflow > max_size ||
                       writes >= limits::kMaxSplitGrowWrites) {
              break;
            }
            // Predict again with the correction: fewer pages after a part too big, more after
            // one that left room.
            int64_t next =
                predict_end(est, first, target, max_size, correction, predicted, overflow);
            if (actual <= max_size && next <= end) break; // no more pages fit
            end = next;
          }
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
  Outputs outputs;
  return run_driver(outputs, [&] {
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
    if (FilterPtr<> out = open_output(*doc, input, output, outputs)) {
      FILTER* stream = out.release();
      fix_and_recheck(*doc, stream);
      result = error_total(*doc) != 0 ? kOutputNotOpened : kDriverDone;
    }
    report_progress_done(*doc);
    return result;
  });
}

int check_pdfa_file(const char* input, const char* password) {
  FILTER* file = filter_open_read(input);
  if (!file) {
    log_file_failure("cannot open input file", input, errno);
    return kOutputNotOpened;
  }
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
