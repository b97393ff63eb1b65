#!/usr/bin/env bash
# Builds the JBIG2 library and text compressor tests optimised (Release, no sanitizers) in their
# own build tree and runs them: the optimiser acts on undefined behaviour that the sanitizer
# build does not always show. Part of the test suite.
#
#   RELEASE_TEST_DIR=build/release-codecs JOBS=4 scripts/release-codec-tests.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${RELEASE_TEST_DIR:-$root/build/release-codecs}
jobs=${JOBS:-$(nproc)}
log=$(mktemp)
trap 'rm -f "$log"' EXIT

if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVARNEL_TESTS=ON &&
  cmake --build "$build" -j "$jobs" --target test_jbig2 test_textcomp; } >"$log" 2>&1; then
  cat "$log"
  exit 1
fi

status=0
for program in test_jbig2 test_textcomp; do
  VARNEL_BINARY_DIR=$build "$build/tests/$program" --gtest_brief=1 || status=1
done
exit $status
