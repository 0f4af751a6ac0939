#!/usr/bin/env bash
# Builds the shape reader fuzz targets (fuzz/*_fuzz.cpp) with the standalone
# driver under AddressSanitizer and UndefinedBehaviorSanitizer, and runs each
# over its seed corpus (fuzz/corpus/<reader>/) with random mutations.
#   scripts/fuzz.sh [seconds per target, default 20] [seed, default 1]
# Exits non-zero on the first sanitizer report, crash or hang.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-20}"
seed="${2:-1}"
out=build-fuzz
mkdir -p "$out"

includes=(-Imodules/nesting_common/include -Imodules/nesting_service/types/include
          -Imodules/nesting_geometry/include -Imodules/nesting_geometry/src)
flags=(-std=c++23 -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all)
mapfile -t library < <(find modules/nesting_geometry/src modules/nesting_common/src -name '*.cpp' | sort)

# The library sources are compiled once into objects shared by the targets,
# two at a time (CI has two cores); an object is rebuilt when its source or
# any header of the two modules is newer.
objects=()
pending=()
for src in "${library[@]}" fuzz/standalone_driver.cpp; do
  obj="$out/$(echo "${src%.cpp}" | tr '/' '_').o"
  objects+=("$obj")
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] ||
     [ -n "$(find modules/nesting_geometry modules/nesting_common -name '*.hpp' -newer "$obj" -print -quit)" ]; then
    pending+=("$src:$obj")
  fi
done
running=0
for job in "${pending[@]}"; do
  g++ "${flags[@]}" "${includes[@]}" -c "${job%%:*}" -o "${job#*:}" &
  running=$((running + 1))
  if [ "$running" -ge 2 ]; then
    wait -n
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n
  running=$((running - 1))
done

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for target in fuzz/*_fuzz.cpp; do
  name="$(basename "${target%.cpp}")"
  reader="${name%_reader_fuzz}"
  g++ "${flags[@]}" "${includes[@]}" "$target" "${objects[@]}" -o "$out/$name"
  "$out/$name" "fuzz/corpus/$reader" "$seconds" "$seed"
done
