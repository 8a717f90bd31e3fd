#!/bin/sh
# Checks the C++ files' format, builds everything and runs every test, each
# ctest label once: the unit tests
# (label unit, also built with AddressSanitizer and UndefinedBehaviorSanitizer),
# short fuzzing runs (fuzz), the Linux backend's probes under Xvfb (backend),
# the end-to-end tests of the real program under Xvfb against the fixture
# servers (e2e) and the installation (install).
# On a fresh Debian 12 machine, run as root: it installs what it needs first.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)
status=0

echo "== format"
./scripts/check-format.sh || status=1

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

echo "== unit tests under the sanitizers"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan -L '^unit$' --output-on-failure -j "$jobs" || status=1
echo "== short fuzzing runs"
ctest --test-dir build/fuzz -L '^fuzz$' --output-on-failure || status=1
echo "== unit tests"
ctest --test-dir build/test -L '^unit$' --output-on-failure -j "$jobs" || status=1
# The real-window tests run one at a time: each runs its own virtual screen (and servers).
echo "== backend probes"
ctest --test-dir build/test -L '^backend$' --output-on-failure || status=1
echo "== end-to-end tests"
ctest --test-dir build/test -L '^e2e$' --output-on-failure || status=1
echo "== installation"
ctest --test-dir build/test -L '^install$' --output-on-failure || status=1
exit $status
