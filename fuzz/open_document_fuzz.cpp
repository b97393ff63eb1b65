// Opens the input as a PDF file, loads every object its cross-reference names, decodes every
// stream among them and interprets the content of the first pages. Any code thrown is an accepted
// outcome; crashes, leaks, hangs and sanitizer reports are not.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "content/interpreter.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/memstream.h"
#include "core/object_load.h"
#include "core/open_document.h"
#include "core/xref.h"
#include "fuzz_support.h"

using namespace varnel;

namespace {
constexpr uint32_t kNoTarget = 0xD6;
constexpr int32_t kPagesInterpreted = 8;

void load_everything(PDFDOC& doc) {
  // The chain may grow while objects load (repair): collect the references first.
  std::vector<std::pair<int32_t, int32_t>> refs;
  for (XREFSECTION* s = doc.xref; s; s = s->next)
    for (int32_t i = 0; i < s->count; ++i) {
      const XREFENTRY& e = s->entries[i];
      if (e.generation == kFreeGeneration || e.generation == kRetiredGeneration) continue;
      refs.emplace_back(e.objnum, e.generation);
    }
  for (auto [num, gen] : refs) {
    try {
      PDFVALUE ref = ref_value(num, gen, &doc);
      XREFENTRY* e = load_object(ref);
      if (!value_is_stream(e->value)) continue;
      PDFVALUE copy{};
      copy_value(copy, e->value);
      FilterPtr<> f(open_stream(copy, 1));
      fuzzing::drain(f.get());
    } catch (const VarnelError&) {
    }
  }
}

void interpret_pages(PDFDOC& doc) {
  for (int32_t i = 0; i < doc.page_count && i < kPagesInterpreted; ++i) {
    const int32_t depth = opp;
    try {
      Value page = get_page(doc, i);
      interpret_page(doc, page, i);
    } catch (const VarnelError&) {
    }
    opstack_pop_to(depth);
  }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    std::unique_ptr<PDFDOC, DocumentDeleter> doc(
        open_document(new_memory_filter(data, size), nullptr, kNoTarget));
    if (doc) {
      load_everything(*doc);
      interpret_pages(*doc);
    }
  } catch (const VarnelError&) {
  }
  return 0;
}
