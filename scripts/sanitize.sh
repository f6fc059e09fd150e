#!/usr/bin/env bash
# Builds the C++ suites in sanitizer trees and runs them; any sanitizer report fails the run.
#   address  AddressSanitizer + UndefinedBehaviorSanitizer over every suite, in build/asan.
#   thread   ThreadSanitizer over the suites whose code runs threads of its own, in build/tsan:
#            three runs each of topology, allocator and runtime, whose tests are concurrency
#            stress tests; one run of the parallel host linear algebra and the device layer,
#            whose few threaded tests sit among long single-threaded ones (the sanitizer reports
#            unordered accesses whether or not they went wrong, so a second run adds little).
# Only the test executables those suites need are built (not the Python extension); the address
# tree compiles each target as one batch (a unity build of all its files), so that two files of a
# target that define one name at file scope fail here, whatever batches of eight the everyday
# build happens to form. The replays
# (tests that compare a rewritten kernel or routine with its predecessor, label `replay`) run once,
# in the release stage: they add no threads of their own and take most of a sanitized run's time.
# So do the runs of a suite under another SIMD instance (label `instance`): they run the same code
# paths with other kernels, which the sanitized native run already covers.
# Usage: scripts/sanitize.sh [address|thread]...   (both when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH="$PWD/.venv/bin:$PATH"  # the project's cmake, ninja and ctest

# Each run: sanitizer, the suites (a CTest regex) and how many times they run.
runs=(
    "address .* 1"
    "thread ^(dorvan|kelvra-.*|quellis.*)$ 3"
    "thread ^(omnar-ops|tarvex-webgpu)$ 1"
)

# Abort at the first report of any kind, with a stack; leaks are reported at exit.
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# die_after_fork=0: the executor's fork tests start a runtime in the child of a threaded parent,
# which the sanitizer refuses by default; the child only runs a short job under an alarm.
export TSAN_OPTIONS="suppressions=$PWD/scripts/sanitizers/tsan.supp die_after_fork=0 second_deadlock_stack=1"
# OpenBLAS's own threads are not instrumented: the reference calls in omnar-ops' tests stay on
# the calling thread.
export OPENBLAS_NUM_THREADS=1

run() {
    local sanitizer=$1 tree=build/${1:0:1}san start=$SECONDS entry names name suites repeats
    local -a selected=() targets=() batches=()
    for entry in "${runs[@]}"; do
        [[ $entry == "$sanitizer "* ]] && selected+=("$entry")
    done
    if [[ $sanitizer == address ]]; then
        batches=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=0)
    fi
    cmake -S . -B "$tree" -G Ninja -DTARVEX_TESTS=ON -DTARVEX_WERROR=ON -DTARVEX_SANITIZE="$sanitizer" \
        -DPython_EXECUTABLE="$PWD/.venv/bin/python" "${batches[@]}"
    for entry in "${selected[@]}"; do
        read -r _ suites _ <<<"$entry"
        names=$(ctest --test-dir "$tree" -N -R "$suites" -LE 'replay|instance' |
            sed -n 's/^ *Test *#[0-9]*: //p')
        for name in $names; do targets+=("$name-tests"); done
    done
    cmake --build "$tree" --target "${targets[@]}"
    echo "sanitize: $sanitizer: ${#targets[@]} suites built in $((SECONDS - start)) s"
    start=$SECONDS
    for entry in "${selected[@]}"; do
        read -r _ suites repeats <<<"$entry"
        ctest --test-dir "$tree" -R "$suites" -LE 'replay|instance' --output-on-failure -j "$(nproc)" \
            --timeout 1800 --repeat until-fail:"$repeats"
    done
    echo "sanitize: $sanitizer: ran in $((SECONDS - start)) s"
}

sanitizers=("$@")
[[ ${#sanitizers[@]} -gt 0 ]] || sanitizers=(address thread)
for sanitizer in "${sanitizers[@]}"; do
    [[ $sanitizer == address || $sanitizer == thread ]] ||
        { echo "sanitize: unknown sanitizer '$sanitizer'" >&2; exit 2; }
done
for sanitizer in "${sanitizers[@]}"; do run "$sanitizer"; done
