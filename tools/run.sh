#!/usr/bin/env bash
# Installs what is missing, builds everything and lists what the build produced.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build
cmake --build build -j"$(nproc)"
echo "Built:"
find build -maxdepth 3 -type f \( -name '*.a' -o -name '*.so' -o -perm -u+x \) \
  ! -path '*/CMakeFiles/*' -newer CMakeLists.txt | sort | sed 's/^/  /'
