// varnel_seeded: the command-line host (tools/varnel) with the writer's IV generator keyed from a
// fixed test seed, so that encrypted outputs are reproducible and two builds can be compared
// byte for byte (bench/compare_outputs.sh).
#include <cstdint>

#include "writer/output_security.h"

extern "C" int varnel_cli_main(int argc, char** argv);

int main(int argc, char** argv) {
  static const uint8_t seed[32] = {'v', 'a', 'r', 'n', 'e', 'l', '-', 'b', 'e',
                                   'n', 'c', 'h', '-', 's', 'e', 'e', 'd'};
  varnel::set_iv_test_seed(seed);
  return varnel_cli_main(argc, argv);
}
