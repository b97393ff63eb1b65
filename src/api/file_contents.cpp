#include "api/file_contents.h"

#include "core/check_msg.h"
#include "core/debug.h"
#include "core/errors.h"
#include "core/file_stream.h"
#include "core/filter.h"
#include "core/limits.h"
#include "core/memstream.h"

namespace varnel {

namespace {

[[noreturn]] void refuse_large_file(const char* path, long long size) {
  debug_print("!!! File too large to embed (%lld bytes, at most %lld): %s\n", size,
              static_cast<long long>(limits::kMaxMemoryStreamBytes), path);
  throw_limitcheck();
}

} // namespace

PDFOSTREAM* read_file_contents(PDFDOC& doc, const char* path) {
  FilterPtr<> file(filter_open_read(path));
  if (!file) {
    report_check_msg(doc, kMsgError, kMsgFileNotOpened, path);
    return nullptr;
  }
  const int64_t size = file->length();
  if (size > int64_t(limits::kMaxMemoryStreamBytes)) refuse_large_file(path, size);
  FilterPtr<PDFOSTREAM> data(new PDFOSTREAM());
  try {
    data->copy_from(file.get(), 0x7FFFFFFF);
  } catch (const VarnelError& e) {
    // The file grew beyond what was measured and the memory stream is full.
    if (e.code == LIMITCHECK) refuse_large_file(path, static_cast<long long>(file->tell()));
    throw;
  }
  // Whatever is left (a file that grew while it was read) must not be dropped silently.
  if (file->getc() != -1) refuse_large_file(path, static_cast<long long>(file->tell()));
  FILTER* f = file.release();
  filter_release(&f); // close errors pass on
  return data.release();
}

} // namespace varnel
