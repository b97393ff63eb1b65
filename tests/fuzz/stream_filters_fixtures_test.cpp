// Inputs found by the stream_filters fuzz target, run through its entry point.
#include "fixture_runner.h"

#define LLVMFuzzerTestOneInput fuzz_stream_filters_one
#include "../../fuzz/stream_filters_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

TEST(FuzzFixtures, StreamFilters) {
  fuzztest::run_fixtures("stream_filters", fuzz_stream_filters_one);
}
