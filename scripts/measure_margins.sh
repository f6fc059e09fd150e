#!/usr/bin/env bash
# Measures the margin of every randomised accuracy check of the host linear algebra: runs
# omnar-ops' suite and tarvex-webgpu's (whose blocked LU family keeps margins too) with
# OMNAR_TEST_DRAWS draws per family (1000 unless given) under each SIMD
# instance the processor has, sharded over its CPUs, then the Python suite (under the processor's
# own instance: the module cannot switch), and sums up the margin lines (bound over the worst
# correct result, per family, size and check) per family and check: the smallest and largest
# ratio over the sizes. A ratio below 2 is marked "thin", one above 4 "loose".
#   scripts/measure_margins.sh [DRAWS] [GTEST_FILTER]
# With a filter only the C++ cases it names run. Needs the release tree and the installed module
# (scripts/build.sh); writes the margin lines to build/margins/.
set -euo pipefail
cd "$(dirname "$0")/.."
draws=${1:-1000}
filter=${2:-*}
tests=build/release/components/omnar-ops/omnar-ops-tests
suites=("$tests" build/release/components/tarvex-webgpu/tarvex-webgpu-tests)
out=build/margins
[[ -x $tests && -x ${suites[1]} ]] || { echo "measure_margins: build the release tree first (scripts/build.sh)" >&2; exit 2; }
mkdir -p "$out"
rm -f "$out"/*.txt "$out"/*.fallbacks
shards=$(nproc)
replays='*AgainstPrevious*:*AgainstOriginal*:*SameBitsAsPrevious*'

# Every instance's shards run at once: the slowest family's shard then overlaps the others' work
# instead of setting a floor once per instance.
start=$SECONDS
instances=()
for instance in avx512 avx2 portable; do
    # The hook skips an instance the processor lacks, and the processor's own, which then runs
    # without it.
    probe=$(TARVEX_TEST_SIMD_INSTANCE=$instance "$tests" --gtest_list_tests 2>&1 | head -n 1 || true)
    case $probe in
        *lacks*) echo "measure_margins: no $instance on this processor"; continue ;;
        *"processor's own"*) selector=() native=$instance ;;
        *) selector=(TARVEX_TEST_SIMD_INSTANCE="$instance") ;;
    esac
    instances+=("$instance")
    for suite in "${suites[@]}"; do
        for ((shard = 0; shard < shards; shard++)); do
            env "${selector[@]}" OMNAR_TEST_DRAWS="$draws" GTEST_TOTAL_SHARDS="$shards" \
                GTEST_SHARD_INDEX="$shard" "$suite" --gtest_filter="$filter:-$replays" \
                --gtest_brief=1 >"$out/$instance.${suite##*/}.$shard.log" 2>&1 &
        done
    done
done
status=0
while true; do
    wait -n || { [[ $? -eq 127 ]] && break; status=1; }  # 127: no job left
done
for instance in "${instances[@]}"; do
    sed -n "s/^margin /$instance /p" "$out/$instance".*.log >"$out/$instance.txt"
    echo "measure_margins: $instance: $(wc -l <"$out/$instance.txt") margin lines"
    # fallback FAMILY SIZE COUNT VALUES: values of inputs meant to be separated that took the
    # clustered check (schur_oracle.hpp)
    sed -n "s/^fallback /$instance /p" "$out/$instance".*.log >"$out/$instance.fallbacks"
    awk -v instance="$instance" '{ count += $4; values += $5; if ($4 > 0) families++ }
        END { printf "measure_margins: %s: %d of %d values fell back, in %d families\n", instance, count, values, families }' \
        "$out/$instance.fallbacks"
done
echo "measure_margins: ${instances[*]}: $((SECONDS - start)) s"
if [[ $status -ne 0 ]]; then
    echo "measure_margins: failures:" >&2
    grep -h -B3 -A8 'Failure' "$out"/*.log | head -n 80 >&2 || true
fi

if [[ $filter == "*" ]]; then
    start=$SECONDS
    OMNAR_TEST_DRAWS="$draws" .venv/bin/python -m pytest -q -p no:cacheprovider components/tarvex-python/tests \
        >"$out/python.log" 2>&1 || echo "measure_margins: python: failures, see $out/python.log" >&2
    sed -n "s/^margin /${native:-native} /p" "$out/python.log" >"$out/python.txt"
    echo "measure_margins: python: $(wc -l <"$out/python.txt") margin lines in $((SECONDS - start)) s"
fi

# instance family size check ratio → per family and check: smallest and largest over the sizes.
lines=("$out"/*.txt)  # taken before the summary, itself a .txt there, is written
cat "${lines[@]}" | sort -k2,2 -k4,4 -k1,1 | awk '
    function flush() {
        if (key == "") return
        # An exact result (inf) is neither thin nor loose; "loose" looks at the finite ratios.
        mark = lo < 2 ? "thin" : (lo == INF ? "exact" : (finite_hi > 4 ? "loose" : ""))
        printf "%-44s %-22s %-34s %8s %-12s %8s %-12s %s\n", family, check, instances, shown(lo), lo_at, shown(hi), hi_at, mark
    }
    function shown(r) { return r == INF ? "inf" : sprintf("%.3g", r) }
    BEGIN { INF = 1e300; printf "%-44s %-22s %-34s %8s %-12s %8s %-12s\n", "family", "check", "instances", "min", "at", "max", "at" }
    {
        k = $2 " " $4
        if (k != key) { flush(); key = k; family = $2; check = $4; lo = INF; hi = 0; finite_hi = 0; instances = "" }
        if (index("," instances ",", "," $1 ",") == 0) instances = instances (instances == "" ? "" : ",") $1
        r = $5 == "inf" ? INF : $5 + 0  # inf: an exact result
        if (r < lo) { lo = r; lo_at = $3 "@" $1 }
        if (r > hi) { hi = r; hi_at = $3 "@" $1 }
        if (r < INF && r > finite_hi) finite_hi = r
    }
    END { flush() }' | tee "$out/summary.txt"
