// Inputs found by the font_programs fuzz target, run through its entry point.
#include "fixture_runner.h"

#define LLVMFuzzerTestOneInput fuzz_font_programs_one
#include "../../fuzz/font_programs_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

TEST(FuzzFixtures, FontPrograms) {
  fuzztest::run_fixtures("font_programs", fuzz_font_programs_one);
}
