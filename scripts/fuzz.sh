#!/usr/bin/env bash
# Builds the fuzz targets of the readers of outside files (fuzz/*_fuzz.cpp)
# under AddressSanitizer and UndefinedBehaviorSanitizer in a build directory of
# their own, and runs each over its seed corpus (fuzz/corpus/<target>/) with
# random mutations.
#   scripts/fuzz.sh [seconds per target, default 20] [seed, default 1]
# Exits non-zero on the first sanitizer report, crash or hang.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-20}"
seed="${2:-1}"
targets=()
for src in fuzz/*_fuzz.cpp; do targets+=("$(basename "${src%.cpp}")"); done

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRIX_BUILD_FUZZ=ON \
      -DVELTRIX_BUILD_TESTS=OFF -DVELTRIX_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz --target "${targets[@]}"

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for name in "${targets[@]}"; do
  "build-fuzz/fuzz/$name" "fuzz/corpus/${name%_fuzz}" "$seconds" "$seed"
done
