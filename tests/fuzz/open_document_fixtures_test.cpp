// Inputs found by the open_document fuzz target, run through its entry point.
#include "fixture_runner.h"

#define LLVMFuzzerTestOneInput fuzz_open_document_one
#include "../../fuzz/open_document_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

TEST(FuzzFixtures, OpenDocument) {
  fuzztest::run_fixtures("open_document", fuzz_open_document_one);
}
