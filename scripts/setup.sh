#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the application
# need. Idempotent: the package lists are refreshed only when something is missing.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libsqlite3-dev libssl-dev
  # The desktop window: GTK 3 with WebKitGTK 4.1 as the web view.
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # The window tests: a virtual display, the WebDriver server of WebKitGTK,
  # and Python for the harness that speaks WebDriver over HTTP.
  xvfb xauth webkit2gtk-driver python3
  # The close-request test clicks and types over X through the X test
  # extension's library (libX11 itself comes with GTK).
  libxtst6
  # The manual's figure script writes its JPEG and WebP pictures with Pillow.
  python3-pil
)
# The web front end (ui/) is built with Node and npm: Debian's packages
# (Node 18 on Debian 12). A Node installed from another source that brings
# its own npm is kept as it is, since Debian's npm package would conflict.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
