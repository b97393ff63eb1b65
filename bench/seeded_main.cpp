// varnel_seeded: the command-line host (tools/varnel) with the writer's IV generator keyed from a
// fixed test seed and the metadata clock fixed, so that outputs (encrypted ones and those whose
// metadata dates are set to the time of writing) are reproducible and two builds can be compared
// byte for byte (bench/compare_outputs.py).
#include <cstdint>

#include "writer/output_security.h"
#include "xmp/dates.h"

extern "C" int varnel_cli_main(int argc, char** argv);

int main(int argc, char** argv) {
  static const uint8_t seed[32] = {'v', 'a', 'r', 'n', 'e', 'l', '-', 'b', 'e',
                                   'n', 'c', 'h', '-', 's', 'e', 'e', 'd'};
  varnel::set_iv_test_seed(seed);
  varnel::set_test_clock(1798761600, 0); // 2027-01-01T00:00:00Z
  return varnel_cli_main(argc, argv);
}
