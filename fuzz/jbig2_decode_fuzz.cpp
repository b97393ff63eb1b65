// Decodes the input as a JBIG2 stream (embedded, or a stand-alone file) into its first page; then
// through the decoding filter, the first byte telling how much of the rest (16 bytes a unit)
// is the /JBIG2Globals stream, read before the image stream that follows it.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/dict.h"
#include "core/errors.h"
#include "core/memstream.h"
#include "core/streamrec.h"
#include "fuzz_support.h"
#include "image/jbig2_decode.h"
#include "jbig2/err/vek_state.h"
#include "jbig2/image/vek_image.h"
#include "jbig2/jbig2/jb2_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace varnel;
  Vek_State* state = nullptr;
  if (Vek_InitVekState(&state, nullptr, nullptr, nullptr, nullptr, 0, 0) != 0 || !state) return 0;
  VekImage* page = nullptr;
  jb2DecodePage(state, data, size, &page);
  if (page) VekImage_free(page);
  Vek_FreeVekState(&state);

  if (size < 1) return 0;
  const size_t globals = std::min<size_t>(size_t(data[0]) * 16, size - 1);
  Value params;
  if (globals > 0) {
    Value stream;
    new_dict_value(stream, 1);
    auto* held = new PDFOSTREAM();
    held->write(data + 1, unsigned(globals));
    auto* rec = new STREAMREC();
    rec->source = held;
    stream->u.dict->stream = rec;
    dict_put(stream, N_Length, int_value(int64_t(globals)));
    new_dict_value(params, 1);
    dict_put(params, N_JBIG2Globals, stream);
  }
  auto* source = new MEMSTREAM(const_cast<uint8_t*>(data + 1 + globals), size - 1 - globals);
  JBIG2Decode* decoder = nullptr;
  try {
    decoder = new JBIG2Decode(source, params);
  } catch (const VarnelError&) {
    delete source; // the caller's again when set-up fails
    return 0;
  }
  try {
    fuzzing::drain(decoder);
    decoder->close();
  } catch (const VarnelError&) {
  }
  delete decoder;
  return 0;
}
