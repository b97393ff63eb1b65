// Opens the input as a PDF file and runs the conformance check on it, under a target chosen by
// the input's last byte: the page walk with its boxes, resources, graphics states, forms,
// images, annotations and actions, and the interactive forms. Any code thrown is an accepted
// outcome; crashes, leaks, hangs and sanitizer reports are not.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/document.h"
#include "core/errors.h"
#include "core/memstream.h"
#include "core/open_document.h"
#include "core/opstack.h"
#include "pdfa/check_services.h"

using namespace varnel;

namespace {
// PDF/A-1b, -2b, -3b, -4, -4e, -4f, PDF/UA-1, PDF/X-1a, -4, -5g, PDF/E-1, PDF 2.0, access.
constexpr uint32_t kTargets[] = {0x08, 0x0D, 0x1D, 0x88, 0x89, 0x8A, 0x0B,
                                 0x1A, 0x1F, 0x4B, 0x5F, 0x0F, 0x0A};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t target = kTargets[data[size - 1] % (sizeof kTargets / sizeof kTargets[0])];
  try {
    std::unique_ptr<PDFDOC, DocumentDeleter> doc(
        open_document(new_memory_filter(data, size), nullptr, target));
    if (doc) run_checks(*doc);
  } catch (const VarnelError&) {
  }
  opstack_pop(opp);
  return 0;
}
