/*
 * Finds the CMap of a value in the cache or builds and caches it. load_cmap resolves the value and
 * chooses by its type: streams and host files both end in parse_input, while the built-in names
 * are made in place. A parse can call load_cmap again for a parent CMap, so loads nest, and the
 * nesting record in the document stops cycles between host files. A CMap enters the cache only
 * once it is complete.
 */
#include "fonts/cmap_load.h"

#include <string>

#include "core/document.h"
#include "core/file_stream.h"
#include "core/host_callbacks.h"
#include "core/lexer.h"
#include "core/stream_open.h"
#include "core/varnel_int.h"
#include "fonts/cmap.h"
#include "fonts/cmap_parse.h"
#include "fonts/unicode_maps.h"
#include "fonts/valuemap.h"

namespace varnel {

namespace {

// Reads the first token of the input and parses the rest; the operand stack comes back to its
// depth in every case.
CMAP* parse_input(PDFDOC& doc, VALUEMAP& cache, int32_t host_lookup, FILTER* input) {
  LexerInputScope scope(doc, input);
  const int32_t depth = opp;
  try {
    MarkFloorGuard marks(depth);
    // The token stays current for parse_cmap, which inspects it to tell the binary formats from
    // text.
    next_token(doc);
  } catch (const VarnelError&) {
    // A text whose first token already fails: the parse ends before it began.
    opstack_pop_to(depth);
    // An empty CMap rather than null, so the caller caches it and does not parse the text again.
    return cmap_new();
  }
  return parse_cmap(doc, cache, host_lookup, depth);
}

CMapPtr two_byte_cmap() {
  CMapPtr c(cmap_new());
  const uint8_t lo[2] = {0, 0}, hi[2] = {0xFF, 0xFF};
  cmap_add_range(*c, lo, hi, 2);
  return c;
}

// Points the document's location at the stream object for this one report, then puts the old
// location back. A value that is not a reference is reported as object 0.
void report_large_cid(PDFDOC& doc, const PDFVALUE& value) {
  const CHECKLOC saved = doc.loc;
  doc.loc.page = -1;
  doc.loc.element = -1;
  doc.loc.element_kind = -1;
  doc.loc.object = value.type == PDF_REF ? value.u.ref.num : 0;
  doc.loc.generation = value.type == PDF_REF ? value.u.ref.gen : 0;
  doc.loc.sub_index = 0;
  report_check_msg(doc, kMsgError, 247);
  doc.loc = saved;
}

CMAP* load_stream(PDFDOC& doc, VALUEMAP& cache, const PDFVALUE& value, int32_t host_lookup) {
  FilterPtr<> data;
  try {
    Value stream(value);
    data.reset(open_stream(stream, 1));
  } catch (const VarnelError&) {
    return nullptr;
  }
  if (!data) return nullptr;
  CHECKRECORDS found;
  CMAP* cmap = nullptr;
  {
    // The large-CID report falls inside the recording too, so it is among the findings repeated on
    // a cache hit. The block closes before found is copied into the CMap.
    CheckRecording recording(doc.log, found);
    cmap = parse_input(doc, cache, host_lookup, data.get());
    if (cmap && doc.targets.pdfa && cmap->max_cid > 0xFFFF) report_large_cid(doc, value);
  }
  if (cmap) cmap->found = found;
  return cmap;
}

// Whether the name is being loaded already (a cycle) or the loads nest as deep as they may.
bool nesting_refuses(const CMAPNESTING& n, const PDFNAME* name) {
  // Tested before NestingScope writes names[depth], which keeps that index below the limit. If A
  // uses B and B uses A, the names are {A, B} and the second request for A is refused.
  if (n.depth >= limits::kMaxCMapNesting) return true;
  for (int32_t i = 0; i < n.depth; ++i)
    if (n.names[i] == name) return true;
  return false;
}

class NestingScope {
public:
  NestingScope(CMAPNESTING& n, const PDFNAME* name) : n_(n) { n.names[n.depth++] = name; }
  // Runs on an exception as well, so a failed parse does not leave its name behind to block later
  // loads.
  ~NestingScope() { --n_.depth; }
  NestingScope(const NestingScope&) = delete;
  NestingScope& operator=(const NestingScope&) = delete;

private:
  CMAPNESTING& n_;
};

CMAP* load_host_file(PDFDOC& doc, VALUEMAP& cache, const PDFNAME* name) {
  CMAPNESTING& nesting = doc.fonts.cmap_nesting;
  if (nesting_refuses(nesting, name)) return nullptr;
  const char* answer = host_callbacks().get_cmap_path(name_record_text(name));
  if (!answer) return nullptr;
  const std::string path(answer); // the host's buffer may be reused by a nested request
  FilterPtr<> file(filter_open_read(path.c_str()));
  if (!file) {
    if (debug_bit(0x2)) debug_print("Cannot open CMap file %s\n", path.c_str());
    return nullptr;
  }
  NestingScope scope(nesting, name);
  // Passing 1 lets a parent named inside the file be asked of the host in turn.
  CMAP* cmap = parse_input(doc, cache, 1, file.get());
  if (!cmap && debug_bit(0x2)) debug_print("Cannot read CMap file %s\n", path.c_str());
  return cmap;
}

} // namespace

CMAP* load_cmap(PDFDOC& doc, VALUEMAP& cache, const PDFVALUE& value, int32_t host_lookup) {
  if (CMAP* found = valuemap_find(cache, value)) {
    report_check_records(doc, found->found);
    return found;
  }
  // Only this copy is resolved; value keeps its reference, which serves as the cache key and gives
  // report_large_cid its object number.
  Value v(value);
  const int type = resolve_ref(v);
  CMapPtr cmap;
  if (type == PDF_DICT && value_is_stream(v)) {
    cmap.reset(load_stream(doc, cache, value, host_lookup));
    if (cmap && host_lookup) cmap_track_used(*cmap);
  } else if (type == PDF_NAME && v->u.name) {
    switch (v->u.name->id) {
    case N_WinAnsiEncoding:
    case N_MacRomanEncoding:
    case N_MacExpertEncoding:
      cmap = two_byte_cmap();
      base_encoding_map(cmap->codes, v);
      break;
    case N_Identity_H:
    case N_Identity_V:
      cmap = two_byte_cmap();
      // Without storage the code map means identity, so code 0x1234 yields CID 0x1234.
      codemap_free(cmap->codes);
      cmap_track_used(*cmap);
      if (v->u.name->id == N_Identity_V) cmap->wmode = 1;
      break;
    default:
      if (!host_lookup) return nullptr;
      cmap.reset(load_host_file(doc, cache, v->u.name));
      if (cmap) cmap_track_used(*cmap);
      break;
    }
  }
  if (!cmap) return nullptr;
  codemap_trim(cmap->codes); // cached for the rest of the run
  // Released before the add, since the cache owns the object even if the add throws; a handle
  // still holding it would free it twice.
  CMAP* made = cmap.release();
  valuemap_add(cache, value, made); // owns it from here, also when it throws
  return made;
}

} // namespace varnel
