// Whole text pages in memory.
#include "jbig2/jbig2/jb2_textpage.h"

#include <cstdint>
#include <cstring>

#include "jbig2/adt/vek_adt_list.h"
#include "jbig2/encode/jb2_memsink.h"
#include "jbig2/err/vek_state.h"
#include "jbig2/jbig2/jb2_file.h"
#include "jbig2/jbig2/jb2_segment.h"
#include "jbig2/jbig2/jb2_symdict_enc.h"
#include "jbig2/jbig2/jb2_textreg_enc.h"

// Builds a coded text page in memory by running the segment writers in stream order over one
// memory sink. A single result code runs through the whole sequence: once it is nonzero the later
// writers are skipped, but the clean-up at the end still runs. The dictionary writer reorders the
// symbol array, so each symbol's user field carries its old position across that call, and a
// private copy of the instances is pointed at the new positions before the region is written.
#define VEK_FILE "jbig2/jbig2/jb2_textpage"

Jb2EncodeParams jb2DefaultTextParams() {
  Jb2EncodeParams p{};
  p.sd_mq = 1;
  p.tr_mq = 1;
  p.sd_generic.gb_template = 2;
  p.sd_generic.at_x[0] = 2;
  p.sd_generic.at_y[0] = -1;
  return p;
}

namespace {

// Releases the reference lists a segment collected while it was written and clears the fields, so
// that no dangling pointer stays in the record.
void freeReferred(Jb2Segment* s, Vek_State* state) {
  state->free_fn(s->referred);
  state->free_fn(s->retain_flags);
  s->referred = nullptr;
  s->retain_flags = nullptr;
  s->referred_count = 0;
}

// The index of the record p points at in symbols[0..count), or -1 when it points anywhere
// else (null included). The addresses are compared as integers: subtracting a pointer that
// may lie outside the array is undefined, and the optimiser takes such a subtraction as proof
// that the pointer lies inside.
int64_t symbolIndex(const Jb2Symbol* symbols, int32_t count, const Jb2Symbol* p) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(symbols);
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  if (p == nullptr || symbols == nullptr || at < base) return -1;
  const uintptr_t offset = at - base;
  // An address inside a record is refused too: sizeof(Jb2Symbol) + 4 bytes past the base leaves
  // remainder 4.
  if (offset % sizeof(Jb2Symbol) != 0) return -1;
  const uintptr_t index = offset / sizeof(Jb2Symbol);
  return index < static_cast<uintptr_t>(count) ? static_cast<int64_t>(index) : -1;
}

} // namespace

