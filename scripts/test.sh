#!/usr/bin/env bash
# Installs what is missing, builds the tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (a warning in our own code fails the build), and
# runs every CTest label but perf. The gl tests need a display: the whole run
# goes under xvfb-run with Mesa's software renderer. ctest's summary is the
# last thing printed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

jobs=$(nproc)
# Line tables only (-g1): a sanitizer's report still names file and line, and
# the build, most of whose output is debug information, compiles and links in
# far less time. lld links the two hundred test programs several times faster
# than ld.bfd. Both matter on a two-core machine.
flags="-O2 -g1 -DNDEBUG"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
      -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld \
      -DMORVANDELISK_SANITIZE=ON -DMORVANDELISK_TESTS=ON -DMORVANDELISK_BENCH=ON \
      -DMORVANDELISK_WERROR=ON >/dev/null
cmake --build build/test -j "$jobs"

# intercept_tls_get_addr=0: the leak checker of Debian 12's GCC guesses the
# bounds of a dynamically loaded library's thread-local block from the 16 bytes
# before it whenever the block starts 16 bytes into a page, a layout of an old
# glibc. Today's glibc takes that block from malloc, so the guess reads the
# allocator's own chunk header, and the end-of-run check scans from an address
# such as 0x1290 and dies ("Tracer caught signal 11") in a test that passed.
# Mesa's renderer makes one such block in every gl test, landing there about
# once in 256 runs. Without the interception those blocks are not leak roots;
# none of ours live there.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allow_user_segv_handler=1:intercept_tls_get_addr=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LIBGL_ALWAYS_SOFTWARE=1
cd build/test
exec xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest -LE perf --output-on-failure -j "$jobs" "$@"
