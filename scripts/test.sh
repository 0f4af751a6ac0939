#!/usr/bin/env bash
# Sets up the machine, builds everything in Release and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"
# The readers of outside files, briefly fuzzed under the sanitizers.
./scripts/fuzz.sh 5
