// Inputs found by the xmp fuzz target, run through its entry point.
#include "fixture_runner.h"

#define LLVMFuzzerTestOneInput fuzz_xmp_one
#include "../../fuzz/xmp_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

TEST(FuzzFixtures, Xmp) { EXPECT_EQ(fuzztest::run_fixtures("xmp", fuzz_xmp_one), 2u); }
