#!/bin/bash
# Installs what is missing, builds a release build and starts the program.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
vx_install_deps

BUILD=${VX_BUILD_DIR:-build/release}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=OFF
cmake --build "$BUILD" -j "$(nproc)"
exec "$BUILD/VxLdapIntegration" "$@"
