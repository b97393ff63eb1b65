// Inputs found by the content fuzz target, run through its entry point.
#include "fixture_runner.h"

#define LLVMFuzzerTestOneInput fuzz_content_one
#include "../../fuzz/content_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

TEST(FuzzFixtures, Content) { fuzztest::run_fixtures("content", fuzz_content_one); }
