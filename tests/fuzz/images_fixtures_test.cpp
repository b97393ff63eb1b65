// Inputs found by the image fuzz target, run through its entry point.
#include "fixture_runner.h"

#define LLVMFuzzerTestOneInput fuzz_images_one
#include "../../fuzz/images_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

TEST(FuzzFixtures, Images) { fuzztest::run_fixtures("images", fuzz_images_one); }
