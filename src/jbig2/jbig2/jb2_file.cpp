// The encoder's file object and the page information, end-of-page and end-of-file writers.
#include "jbig2/jbig2/jb2_file.h"

#include <cstring>

#include "jbig2/err/vek_state.h"
#include "jbig2/jbig2/jb2_segment.h"

// Holds the encoder's shared state, namely the two sinks, the parameters and the running segment
// number, and writes the segments that need little or no data. Each segment writer takes the next
// number, writes the header, then any data, and last fills in the data length, which is known only
// by then. The file header is separate: it needs just a sink and no file object.
#define VEK_FILE "jbig2/jbig2/jb2_file"

namespace {

// The values are matched to the fields of Jb2EncodeParams by position, so a change in the order of
// that struct must be repeated here.
const Jb2EncodeParams kDefaultParams = {0,
                                        1,
                                        0,
                                        {2, {2, -3, 2, -2}, {-1, -1, -2, -2}, 0},
                                        0,
                                        1,
                                        0,
                                        0,
                                        0,
                                        0,
                                        {2, 0, 0, 0},
                                        {0, 0, 0, 0, 0}};

// A segment without referred segments and without the deferred flag takes the next number.
void startSegment(Jb2File* file, Jb2Segment* segment, uint8_t type) {
  // The number is used up even if a later write fails. The array pointers below are overwritten,
  // not freed, so the record must not own arrays on entry.
  segment->number = jb2NextSegmentNumber(file);
  segment->type = type;
  segment->referred_count = 0;
  segment->referred = nullptr;
  segment->retain_flags = nullptr;
  segment->deferred_non_retain = 0;
}

// Header, then length 0 filled in at once.
int writeEmptySegment(Jb2File* file, Jb2Segment* segment, uint8_t type, const char* func) {
  startSegment(file, segment, type);
  segment->data_length = 0;
  VEK_PASS(file->state, func, jb2EncodeSegmentHeader(file, segment));
  VEK_PASS(file->state, func, jb2EncodeSegmentHeaderDataLength(file, segment));
  return 0;
}

} // namespace

const uint8_t JB2_FILE_ID[8] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};

// Without a state there is nowhere to report to, so bad arguments just return the code. *out is
// written only on success.
int jb2CreateFile(Jb2DataSink* header_sink, Jb2DataSink* data_sink, Vek_State* state,
                  Jb2File** out) {
  if (state == nullptr || out == nullptr) return VEK_ERR_PARAM;
  // The memory is not cleared, so each field of Jb2File has to be set below.
  auto* file = static_cast<Jb2File*>(state->malloc_fn(sizeof(Jb2File)));
  if (file == nullptr) return VEK_REPORT(state, "jb2CreateFile", VEK_ERR_NOMEM);
  file->next_number = 0;
  file->header_sink = header_sink;
  file->data_sink = data_sink;
  file->state = state;
  file->params = kDefaultParams;
  *out = file;
  return 0;
}

// The sinks are neither flushed nor freed here.
void jb2FreeFile(Jb2File* file) {
  if (file != nullptr) file->state->free_fn(file);
}

// Numbers start at 0 and rise by one per call.
uint32_t jb2NextSegmentNumber(Jb2File* file) { return file->next_number++; }
Jb2DataSink* jb2GetHeaderSink(const Jb2File* file) { return file->header_sink; }
Jb2DataSink* jb2GetDataSink(const Jb2File* file) { return file->data_sink; }
Vek_State* jb2GetState(const Jb2File* file) { return file->state; }
Jb2EncodeParams* jb2GetEncodeParams(Jb2File* file) { return &file->params; }

void jb2SetEncodeParams(Jb2File* file, const Jb2EncodeParams* params) {
  // The engine copies the block back onto itself.
  std::memmove(&file->params, params, sizeof(Jb2EncodeParams));
}

// Writes 19 bytes of data: four 32-bit numbers, one flags byte and a 16-bit striping field. The
// caller fills in the page and the page-information part beforehand.
int jb2EncodePageInfo(Jb2File* file, Jb2Segment* segment) {
  static const char kFunc[] = "jb2EncodePageInfo";
  Vek_State* state = file->state;
  startSegment(file, segment, JB2_SEG_PAGE_INFO);
  VEK_PASS(state, kFunc, jb2EncodeSegmentHeader(file, segment));
  Jb2DataSink* sink = file->data_sink;
  // Must come after the header: both sinks may be the same object, and the header's bytes would
  // otherwise count as data.
  dsResetCount(sink);
  const Jb2PageInfo& p = segment->part.page_info;
  uint8_t flags = 0;
  if (p.eventually_lossless) flags |= 1;
  if (p.might_refine) flags |= 2;
  if (p.default_pixel) flags |= 4;
  // The operator takes bits 3 and 4. A lossless page with operator 2 and no other flag gives 1 | 2
  // << 3 = 0x11.
  flags |= static_cast<uint8_t>((p.default_op & 3) << 3);
  if (p.aux_buffers) flags |= 0x20;
  if (p.op_overridden) flags |= 0x40;
  // The top bit marks striping and the low 15 bits hold the largest stripe: 64 becomes 0x8040.
  // Larger values lose their upper bits.
  const uint16_t striping = p.striped ? static_cast<uint16_t>(0x8000 | (p.max_stripe & 0x7FFF)) : 0;
  // After the first failure the remaining writes are skipped, and whatever the sink returned is
  // reported as VEK_ERR_WRITE.
  int rc = jb2PutU32(sink, p.width);
  if (rc == 0) rc = jb2PutU32(sink, p.height);
  if (rc == 0) rc = jb2PutU32(sink, p.x_resolution);
  if (rc == 0) rc = jb2PutU32(sink, p.y_resolution);
  if (rc == 0) rc = dsPutc(sink, flags);
  if (rc == 0) rc = jb2PutU16(sink, striping);
  if (rc != 0) return VEK_REPORT(state, kFunc, VEK_ERR_WRITE);
  segment->data_length = static_cast<uint32_t>(dsGetCount(sink));
  VEK_PASS(state, kFunc, jb2EncodeSegmentHeaderDataLength(file, segment));
  return 0;
}

int jb2EncodeEOPage(Jb2File* file, Jb2Segment* segment) {
  return writeEmptySegment(file, segment, JB2_SEG_END_OF_PAGE, "jb2EncodeEOPage");
}

int jb2EncodeEOFile(Jb2File* file, Jb2Segment* segment) {
  return writeEmptySegment(file, segment, JB2_SEG_END_OF_FILE, "jb2EncodeEOFile");
}

// The header is 9 bytes with pages at 0 and 13 with a known count.
int jb2EncodeFileHeader(Jb2DataSink* sink, uint32_t pages) {
  uint64_t written = 0;
  int rc = dsWrite(sink, 8, JB2_FILE_ID, &written);
  // Flags: bit 0 sequential organisation, bit 1 page count unknown.
  if (rc == 0) rc = dsPutc(sink, pages == 0 ? 3 : 1);
  if (rc == 0 && pages != 0) rc = jb2PutU32(sink, pages);
  if (rc != 0) return VEK_REPORT(sink->state, "jb2EncodeFileHeader", VEK_ERR_WRITE);
  return 0;
}
