#!/usr/bin/env bash
# Runs a command with simulated cameras attached as USB cameras: libusb in
# the command (imageharbor-cli --camera usb, the program) finds them on a
# virtual USB bus.
#
#   scripts/virtual-camera.sh [--port BUS-PORT] [DIR...] -- COMMAND [ARGUMENT...]
#
# DIR is a simulated camera folder (camera/sim/README.md); without one the
# demo camera is attached. imageharbor-cli of the build folder (build/, or
# $IMAGEHARBOR_BUILD) comes first on PATH.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${IMAGEHARBOR_BUILD:-$root/build}"

bash "$root/scripts/install-deps.sh"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARN_TESTS=OFF \
        -DZARN_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$build" --target virtual-camera imageharbor-cli >/dev/null

cameras=()
have_dir=0
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    case "$1" in
    --port) cameras+=("$1" "${2:?--port needs BUS-PORT}"); shift 2 ;;
    *) cameras+=("$1"); have_dir=1; shift ;;
    esac
done
if [ $# -lt 2 ]; then
    echo "Usage: $0 [--port BUS-PORT] [DIR...] -- COMMAND [ARGUMENT...]" >&2
    exit 2
fi
shift # the "--"
if [ "$have_dir" = 0 ]; then
    "$build/cli/imageharbor-cli" info --camera demo >/dev/null # makes the demo camera once
    cameras+=("${XDG_CACHE_HOME:-$HOME/.cache}/imageharbor/demo-camera")
fi
export PATH="$build/cli:$PATH"
exec "$build/tools/virtual-camera/virtual-camera" "${cameras[@]}" -- "$@"
