#!/usr/bin/env bash
# Installs what is needed, builds the project and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=OFF -DZARN_BENCHMARKS=OFF
cmake --build build
./build/cli/imageharbor-cli --help
