#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs each for a while on its
# seed corpus plus whatever earlier runs found.
#
#   bash fuzz/run-fuzzers.sh [seconds per target, default 120] [build directory, default build-fuzz]
#
# The corpus that grows lives in <build directory>/corpus/<target>, so a longer run later goes on
# from there. A crash, leak, timeout or out-of-memory input is left in <build directory>/artifacts,
# and the script exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-120}
build=${2:-build-fuzz}
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_UNITY_BUILD=ON \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DCLIENT_BUILD_FUZZERS=ON -DCLIENT_BUILD_TESTS=OFF -DCLIENT_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target fuzz_receive_path fuzz_jpeg make_seed_corpus

seeds="$build/seeds"
rm -rf "$seeds"
"$build/fuzz/make_seed_corpus" "$seeds"
mkdir -p "$build/artifacts"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen

# max_len: a few datagrams of up to 9000 bytes for the receive path; a JPEG of a few chunks.
# rss_limit and malloc_limit: above what a frame within the bounds costs (64 MiB of coefficients,
# a row of the widest picture), so a file that makes the decoder hold more is a finding.
run() {
  local target=$1 max_len=$2 seed_dir=$3
  local corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  echo "fuzz: $target for ${seconds}s"
  "$build/fuzz/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=30 -rss_limit_mb=512 -malloc_limit_mb=160 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" "$corpus" "$seed_dir" \
    2>"$build/$target.log" || { tail -n 60 "$build/$target.log"; echo "fuzz: $target FAILED, see $build/artifacts" >&2; return 1; }
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$build/$target.log" || true
  echo "fuzz: $target found nothing; corpus now $(ls "$corpus" | wc -l) inputs"
}

run fuzz_receive_path 65536 "$seeds/receive_path"
run fuzz_jpeg 16384 "$seeds/jpeg"
