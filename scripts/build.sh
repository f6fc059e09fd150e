#!/usr/bin/env bash
# Builds the extension and the C++ tests in build/release and installs pytarvex into .venv.
# The build directory persists, so a second run only rebuilds what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
.venv/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps . \
    -Cbuild-dir=build/release -Ccmake.define.TARVEX_TESTS=ON -Ccmake.define.TARVEX_WERROR=ON "$@"
