#!/usr/bin/env bash
# Builds the C++ suites in sanitizer trees and runs them; any sanitizer report fails the run.
#   address  AddressSanitizer + UndefinedBehaviorSanitizer over every suite, in build/asan.
#   thread   ThreadSanitizer, three runs each, over the suites whose code runs threads of its own:
#            topology, allocator, runtime, the parallel host linear algebra and the device layer,
#            in build/tsan.
# Only the test executables those suites need are built (not the Python extension). The replays
# (tests that compare a rewritten kernel or routine with its predecessor, label `replay`) run once,
# in the release stage: they add no threads of their own and take most of a sanitized run's time.
# Usage: scripts/sanitize.sh [address|thread]...   (both when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."
export PATH="$PWD/.venv/bin:$PATH"  # the project's cmake, ninja and ctest

declare -A suites=([address]='.*' [thread]='^(dorvan|kelvra-.*|quellis.*|omnar-ops|tarvex-webgpu)$')
declare -A repeats=([address]=1 [thread]=3)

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
    local sanitizer=$1 tree=build/${1:0:1}san start=$SECONDS
    cmake -S . -B "$tree" -G Ninja -DTARVEX_TESTS=ON -DTARVEX_WERROR=ON -DTARVEX_SANITIZE="$sanitizer" \
        -DPython_EXECUTABLE="$PWD/.venv/bin/python"
    local names targets=()
    names=$(ctest --test-dir "$tree" -N -R "${suites[$sanitizer]}" -LE replay | sed -n 's/^ *Test *#[0-9]*: //p')
    for name in $names; do targets+=("$name-tests"); done
    cmake --build "$tree" --target "${targets[@]}"
    echo "sanitize: $sanitizer: ${#targets[@]} suites built in $((SECONDS - start)) s"
    start=$SECONDS
    ctest --test-dir "$tree" -R "${suites[$sanitizer]}" -LE replay --output-on-failure -j "$(nproc)" \
        --timeout 1800 --repeat until-fail:"${repeats[$sanitizer]}"
    echo "sanitize: $sanitizer: ran in $((SECONDS - start)) s"
}

sanitizers=("$@")
[[ ${#sanitizers[@]} -gt 0 ]] || sanitizers=(address thread)
for sanitizer in "${sanitizers[@]}"; do
    [[ -v "suites[$sanitizer]" ]] || { echo "sanitize: unknown sanitizer '$sanitizer'" >&2; exit 2; }
done
for sanitizer in "${sanitizers[@]}"; do run "$sanitizer"; done
