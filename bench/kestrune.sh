#!/usr/bin/env bash
# Kestrune's "cleanup" throughput and per-request loop overhead.
set -euo pipefail
cd "$(dirname "$0")/.."
QH_BIN="$PWD/build/bin" build/bench/kestrune_cleanup_bench
