// Inputs found by the colour fuzz target, run through its entry point.
#include "fixture_runner.h"

#define LLVMFuzzerTestOneInput fuzz_colour_one
#include "../../fuzz/colour_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

TEST(FuzzFixtures, Colour) { fuzztest::run_fixtures("colour", fuzz_colour_one); }
