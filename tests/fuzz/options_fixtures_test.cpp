// Inputs found by the options fuzz target, run through its entry point.
#include "fixture_runner.h"

#define LLVMFuzzerTestOneInput fuzz_options_one
#include "../../fuzz/options_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

TEST(FuzzFixtures, Options) { fuzztest::run_fixtures("options", fuzz_options_one); }
