#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test: the C++ suites under CTest, then pytest, then
# the C++ suites again under AddressSanitizer and ThreadSanitizer (scripts/sanitize.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
.venv/bin/ctest --test-dir build/release --output-on-failure -j "$(nproc)"
status=0
.venv/bin/python -m pytest -q || status=$?
[[ $status -eq 5 ]] && status=0   # no Python test collected is not a failure
[[ $status -eq 0 ]] || exit $status
scripts/sanitize.sh
