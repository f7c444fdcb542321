#!/usr/bin/env bash
# Builds the project and runs the whole test suite: a plain build, the same suite
# under AddressSanitizer + UBSan, the threaded tests under ThreadSanitizer, and
# every fuzz target for a minute.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash tests/setup.sh
jobs=$(nproc)

# A wrapping key that cannot turn up by chance in a log, so the secret check searches it.
build() {  # build <folder> <cmake options...>
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DUC_OPTIONS_WRAP_KEY='Wk~q' "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

build build
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600)

build build-asan -DUC_SANITIZE=ON
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j "$jobs" --timeout 900)

build build-tsan -DUC_TSAN=ON
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j "$jobs" -L threads --timeout 900)

build build-fuzz -DUC_FUZZ=ON -DUC_TESTS=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
bash tests/fuzz/run_fuzzers.sh build-fuzz "${UC_FUZZ_SECONDS:-60}"
