#!/usr/bin/env bash
# Installs what is needed, builds the project and runs the main job: the
# demo camera's raw pictures downloaded and converted into JPEG pictures.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=OFF -DZARN_BENCHMARKS=OFF
cmake --build build
pictures="${1:-$PWD/demo-pictures}"
mkdir -p "$pictures"
# --keep leaves the demo camera's pictures where they are for the next run.
./build/cli/imageharbor-cli download --camera demo --keep --to "$pictures"
folder="$(ls -1d "$pictures"/*/ | sort | tail -n 1)"
echo "JPEG pictures from the demo camera:"
ls -1 "$folder"*.JPG