int jb2EncodeTextPage(Vek_State* state, int32_t width, int32_t height, Jb2Symbol* symbols,
                      int32_t symbol_count, Jb2Instance* instances, int32_t instance_count,
                      const Jb2TextPageOptions* options, uint8_t** out, uint64_t* length) {
  static const char kFunc[] = "jb2EncodeTextPage";
  *out = nullptr;
  *length = 0;
  // Nothing has been allocated yet, so a plain return is enough here; once the sink exists, errors
  // travel in rc to the clean-up.
  if (width < 1 || height < 1) return VEK_REPORT(state, kFunc, VEK_ERR_PARAM);
  Jb2DataSink* sink = nullptr;
  VEK_PASS(state, kFunc, jb2NewMemoryDataSink(state, &sink));
  Jb2File* file = nullptr;
  int rc = jb2CreateFile(sink, sink, state, &file);
  if (rc == 0) jb2SetEncodeParams(file, &options->params);
  if (rc == 0 && options->standalone) rc = jb2EncodeFileHeader(sink, 1);
  Jb2Segment page{};
  page.page = 1;
  page.part.page_info.width = static_cast<uint32_t>(width);
  page.part.page_info.height = static_cast<uint32_t>(height);
  page.part.page_info.x_resolution = options->x_resolution;
  page.part.page_info.y_resolution = options->y_resolution;
  page.part.page_info.eventually_lossless = options->lossy ? 0 : 1;
  if (rc == 0) rc = jb2EncodePageInfo(file, &page);
  // The dictionary rewrites the symbols in its order, which numbers them; the instances are
  // pointed at the rewritten records through each symbol's position before the rewrite.
  uint64_t* saved = nullptr;
  int32_t* moved = nullptr;
  Jb2Instance* placed = nullptr;
  if (rc == 0) {
    // The extra element keeps each size above zero for an empty page, so a null result means that
    // memory ran out.
    saved = static_cast<uint64_t*>(
        state->malloc_fn(sizeof(uint64_t) * (static_cast<uint64_t>(symbol_count) + 1)));
    moved = static_cast<int32_t*>(
        state->malloc_fn(sizeof(int32_t) * (static_cast<uint64_t>(symbol_count) + 1)));
    placed = static_cast<Jb2Instance*>(
        state->malloc_fn(sizeof(Jb2Instance) * (static_cast<uint64_t>(instance_count) + 1)));
    if (saved == nullptr || moved == nullptr || placed == nullptr) rc = VEK_ERR_NOMEM;
  }
  // Remembers that the user fields are about to be overwritten; rc may change later, but the
  // fields must be put back either way.
  const bool numbered = rc == 0;
  for (int32_t i = 0; numbered && i < symbol_count; ++i) {
    saved[i] = symbols[i].user;
    symbols[i].user = static_cast<uint64_t>(i);
  }
  // Every instance must point at a record of the array before anything is coded, because the
  // remapping below uses symbolIndex as an array index without another check.
  for (int32_t i = 0; rc == 0 && i < instance_count; ++i)
    if (symbolIndex(symbols, symbol_count, instances[i].symbol) < 0) rc = VEK_ERR_PARAM;
  Jb2Segment dict{};
  dict.page = 1;
  dict.part.symbol_dict = {symbol_count, symbols};
  // A page without symbols is page information and end of page only.
  const bool any = symbol_count > 0;
  if (rc == 0 && any) rc = jb2EncodeSymDict(file, &dict, nullptr, 0, nullptr, nullptr, 1);
  if (rc == 0) {
    // moved maps old position to new. Heights 30, 10, 20 are sorted to old positions 1, 2, 0, so
    // moved becomes {2, 0, 1} and an instance of old symbol 0 is pointed at symbols[2].
    for (int32_t i = 0; i < symbol_count; ++i)
      moved[symbols[i].user] = i;
    for (int32_t i = 0; i < instance_count; ++i) {
      placed[i] = instances[i];
      placed[i].symbol = &symbols[moved[symbolIndex(symbols, symbol_count, instances[i].symbol)]];
    }
    // This has to follow the loop that fills moved, which still reads the old positions from the
    // user fields.
    for (int32_t i = 0; i < symbol_count; ++i)
      symbols[moved[i]].user = saved[i];
  } else if (numbered) {
    for (int32_t i = 0; i < symbol_count; ++i)
      symbols[i].user = saved[i];
  }
  Jb2Segment region{};
  region.type = options->lossy ? JB2_SEG_TEXT_IMMEDIATE : JB2_SEG_TEXT_LOSSLESS;
  region.page = 1;
  region.region = {width, height, 0, 0, 0};
  // The region reads the remapped copy, which therefore must live until the region has been
  // written.
  region.part.text_region = {instance_count, placed};
  if (rc == 0 && any) {
    Jb2Segment* ref = &dict;
    rc = jb2AddReferencedSegments(file, &region, &ref, 1);
  }
  if (rc == 0 && any) {
    Jb2Segment* referred[1] = {&dict};
    rc = jb2EncodeSymRegion(file, &region, referred, nullptr, nullptr, options->keep_order);
  }
  state->free_fn(saved);
  state->free_fn(moved);
  state->free_fn(placed);
  freeReferred(&dict, state);
  freeReferred(&region, state);
  Jb2Segment end{};
  end.page = 1;
  if (rc == 0) rc = jb2EncodeEOPage(file, &end);
  if (rc == 0 && options->standalone) {
    Jb2Segment eof{};
    rc = jb2EncodeEOFile(file, &eof);
  }
  if (file != nullptr) jb2FreeFile(file);
  // The sink is joined after a failure as well; its own result counts only when no earlier step
  // failed, so the first error is the one reported.
  const int collected = jb2JoinMemoryDataSink(sink, out, length);
  if (rc == 0) rc = collected;
  if (rc != 0) {
    // Bytes gathered before the failure are dropped, so the caller sees a null buffer and length 0
    // with any error from this point.
    state->free_fn(*out);
    *out = nullptr;
    *length = 0;
    return VEK_REPORT(state, kFunc, rc);
  }
  return 0;
}
