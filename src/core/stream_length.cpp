#include "core/stream_length.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/char_class.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/filter.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/streamrec.h"
#include "core/value_access.h"

namespace varnel {

namespace {

constexpr char kEndStream[] = "endstream";
constexpr int kEndStreamLength = 9;
constexpr char kEndObj[] = "endobj";
constexpr int kEndObjLength = 6;
// Bytes read after /Length to confirm it: white space, then the keyword.
constexpr int kConfirmBytes = 64;
constexpr int kSearchChunk = 65536;

// Holds a file window and releases it on every path.
struct Window {
  FILTER* f;
  Window(PDFDOC& doc, int64_t offset) : f(open_file_window(doc, offset)) {}
  ~Window() { release_file_window(f); }
};

// Whether endstream follows at offset, after optional white space.
bool endstream_at(PDFDOC& doc, int64_t offset) {
  Window w(doc, offset);
  uint8_t tail[kConfirmBytes];
  int n = w.f->read(tail, kConfirmBytes);
  int i = 0;
  while (i < n && is_pdf_space(tail[i]))
    ++i;
  return n - i >= kEndStreamLength && std::memcmp(tail + i, kEndStream, kEndStreamLength) == 0;
}

// The data end before a keyword at offset at: one line end (CR LF, LF or CR) before it is not
// data. prev1 and prev2 are the two bytes before the keyword (-1 where there is none).
int64_t end_before(int64_t at, int prev2, int prev1) {
  if (prev1 == '\n') return prev2 == '\r' ? at - 2 : at - 1;
  if (prev1 == '\r') return at - 1;
  return at;
}

// Searches the file from offset from for the first endstream or endobj keyword, reading no
// further than limit. Returns what was found (found set); without a keyword, end and stop are
// where the reading stopped.
STREAMEND search_data_end(PDFDOC& doc, int64_t from, int64_t limit, bool& found) {
  found = false;
  Window w(doc, from);
  std::vector<uint8_t> buf(kSearchChunk + kEndStreamLength);
  int64_t base = from; // file offset of buf[0]
  int kept = 0;        // bytes carried over from the previous chunk
  int prev2 = -1, prev1 = -1;
  if (from >= 2) {
    Window before(doc, from - 2);
    prev2 = before.f->getc();
    prev1 = before.f->getc();
  } else if (from == 1) {
    Window before(doc, 0);
    prev1 = before.f->getc();
  }
  for (;;) {
    int64_t want = std::min<int64_t>(kSearchChunk, limit - (base + kept));
    int got = want > 0 ? w.f->read(buf.data() + kept, int(want)) : 0;
    int total = kept + got;
    // A keyword may start at any byte whose match fits in what is held; the rest waits for the
    // next chunk unless the data ended.
    bool last = got < want || base + total >= limit;
    int scan_to = last ? total : std::max(0, total - kEndStreamLength + 1);
    for (int i = 0; i < scan_to; ++i) {
      if (buf[size_t(i)] != 'e') continue;
      const uint8_t* p = buf.data() + i;
      bool stream_kw =
          total - i >= kEndStreamLength && std::memcmp(p, kEndStream, kEndStreamLength) == 0;
      bool obj_kw =
          !stream_kw && total - i >= kEndObjLength && std::memcmp(p, kEndObj, kEndObjLength) == 0;
      if (!stream_kw && !obj_kw) continue;
      int b1 = i >= 1 ? buf[size_t(i - 1)] : prev1;
      int b2 = i >= 2 ? buf[size_t(i - 2)] : i == 1 ? prev1 : prev2;
      int64_t at = base + i;
      found = true;
      return {std::max(from, end_before(at, b2, b1)), at};
    }
    if (last) return {base + total, base + total};
    // Keep the tail that may begin a keyword, and the two bytes before it.
    int keep_from = scan_to;
    prev2 = keep_from >= 2 ? buf[size_t(keep_from - 2)] : prev2;
    prev1 = keep_from >= 1 ? buf[size_t(keep_from - 1)] : prev1;
    kept = total - keep_from;
    std::memmove(buf.data(), buf.data() + keep_from, size_t(kept));
    base += keep_from;
  }
}

// Where the data that start at offset from end, by the keyword that follows them. Each byte of
// the file is searched at most once per document: a search that runs into a stretch searched
// before takes that stretch's answer.
int64_t data_end_from(PDFDOC& doc, int64_t from, int64_t size) {
  STREAMENDS& known = doc.stream_ends;
  auto after = known.upper_bound(from);
  if (after != known.begin()) {
    auto at = std::prev(after);
    // A stretch starting at or before from that ends at or after it holds no keyword before
    // its stop.
    if (at->second.stop >= from) return std::max(from, at->second.end);
  }
  // The search stops where a stretch searched before starts (reading on a keyword's length, so
  // that a keyword across that start is seen), and then takes that stretch's answer.
  const int64_t limit = after == known.end() ? size : after->first;
  bool keyword;
  STREAMEND found =
      search_data_end(doc, from, std::min(size, limit + kEndStreamLength - 1), keyword);
  if (!keyword && after != known.end()) found = {after->second.end, after->second.stop};
  known[from] = found;
  return std::max(from, found.end);
}

} // namespace

int64_t stream_data_length(const PDFVALUE& stream_in) {
  Value stream(stream_in);
  resolve_ref(stream);
  if (!value_is_stream(stream)) return 0;
  STREAMREC* rec = stream->u.dict->stream;
  if (!rec->doc || rec->data_offset < 0) return rec->source ? rec->source->tell() : 0;
  if (rec->data_length >= 0) return rec->data_length;
  PDFDOC& doc = *rec->doc;
  if (!doc.pdffile) return 0;
  const int64_t size = doc.pdffile->length();
  const int64_t start = std::clamp<int64_t>(rec->data_offset, 0, size);
  int32_t declared = -1;
  int64_t n;
  if (value_as_int(dict_get(stream, builtin_name(N_Length)), declared) && declared >= 0 &&
      declared <= size - start && endstream_at(doc, start + declared))
    n = declared;
  else
    n = data_end_from(doc, start, size) - start;
  rec->data_length = n;
  return n;
}

} // namespace varnel
