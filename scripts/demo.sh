#!/usr/bin/env bash
# Installs what is missing, builds the library and its examples, and runs the
# examples, which write their pictures into out/.
set -euo pipefail
source "$(dirname "$0")/common.sh"

qmkrip_install_deps

build=${QMKRIP_BUILD_DIR:-$QMKRIP_ROOT/build}/release
qmkrip_configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMKRIP_BUILD_TESTS=OFF \
  -DQMKRIP_BUILD_BENCH=OFF -DQMKRIP_BUILD_EXAMPLES=ON
cmake --build "$build" -j "$QMKRIP_JOBS"

out=$QMKRIP_ROOT/out
mkdir -p "$out"
for example in "$build"/examples/example_*; do
  [ -x "$example" ] || continue
  echo "== $(basename "$example")"
  "$example" "$out"
done
echo "Pictures are in $out"
ls -1 "$out"
