#!/bin/sh
# Prints the table of the product beside the synth peers, measured side by side in one
# interleaved run (see bench/peers.py for the options: --rounds, --seconds, --block, --peers,
# --cpu, --lumora, --peerbench, --jsonl). Needs a Release build in build/ (or --lumora) and the
# peer benchmark built (PEERBENCH_BUILD, LV2_PATH as its README says).
exec python3 "$(dirname "$0")/peers.py" "$@"
