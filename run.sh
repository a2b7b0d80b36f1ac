#!/bin/bash
# Installs what is missing, builds a release build and starts the program.
# By default (or with --demo) the program runs against demo peers on loopback
# (scripts/demo.sh); --no-demo starts it alone with the remaining arguments.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
vx_install_deps

BUILD=${VX_BUILD_DIR:-build/release}
DEMO=1
case ${1:-} in
  --demo) shift ;;
  --no-demo) DEMO=0; shift ;;
esac
if ((DEMO)); then
  # The demo needs the service double and the setup helper of the tests.
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=ON
  cmake --build "$BUILD" -j "$(nproc)" --target VxLdapIntegration vx_service_double vx_demo_setup
  exec scripts/demo.sh "$BUILD" "$@"
fi
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=OFF
cmake --build "$BUILD" -j "$(nproc)"
exec "$BUILD/VxLdapIntegration" "$@"
