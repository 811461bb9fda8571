#!/usr/bin/env bash
# Installs what is missing, builds the optimised plug-in and host program, and renders the
# built-in demo phrase through the instrument into lumora-demo.wav. Extra arguments are passed
# to `lumora render` (for example a MIDI file and -o OUT.wav).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMORA_BUILD_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
if [ -x build/tools/lumora ]; then
  exec build/tools/lumora render "$@"
else
  echo "the host program is not built yet" >&2
  exit 1
fi
