#!/usr/bin/env bash
# Micavel's "start" latency when armed, CPU share while armed and seam
# continuity, on a private PulseAudio daemon.
set -euo pipefail
cd "$(dirname "$0")/.."
runtime=$(mktemp -d /tmp/micavel-bench-XXXXXX)
trap 'scripts/test-services stop "$runtime/pulse"; rm -rf "$runtime"' EXIT
eval "$(scripts/test-services start "$runtime/pulse")"
QH_BIN="$PWD/${BUILD:-build}/bin" "${BUILD:-build}/bench/micavel_bench"
