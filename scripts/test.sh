#!/usr/bin/env bash
# Installs what is needed, builds with AddressSanitizer and UBSan and runs every test;
# then builds the drivers, the picture libraries and the download with ThreadSanitizer
# and runs their tests again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_SANITIZE=ON -DZARN_BENCHMARKS=OFF
cmake --build build-asan
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan --output-on-failure -j "$(nproc)"

# ThreadSanitizer cannot share a build with AddressSanitizer: the drivers'
# concurrency (queues, cancellation, power, surprise removal), the pipeline's
# worker threads, pictures processed on several threads and the download's
# reading beside converting run here.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_TSAN=ON -DZARN_BENCHMARKS=OFF
cmake --build build-tsan
# GCC 12's ThreadSanitizer runtime cannot map its shadow memory when the
# kernel randomises addresses with more bits than it expects: run without.
no_aslr=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  no_aslr=(setarch "$(uname -m)" -R)
fi
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "${no_aslr[@]}" \
  ctest --test-dir build-tsan --output-on-failure -j "$(nproc)"
