#!/usr/bin/env bash
# Sets up the machine, builds and installs pytarvex, and runs the demo script.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
exec .venv/bin/python examples/demo.py "$@"
