#!/usr/bin/env bash
# Installs what is missing, builds everything, runs every test, then runs the
# tests again under AddressSanitizer + UndefinedBehaviorSanitizer and the
# threaded tests under ThreadSanitizer. Exits non-zero on any failure.
set -euo pipefail
source "$(dirname "$0")/common.sh"

qmkrip_install_deps

build=${QMKRIP_BUILD_DIR:-$QMKRIP_ROOT/build}
# The OpenCL tests run on PoCL's processor device: its kernel cache stays in
# the build tree, and a missing platform or device fails them here instead of
# skipping them.
export POCL_CACHE_DIR=$build/pocl-cache
export QMKRIP_REQUIRE_OPENCL=1
mkdir -p "$POCL_CACHE_DIR"

echo "== Include layers"
python3 "$QMKRIP_ROOT/scripts/check_layers.py"

echo "== Release build and tests"
qmkrip_configure "$build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMKRIP_BUILD_TESTS=ON \
  -DQMKRIP_BUILD_BENCH=ON -DQMKRIP_BUILD_EXAMPLES=ON
cmake --build "$build/release" -j "$QMKRIP_JOBS"
ctest --test-dir "$build/release" --output-on-failure -j "$QMKRIP_JOBS"
# The pixel tests (every layer above core) once more with the kernels of the
# baseline instruction level (the run above used the highest the processor has).
pixel_tests='^test_(paint|rasterizer|fountain|primitives|convert|masks|fills|transform|effects|interop)_'
QMKRIP_TEST_INSTRUCTION_LEVEL=baseline ctest --test-dir "$build/release" --output-on-failure \
  -j "$QMKRIP_JOBS" -R "$pixel_tests"

echo "== Install, then build against the installed package (CMake and pkg-config)"
prefix=$build/install
rm -rf "$prefix"
cmake --install "$build/release" --prefix "$prefix" > /dev/null
cmake -S "$QMKRIP_ROOT/tests/install" -B "$build/install-check" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$build/install-check"
LD_LIBRARY_PATH=$prefix/lib "$build/install-check/install_check"
c++ -std=c++20 -Wall -Wextra -Werror "$QMKRIP_ROOT/tests/install/main.cpp" \
  -o "$build/install-check/install_check_pc" \
  $(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs qmkrip)
LD_LIBRARY_PATH=$prefix/lib "$build/install-check/install_check_pc"
# Every function an installed header declares is exported, and every exported
# function is declared in an installed header.
python3 "$QMKRIP_ROOT/scripts/check_exports.py" --include-dir "$prefix/include" \
  --library "$prefix/lib/libqmkrip.so" --requires opencv4

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
qmkrip_configure "$build/asan" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DQMKRIP_SANITIZE=address,undefined -DQMKRIP_TESTS_ONLY=ON
cmake --build "$build/asan" -j "$QMKRIP_JOBS"
# The OpenCL runtime and its kernel compiler keep some allocations until exit.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$QMKRIP_ROOT/tests/lsan_opencl.supp \
  ctest --test-dir "$build/asan" --output-on-failure -j "$QMKRIP_JOBS"

echo "== ThreadSanitizer (threaded tests only)"
# Not the OpenCL tests: the device's worker threads are not instrumented.
# The threaded test executables, one a line (kept sorted).
tsan_list=(
  convert_entry
  convert_palettes
  convert_wholeimage
  core_hosttiles
  core_mt
  core_palette
  core_parser
  core_tiles
  effects_composite
  effects_extract
  effects_poisson
  fills_conical_threads
  fills_flood
  fills_pattern_fill
  interop_display
  masks_filters
  masks_select
  paint_blit
  paint_split
  platform_zndclr
  rasterizer_sinks
  rasterizer_threads
  transform_affine
  transform_distort
  transform_perspective
  transform_resample
)
tsan_tests="^test_($(IFS='|'; echo "${tsan_list[*]}"))\$"
qmkrip_configure "$build/tsan" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DQMKRIP_SANITIZE=thread -DQMKRIP_TESTS_ONLY=ON -DQMKRIP_TEST_FILTER="$tsan_tests"
cmake --build "$build/tsan" -j "$QMKRIP_JOBS"
# libgomp is not instrumented: keep OpenMP regions on one thread under TSan.
OMP_NUM_THREADS=1 TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$build/tsan" --output-on-failure -j "$QMKRIP_JOBS"

echo "== libFuzzer targets (clang, ASan+UBSan), ${QMKRIP_FUZZ_SECONDS:-60} s each"
CC=clang CXX=clang++ qmkrip_configure "$build/fuzz" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DQMKRIP_FUZZ=ON -DQMKRIP_TESTS_ONLY=ON -DQMKRIP_SANITIZE=address,undefined -DQMKRIP_TEST_FILTER='^$' \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
cmake --build "$build/fuzz" -j "$QMKRIP_JOBS"
# Each seed corpus once, then a timed run per target from a scratch corpus.
ctest --test-dir "$build/fuzz" --output-on-failure
for target in "$build"/fuzz/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  work=$build/fuzz/runs/$name
  mkdir -p "$work/corpus"
  "$target" -max_total_time="${QMKRIP_FUZZ_SECONDS:-60}" -print_final_stats=0 \
    -artifact_prefix="$work/" "$work/corpus" "$QMKRIP_ROOT/tests/fuzz/corpus/$name" 2>&1 | tail -n 3
done

echo "== All tests passed"
