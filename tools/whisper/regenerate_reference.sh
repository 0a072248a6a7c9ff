#!/usr/bin/env bash
# Regenerates engines/whisper/tests/fixtures/reference.json: makes the models
# of fixtures/models.json in a temporary folder and runs the PyTorch
# reference over them (needs Debian's python3-torch; takes a few minutes).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
fixtures="$here/../../engines/whisper/tests/fixtures"
models="$(mktemp -d)"
trap 'rm -rf "$models"' EXIT
for name in $(/usr/bin/python3 -c "import json,sys; print(' '.join(json.load(open(sys.argv[1]))['models']))" "$fixtures/models.json"); do
  args=$(/usr/bin/python3 -c "import json,sys; print(' '.join(json.load(open(sys.argv[1]))['models'][sys.argv[2]]))" "$fixtures/models.json" "$name")
  # shellcheck disable=SC2086
  /usr/bin/python3 "$here/make_model.py" --out "$models/$name" $args
done
/usr/bin/python3 "$here/reference.py" "$models" "$fixtures/signals.json" "$fixtures/reference.json"
