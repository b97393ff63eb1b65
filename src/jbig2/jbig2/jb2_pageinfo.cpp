// Page information, end of page, end of stripe and end of file.
#include "jbig2/jbig2/jb2_pageinfo.h"

#include "jbig2/err/vek_state.h"
#include "jbig2/jbig2/jb2_segment.h"

// Parses the bodies of four control segments out of a data source and stores their fields in the
// segment record; nothing is drawn here. Each decoder first refuses a segment that refers to
// others, before it reads a byte. The two end markers carry no data and are only checked, while
// page information and end of stripe leave values that the page decoder uses later to size and
// compose the page.
#define VEK_FILE "jbig2/jbig2/jb2_pageinfo"

namespace {

// Errors go to the file's state when there is a file; with file NULL the source must carry one.
Vek_State* stateOf(const Jb2File* file, const Jb2DataSource* source) {
  return file != nullptr ? file->state : source->state;
}

} // namespace

int jb2DecodePageInfo(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment) {
  static const char kFunc[] = "jb2DecodePageInfo";
  Vek_State* state = stateOf(file, source);
  if (segment->referred_count != 0)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION,
                          "page info segment referencing another segment");
  // The fields are written straight into the record, so a short read leaves it partly filled.
  Jb2PageInfo& p = segment->part.page_info;
  if (jb2GetU32(source, &p.width) != 0 || jb2GetU32(source, &p.height) != 0 ||
      jb2GetU32(source, &p.x_resolution) != 0 || jb2GetU32(source, &p.y_resolution) != 0)
    return VEK_REPORT(state, kFunc, VEK_ERR_FILE_LENGTH);
  uint8_t flags = 0;
  if (jb2GetU8(source, &flags) != 0) return VEK_REPORT(state, kFunc, VEK_ERR_FILE_LENGTH);
  // Example: flags 0x4C gives default_pixel 1, default_op 1 and op_overridden 1, the rest 0.
  p.eventually_lossless = flags & 1;
  p.might_refine = (flags >> 1) & 1;
  p.default_pixel = (flags >> 2) & 1;
  p.default_op = (flags >> 3) & 3;
  p.aux_buffers = (flags >> 5) & 1;
  p.op_overridden = (flags >> 6) & 1;
  if (flags & 0x80)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION,
                          "reserved flag is 1 in page info segment");
  uint16_t striping = 0;
  if (jb2GetU16(source, &striping) != 0) return VEK_REPORT(state, kFunc, VEK_ERR_FILE_LENGTH);
  p.striped = (striping >> 15) & 1;
  // The low 15 bits count only with the top bit set: 0x8100 gives a stripe limit of 256, 0x0100
  // gives 0.
  p.max_stripe = p.striped ? static_cast<uint16_t>(striping & 0x7FFF) : 0;
  return 0;
}

int jb2DecodeEOPage(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment) {
  static const char kFunc[] = "jb2DecodeEOPage";
  Vek_State* state = stateOf(file, source);
  if (segment->referred_count != 0)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION,
                          "end of page segment referencing another segment");
  if (segment->data_length != 0)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "end of page segment has data!");
  return 0;
}

int jb2DecodeEOStripe(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment) {
  static const char kFunc[] = "jb2DecodeEOStripe";
  Vek_State* state = stateOf(file, source);
  if (segment->referred_count != 0)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION,
                          "end of stripe segment referencing another segment");
  uint32_t row = 0;
  if (jb2GetU32(source, &row) != 0) return VEK_REPORT(state, kFunc, VEK_ERR_FILE_LENGTH);
  // Rows count from 0: for a page of unknown height, a last end_row of 99 makes 100 rows.
  segment->part.end_of_stripe.end_row = static_cast<int32_t>(row);
  return 0;
}

int jb2DecodeEOFile(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment) {
  static const char kFunc[] = "jb2DecodeEOFile";
  Vek_State* state = stateOf(file, source);
  if (segment->referred_count != 0)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION,
                          "end of file segment referencing another segment");
  if (segment->data_length != 0)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "end of file segment has data!");
  return 0;
}
