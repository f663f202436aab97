#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the tests.
#   VKR_BUILD_DIR   build folder (default: build)
#   VKR_SANITIZE    'address;undefined' or 'thread' (default: none)
# Further arguments go to ctest (for example -L threads).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
build=${VKR_BUILD_DIR:-build}
sanitize=${VKR_SANITIZE:-}
bench=ON
[ -n "$sanitize" ] && bench=OFF
cmake -S . -B "$build" -DVKR_SANITIZE="$sanitize" -DVKR_BUILD_BENCH=$bench
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600 "$@"
