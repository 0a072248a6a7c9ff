#!/usr/bin/env bash
# Kokoro engine speed on a random-weight model of the published shapes: the
# real-time factor at 1, 2, 4 and 8 threads for 30, 100 and 300 phonemes
# (every token held for 3 frames), the peak memory against the weights'
# size, and the same runs of the PyTorch reference on the same weights when
# Debian's python3 has torch (the model is generated with it too). The model
# is kept in build/bench/kokoro-model.
set -euo pipefail
cd "$(dirname "$0")/.."
model=build/bench/kokoro-model
threads=${KOKORO_BENCH_THREADS:-1,2,4,8}
lengths=${KOKORO_BENCH_PHONEMES:-30,100,300}
if ! /usr/bin/python3 -c "import torch" 2>/dev/null; then
  echo "kokoro: skipped, generating the model needs Debian's python3-torch"
  exit 0
fi
if [ ! -f "$model/config.json" ]; then
  /usr/bin/python3 tools/kokoro/make_kokoro_model.py "$model" --size real
fi
build/bench/kokoro_bench "$model" "$threads" "$lengths"
/usr/bin/python3 tools/kokoro/time_reference.py "$model" "$threads" "$lengths"
