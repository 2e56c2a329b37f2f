#!/usr/bin/env bash
# imageharbor-cli over the whole driver stack (--camera driver:DIR): info
# names the driver, list and download of both camera generations give what
# the simulated transport (--camera sim:DIR) gives, and the camera is left
# in the same state.
set -euo pipefail
cli="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Raw pictures made from a noise picture, plain and arithmetic-coded.
printf 'P6\n48 32\n255\n' >"$work/scene.ppm"
head -c $((48 * 32 * 3)) /dev/urandom >>"$work/scene.ppm"
cjpeg -quality 90 "$work/scene.ppm" >"$work/scene.jpg"
"$cli" make-raw "$work/scene.jpg" "$work/plain.raw"
"$cli" make-raw "$work/scene.jpg" "$work/packed.raw" --compressed --version 5

# Every JPEG picture below a folder, by name, as pixels (the EXIF dates of
# two downloads may differ by a second).
pixels() {
    (cd "$1" && find . -name '*.JPG' | sort | while read -r jpeg; do
        printf '%s %s\n' "$jpeg" "$(djpeg -pnm "$jpeg" | md5sum | cut -d' ' -f1)"
    done)
}
names() { (cd "$1" && find . | sort); }

for generation in 1 2; do
    base="$work/gen$generation"
    mkdir -p "$base/card/DCIM/100_NOVA" "$base/internal/DCIM/100_NOVA"
    printf '# zarnstuff Configuration File\ncamera.generation = %s\n' "$generation" >"$base/camera.conf"
    printf 'camera.card.size_kib = 2048\ncamera.internal.size_kib = 1024\n' >>"$base/camera.conf"
    cp "$work/plain.raw" "$base/card/DCIM/100_NOVA/IMG0001.RAW"
    cp "$work/packed.raw" "$base/card/DCIM/100_NOVA/IMG0002.RAW"
    cp "$work/plain.raw" "$base/internal/DCIM/100_NOVA/IMG0003.RAW"
    cp -a "$base" "$base-sim"
    cp -a "$base" "$base-driver"

    info="$("$cli" info --camera "driver:$base-driver")"
    grep -Eq 'Driver.*3\.0\.4 \[P\]' <<<"$info" || { echo "$info" >&2; fail "no driver version"; }
    [ "$("$cli" list --camera "driver:$base-driver")" = "$("$cli" list --camera "sim:$base-sim")" ] ||
        fail "generation $generation: the lists differ"

    mkdir -p "$work/pictures-sim$generation" "$work/pictures-driver$generation"
    "$cli" download --camera "sim:$base-sim" --to "$work/pictures-sim$generation"
    "$cli" download --camera "driver:$base-driver" --to "$work/pictures-driver$generation"
    sim="$(pixels "$work/pictures-sim$generation")"
    driver="$(pixels "$work/pictures-driver$generation")"
    [ "$(wc -l <<<"$driver")" -eq 3 ] || { echo "$driver" >&2; fail "not three pictures"; }
    [ "$sim" = "$driver" ] || { diff <(echo "$sim") <(echo "$driver") >&2; fail "pictures differ"; }
    [ "$(names "$base-sim")" = "$(names "$base-driver")" ] || fail "the cameras were left differently"
done

# A camera that drops off the bus fails the command with one line.
printf 'camera.fault.unplug_after = 1\n' >>"$work/gen2-driver/camera.conf"
if err="$("$cli" list --camera "driver:$work/gen2-driver" 2>&1)"; then fail "unplugged camera"; fi
[ "$(wc -l <<<"$err")" -eq 1 ] || fail "more than one line: $err"
echo "imageharbor-cli over the driver: ok"
