#!/usr/bin/env bash
# A ThreadSanitizer run of the unit and gui labels; not part of CI. Builds
# its own tree (build/tsan) and reports every race the tests reach; the only
# suppressions (tests/tsan.supp) are for Qt's own threads. The code host's
# deadline tests skip themselves here: the sanitizer holds back the
# watchdog's signal until the thread makes a call it intercepts, which code
# stuck in a loop never does. Extra arguments go to ctest (e.g. -R NAME).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" libtsan2

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
jobs=$(nproc)
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANDELISK_TSAN=ON \
      -DMORVANDELISK_TESTS=ON -DMORVANDELISK_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build/tsan -j "$jobs"

export TSAN_OPTIONS="${TSAN_OPTIONS:-suppressions=$PWD/tests/tsan.supp:second_deadlock_stack=1:history_size=4}"
export LIBGL_ALWAYS_SOFTWARE=1
cd build/tsan
exec xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest -L '^(unit|gui)$' --output-on-failure -j "$jobs" "$@"
