#!/usr/bin/env bash
# Whisper engine speed on random-weight models of the tiny, base and small
# shapes (F16 files): encoder ms per 30 s window, decoder ms per token, the
# ratio against whisper.cpp on the same shapes, and the real-time factor of a
# 60 s signal. The generated models are kept in build/bench/whisper-models.
set -euo pipefail
cd "$(dirname "$0")/.."
build/bench/whisper_bench build/bench/whisper-models "$@"
