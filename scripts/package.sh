#!/bin/bash
# Builds the Debian package: a release build of the program alone, with
# Debian's hardening flags, packed by CPack's DEB generator (its dependencies
# from dpkg-shlibdeps). Prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
vx_install_deps "${VX_BUILD_PACKAGES[@]}"

BUILD=${VX_PACKAGE_BUILD_DIR:-build/package}
# Without debugging information: the package's program is stripped. CMake
# reads no CPPFLAGS, where the fortified functions are asked for.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CFLAGS_STRIP=-g DEB_CXXFLAGS_STRIP=-g
CPPFLAGS=$(dpkg-buildflags --get CPPFLAGS)
CFLAGS="$CPPFLAGS $(dpkg-buildflags --get CFLAGS)" CXXFLAGS="$CPPFLAGS $(dpkg-buildflags --get CXXFLAGS)" \
  LDFLAGS=$(dpkg-buildflags --get LDFLAGS) \
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr
cmake --build "$BUILD" -j "${VX_JOBS:-$(nproc)}" --target package
cd "$BUILD" && ls "$PWD"/vxldapintegration_*.deb
