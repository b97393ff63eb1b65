// Inputs found by the cmap fuzz target, run through its entry point.
#include "fixture_runner.h"

#define LLVMFuzzerTestOneInput fuzz_cmap_one
#include "../../fuzz/cmap_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

TEST(FuzzFixtures, CMap) { fuzztest::run_fixtures("cmap", fuzz_cmap_one); }
