#!/usr/bin/env bash
# Which lines and branches of the host linear algebra (omnar-ops: src/) and of the GPU layer's host
# code (tarvex-webgpu: src/**/*.cpp) no accuracy check reaches. A maintainer's tool, not part of
# the test command.
#
# Builds those two libraries unoptimised with gcov's counters (tree build/coverage; everything
# else keeps its release level, and -ffp-contract=off stands), runs each component's own suite
# under every SIMD instance the processor has (as the test command does), with the replays left
# out, and reads the counters with gcovr:
# a line or branch reached only by a replay (a comparison with the bits of a routine as it was
# before a rewrite) counts as unreached, since a replay guards a rewrite, not a result. Branches
# into exception handling are left out; the rest are the compiler's branches, so an `a && b`
# has four.
#
# The report (build/coverage/coverage.txt, or the file named) gives lines and branches reached
# per file, then every unreached branch and every unreached line, with its source text.
# Usage: scripts/coverage.sh [report]      (COVERAGE_JOBS: test processes at once, default nproc)
set -euo pipefail
cd "$(dirname "$0")/.."
[[ -x .venv/bin/gcovr ]] || scripts/setup.sh   # gcovr comes with requirements-dev.txt
export PATH="$PWD/.venv/bin:$PATH"

tree=build/coverage
report=${1:-$tree/coverage.txt}
jobs=${COVERAGE_JOBS:-$(nproc)}
# The replays as CTest's `replay` entries select them, and the two tests that compare a
# register-tiled trailing-update kernel with the layout it replaced.
replays=$(sed -n 's/^set(TARVEX_REPLAY_FILTER "\(.*\)")$/\1/p' cmake/TestRegistration.cmake)
if [[ -z $replays ]]; then
    echo "coverage: no TARVEX_REPLAY_FILTER in cmake/TestRegistration.cmake" >&2
    exit 1
fi
replays+=":*MatchesTheOneOutputLayoutBitForBit*:*MatchesTheWorkgroupPerColumnLayoutBitForBit*"
# Everyday draws, whatever the caller's environment says.
unset OMNAR_TEST_DRAWS TARVEX_TEST_SIMD_INSTANCE GTEST_FILTER

start=$SECONDS
cmake -S . -B "$tree" -G Ninja -DTARVEX_TESTS=ON -DTARVEX_WERROR=ON \
    -DTARVEX_COVERAGE="omnar-ops;tarvex-webgpu" -DPython_EXECUTABLE="$PWD/.venv/bin/python" \
    >/dev/null
cmake --build "$tree" --target omnar-ops-tests tarvex-webgpu-tests
echo "coverage: built in $((SECONDS - start)) s"

failed=0
# measure <component> <gcovr filter>: runs the component's suite in shards, from zeroed counters,
# and keeps the counts of the sources the filter names in $tree/<component>.json.
measure() {
    local component=$1 sources=$2 shard status=0 start=$SECONDS
    local executable=$tree/components/$component/$component-tests
    find "$tree" -name '*.gcda' -delete
    # The native instance, then the others; one the processor lacks, or picks anyway, exits 77.
    local instance log code
    for instance in native avx2 portable; do
        local -a pids=() select=()
        [[ $instance == native ]] || select=("TARVEX_TEST_SIMD_INSTANCE=$instance")
        for ((shard = 0; shard < jobs; shard++)); do
            log=$tree/$component-$instance-$shard.log
            env "${select[@]}" GTEST_TOTAL_SHARDS="$jobs" GTEST_SHARD_INDEX="$shard" \
                "$executable" --gtest_brief=1 --gtest_filter="-$replays" >"$log" 2>&1 &
            pids+=($!)
        done
        for shard in "${!pids[@]}"; do
            code=0
            wait "${pids[$shard]}" || code=$?
            if ((code != 0 && code != 77)); then
                status=1
                echo "coverage: $component: failed, see $tree/$component-$instance-$shard.log" >&2
            fi
        done
    done
    ((status == 0)) || failed=1
    echo "coverage: $component: ran in $((SECONDS - start)) s"
    # A suite runs some inner loops more than 2^32 times, which gcovr takes for gcov's old
    # overflow unless told the counts may be that large.
    gcovr --root . --object-directory "$tree" --filter "$sources" --exclude-throw-branches \
        --exclude-unreachable-branches --gcov-suspicious-hits-threshold 0 \
        --json "$tree/$component.json"
}
measure omnar-ops 'components/omnar-ops/src/'
measure tarvex-webgpu 'components/tarvex-webgpu/src/.*\.cpp$'

python scripts/coverage_report.py "$tree/omnar-ops.json" "$tree/tarvex-webgpu.json" >"$report"
sed -n '/^$/q;p' "$report"
echo "coverage: report in $report"
exit "$failed"
