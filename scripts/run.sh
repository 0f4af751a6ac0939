#!/usr/bin/env bash
# Sets up the machine, builds the application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
if [ -x build/app/veltrix ]; then
  exec build/app/veltrix "$@"
fi
echo "the desktop application is not built yet; the libraries and tests are." >&2
