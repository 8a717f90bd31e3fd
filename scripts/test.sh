#!/bin/sh
# Builds everything and runs every test: the unit tests (also built with
# AddressSanitizer and UndefinedBehaviorSanitizer), short fuzzing runs, and the
# end-to-end tests of the real program under Xvfb against the fixture servers.
# On a fresh Debian 12 machine, run as root: it installs what it needs first.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)

echo "== test build"
cmake -S . -B build/test -G Ninja -DZELQA_TEST_BUILD=ON -DZELQA_WERROR=ON
cmake --build build/test -j "$jobs"

echo "== sanitizer build (unit tests)"
cmake -S . -B build/asan -G Ninja -DZELQA_TEST_BUILD=ON -DZELQA_WITH_GTK=OFF -DZELQA_SANITIZE=ON \
  -DZELQA_BENCH=OFF -DZELQA_WERROR=ON
cmake --build build/asan -j "$jobs"

echo "== fuzz build"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DZELQA_TEST_BUILD=ON -DZELQA_WITH_GTK=OFF \
  -DZELQA_FUZZ=ON -DZELQA_BENCH=OFF
cmake --build build/fuzz -j "$jobs" --target fuzz_targets

status=0
echo "== unit tests under the sanitizers"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan -L unit --output-on-failure -j "$jobs" || status=1
echo "== short fuzzing runs"
ctest --test-dir build/fuzz -L fuzz --output-on-failure || status=1
echo "== unit tests"
ctest --test-dir build/test -L unit --output-on-failure -j "$jobs" || status=1
echo "== real-window tests (one at a time: each runs its own virtual screen and servers)"
ctest --test-dir build/test -LE unit --output-on-failure || status=1
exit $status
