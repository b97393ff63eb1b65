// Inputs found by the colour_walk fuzz target, run through its entry point.
#include "fixture_runner.h"

#define LLVMFuzzerTestOneInput fuzz_colour_walk_one
#include "../../fuzz/colour_walk_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

TEST(FuzzFixtures, ColourWalk) { fuzztest::run_fixtures("colour_walk", fuzz_colour_walk_one); }
