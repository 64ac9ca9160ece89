#!/usr/bin/env bash
# Compiles the whole tree with clang and libc++, the nearest this machine
# comes to Apple's toolchain: code that builds only because libstdc++ pulls
# in a header on its own, or that leans on a GNU extension, fails here. The
# window (Qt is built against libstdc++) and the benchmarks (Google
# Benchmark too) are left out; GoogleTest is compiled from its source, since
# Debian's library is libstdc++'s. Then the suite runs once more on libc++,
# whose std::filesystem is the one a Mac has, all but the long batch.
# BRISQUEL_JOBS caps the parallel jobs (all cores by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-libcxx"

# No optimisation and no debug information: the compile is what is tested.
cmake -S "$root" -B "$build" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-O0 \
  -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_CXX_FLAGS=-stdlib=libc++ \
  -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++ \
  -DBRISQUEL_WITH_WINDOW=OFF -DBRISQUEL_BUILD_BENCH=OFF \
  -DBRISQUEL_GTEST_SOURCE_DIR=/usr/src/googletest
cmake --build "$build" -j "${BRISQUEL_JOBS:-$(nproc)}"
ctest --test-dir "$build" --output-on-failure -j "${BRISQUEL_JOBS:-$(nproc)}" \
  -E '^LongBatch\.'
