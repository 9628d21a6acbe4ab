#!/usr/bin/env bash
# The benchmarks, in one command: builds the flasher and the simulated keyboard (native preset)
# and the in-process benchmark (bench/, in build/bench), then prints every figure as Markdown.
# Arguments go to bench/bench.py (--runs N, --load-runs N, --no-valgrind).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset native >/dev/null
cmake --build --preset native -j2 --target zapload4 zapload4-virtual virtual-keyboard >/dev/null
cmake -S bench -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/bench -j2 --target driver_bench >/dev/null
exec python3 bench/bench.py --flasher build/native/flasher/zapload4-virtual \
  --keyboard build/native/tools/virtual-keyboard/virtual-keyboard \
  --driver-bench build/bench/driver_bench --shipped build/native/flasher/zapload4 "$@"
