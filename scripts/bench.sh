#!/usr/bin/env bash
# Builds the benchmarks with their peers (OpenBLAS, oneTBB, OpenMP, mimalloc, jemalloc) and
# runs them: `scripts/bench.sh` runs all, `scripts/bench.sh quellis` those whose name has "quellis".
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export PATH="$PWD/.venv/bin:$PATH"
export DEBIAN_FRONTEND=noninteractive
peers=(libopenblas-dev libtbb-dev libomp-dev libmimalloc-dev libjemalloc-dev)
missing=()
for pkg in "${peers[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if [[ ${#missing[@]} -gt 0 ]]; then
    apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
.venv/bin/cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_BENCH=ON \
    -DPython_EXECUTABLE="$PWD/.venv/bin/python" >/dev/null
.venv/bin/cmake --build build/bench -j "$(nproc)"
for exe in build/bench/bench/*/bench-*; do
    [[ -x $exe && $exe == *"${1:-}"* ]] || continue
    echo "== $(basename "$exe")"
    "$exe"
done
