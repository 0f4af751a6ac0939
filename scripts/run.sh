#!/usr/bin/env bash
# Sets up the machine, builds the application (Release) and starts it.
# Without a display the program says so in one line and exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target veltrix
exec build/app/veltrix "$@"
