#!/bin/bash
# Runs one fuzz target of a fuzz build from its seed corpus for a while:
#   tests/fuzz/run.sh <name> [seconds, default 600] [more libFuzzer flags...]
# e.g. tests/fuzz/run.sh server_config_reader 600 -jobs=2 -workers=2
# VX_FUZZ_BUILD names the build folder (default build/fuzz). The corpus the
# run grows is kept in <build>/fuzz-corpus/<name> (the seeds in
# tests/fuzz/corpus/<name> are only read); what it finds is written to
# <build>/fuzz-findings/<name>/ (crash-*, leak-*, timeout-*, oom-*): each one
# goes, once mended, into the regression folder its target names.
set -euo pipefail
if (($# < 1)); then
  sed -n '2,9p' "$0" >&2
  exit 2
fi
name=$1
seconds=${2:-600}
shift $(($# < 2 ? 1 : 2))
here=$(cd "$(dirname "$0")" && pwd)
build=${VX_FUZZ_BUILD:-$here/../../build/fuzz}
bin=$build/tests/vx_fuzz_$name
if [[ ! -x $bin ]]; then
  echo "no $bin: cmake --build $build --target vx_fuzz" >&2
  exit 2
fi
work=$build/fuzz-corpus/$name
found=$build/fuzz-findings/$name
mkdir -p "$work" "$found"
# Offscreen: a target must not need a display. Leaks are findings as well.
export QT_QPA_PLATFORM=offscreen
exec "$bin" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
  -artifact_prefix="$found/" "$@" "$work" "$here/corpus/$name"
