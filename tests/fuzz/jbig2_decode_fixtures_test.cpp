// Inputs found by the jbig2_decode fuzz target, run through its entry point.
#include "fixture_runner.h"

#define LLVMFuzzerTestOneInput fuzz_jbig2_decode_one
#include "../../fuzz/jbig2_decode_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

TEST(FuzzFixtures, Jbig2Decode) { fuzztest::run_fixtures("jbig2_decode", fuzz_jbig2_decode_one); }
