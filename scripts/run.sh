#!/usr/bin/env bash
# Installs what is missing, builds Release and starts the tracker.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DMORVANDELISK_TESTS=OFF -DMORVANDELISK_BENCH=OFF >/dev/null
cmake --build build/release --target morvandelisk
# The sinc table cache is written to the working directory.
cd build/release
exec ./app/morvandelisk "$@"
