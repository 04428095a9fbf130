#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice: a normal build and an
# AddressSanitizer/UndefinedBehaviorSanitizer build; then the tests that start threads under
# ThreadSanitizer; then each fuzz target for 20 seconds from its seeds (longer runs by
# hand: bash fuzz/run-fuzzers.sh 600). Each step says when it ended.
#
#   scripts/test.sh --wire   only the wire's tests (records, recognition, frame reassembly and
#                            the endpoint: tests/protocol), with only what building them needs:
#                            for the 32-bit and big-endian machines, where the rest is not tried
#   scripts/test.sh --normal only the normal build and its suite: for a root of another
#                            architecture under qemu-user, where the sanitizers' runtimes cannot
#                            map their shadow memory
#
# For time on a 2-core machine, every build here is a unity build (the sources of a target
# compiled in batches, so Qt's and googletest's headers are read once a batch, not once a file),
# the normal one with line tables only, and the instrumented ones with clang, which compiles them
# in two thirds of gcc's time; the normal build stays with gcc, the compiler a user builds with.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  "" | --wire | --normal) ;;
  *) echo "usage: scripts/test.sh [--wire | --normal]" >&2; exit 2 ;;
esac
jobs=$(nproc)
step_done() { echo "test.sh: $1 done, $SECONDS s since the start" >&2; }

if [ "${1:-}" = --wire ]; then
  bash scripts/install-deps.sh --wire-tests
  step_done "installing what is missing"
  cmake -S . -B build-wire -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_UNITY_BUILD=ON -DCLIENT_BUILD_TESTS=ON \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    -DCLIENT_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
  cmake --build build-wire -j"$jobs" --target protocol_tests frame_reassembly_tests reassembly_memory_tests
  # The tests of that folder alone: the other folders' programs are not built.
  ctest --test-dir build-wire/tests/protocol --output-on-failure -j"$jobs" --timeout 600
  step_done "wire build and tests"
  exit 0
fi

bash scripts/install-deps.sh --tests
step_done "installing what is missing"
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_UNITY_BUILD=ON -DCLIENT_BUILD_TESTS=ON \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600
}

run_suite build -DCLIENT_BUILD_BENCH=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
step_done "normal build and suite"
[ "${1:-}" != --normal ] || exit 0
# Whole allocation stacks: a leak inside Qt is matched by its function's name (tests/support/lsan.supp).
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
LSAN_OPTIONS="suppressions=$PWD/tests/support/lsan.supp" \
CC=clang CXX=clang++ \
  run_suite build-asan -DCLIENT_SANITIZE=ON -DCLIENT_BUILD_BENCH=OFF
step_done "AddressSanitizer/UndefinedBehaviorSanitizer build and suite"
# Only the tests that start threads (the endpoint's listener, the server, both ends together, the
# hand-over between threads) are built under ThreadSanitizer; any report fails the run.
tsan_targets=(protocol_tests shell_tests sender_tests server_tests platform_handover_tests hostile_peer_tests e2e_loopback_tests)
CC=clang CXX=clang++ cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_UNITY_BUILD=ON \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DCLIENT_TSAN=ON -DCLIENT_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$jobs" --target "${tsan_targets[@]}"
# Those test programs are run as they are, each once: the suite's other tests are not built there.
# Qt is not built with the sanitizer, so what happens inside it (its thread pool's own hand-overs)
# cannot be judged and is left out; this program's accesses are all checked.
for target in "${tsan_targets[@]}"; do
  program=$(find build-tsan/tests -type f -perm -u+x -name "$target" | head -n 1)
  [ -n "$program" ] || { echo "test.sh: $target was not built under ThreadSanitizer" >&2; exit 1; }
  echo "test.sh: $target under ThreadSanitizer" >&2
  TSAN_OPTIONS="halt_on_error=1 ignore_noninstrumented_modules=1" timeout 900 "$program"
done
step_done "ThreadSanitizer build and tests"
bash fuzz/run-fuzzers.sh 20 build-fuzz
step_done "fuzzing"
