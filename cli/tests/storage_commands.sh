#!/usr/bin/env bash
# imageharbor-cli list, download, delete, delete-all, format and make-raw
# against simulated cameras of both generations.
set -euo pipefail
cli="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
expect_line() { # text, pattern
    grep -Eq "$2" <<<"$1" || { printf '%s\n' "$1" >&2; fail "no line matching '$2'"; }
}

# Raw pictures made from a noise picture that cjpeg turns into a JPEG.
printf 'P6\n48 32\n255\n' >"$work/scene.ppm"
head -c $((48 * 32 * 3)) /dev/urandom >>"$work/scene.ppm"
cjpeg -quality 90 "$work/scene.ppm" >"$work/scene.jpg"
"$cli" make-raw "$work/scene.jpg" "$work/plain.raw"
"$cli" make-raw "$work/scene.jpg" "$work/packed.raw" --compressed --version 5
[ -s "$work/plain.raw" ] && [ -s "$work/packed.raw" ] || fail "make-raw wrote nothing"
if "$cli" make-raw "$work/scene.ppm" "$work/x.raw" 2>/dev/null; then fail "PPM accepted"; fi
if "$cli" make-raw "$work/scene.jpg" "$work/x.raw" --version 9 2>/dev/null; then fail "version 9"; fi

for generation in 1 2; do
    cam="$work/gen$generation"
    mkdir -p "$cam/card/DCIM/100_NOVA" "$cam/internal/DCIM/100_NOVA"
    printf '# zarnstuff Configuration File\ncamera.generation = %s\n' "$generation" >"$cam/camera.conf"
    printf 'camera.card.size_kib = 2048\ncamera.internal.size_kib = 1024\n' >>"$cam/camera.conf"
    cp "$work/plain.raw" "$cam/card/DCIM/100_NOVA/IMG0001.RAW"
    cp "$work/packed.raw" "$cam/card/DCIM/100_NOVA/IMG0002.RAW"
    cp "$work/plain.raw" "$cam/internal/DCIM/100_NOVA/IMG0003.RAW"

    out="$("$cli" list --camera "sim:$cam")"
    expect_line "$out" 'card +raw +[0-9]+ +(\\DCIM\\100_NOVA\\)?IMG0002\.RAW$'
    expect_line "$out" 'internal +raw +[0-9]+ +(\\DCIM\\100_NOVA\\)?IMG0003\.RAW$'

    # list --json holds what the text lists, read by a real JSON parser.
    "$cli" list --camera "sim:$cam" --json >"$work/list.json"
    printf '%s\n' "$out" >"$work/list.txt"
    python3 - "$work/list.json" "$work/list.txt" <<'PY' || fail "list --json of generation $generation"
import json, sys
listed = json.load(open(sys.argv[1]))
assert listed["warnings"] == []
lines = [line.split() for line in open(sys.argv[2]).read().splitlines()]
assert len(listed["files"]) == len(lines)
for entry, line in zip(listed["files"], lines):
    assert list(entry) == ["number", "medium", "kind", "size", "name", "path"], entry
    size = "-" if entry["size"] is None else str(entry["size"])
    assert [str(entry["number"]), entry["medium"], entry["kind"], size, entry["path"]] == line, line
    assert entry["path"].endswith(entry["name"])
assert sum(entry["kind"] == "raw" for entry in listed["files"]) == 3
PY

    # --keep leaves the camera as it was; the pictures are those a direct
    # conversion of the same raw files gives.
    pictures="$work/pictures$generation"
    mkdir -p "$pictures"
    # It says where the pictures went and how many, also after a progress bar.
    out="$("$cli" download --camera "sim:$cam" --keep --to "$pictures" 2>&1)"
    folder="$(find "$pictures" -mindepth 1 -maxdepth 1 -type d -name '????-??-?? - 001')"
    [ -n "$folder" ] || fail "no dated folder"
    [ "$out" = "3 pictures stored in \"$folder\"." ] || fail "download said: $out"
    # On a terminal (script gives it one, where the machine has terminals).
    if script -qec true /dev/null >/dev/null 2>&1; then
        out="$(script -qec "'$cli' download --camera 'sim:$cam' --keep --to '$pictures'" /dev/null)"
        expect_line "$out" '\[#+\] +3/3 '
        expect_line "$out" "3 pictures stored in \"$pictures/.* - 002\""
    else
        mkdir "$(dirname "$folder")/$(basename "$folder" | sed 's/001$/002/')"
    fi
    # --quiet says nothing; --verbose names every picture.
    [ -z "$("$cli" download --camera "sim:$cam" --keep --quiet --to "$pictures" 2>&1)" ] ||
        fail "download --quiet printed something"
    out="$("$cli" -v download --camera "sim:$cam" --keep --to "$pictures")"
    expect_line "$out" "^(\\\\DCIM\\\\100_NOVA\\\\)?IMG0002\\.RAW -> $pictures/.* - 004/IMG0002\\.JPG\$"
    [ "$(wc -l <<<"$out")" -eq 4 ] || fail "download --verbose said: $out"
    rm -r "$pictures/"*" - 00"[234]
    for n in 1 2 3; do
        jpeg="$folder/IMG000$n.JPG"
        exiftool -s -s -s -Software "$jpeg" | grep -q '^v2\.4\.1 Mar 16 2004 08:59:22$' ||
            fail "$jpeg lacks the EXIF software"
        raw="$work/plain.raw"
        [ "$n" = 2 ] && raw="$work/packed.raw"
        "$cli" convert "$raw" "$work/direct.jpg"
        cmp -s <(djpeg -pnm "$jpeg") <(djpeg -pnm "$work/direct.jpg") ||
            fail "$jpeg differs from a direct conversion"
    done
    [ -f "$cam/card/DCIM/100_NOVA/IMG0001.RAW" ] || fail "--keep changed the camera"

    # A picture downloaded with --attach-raw develops again into the same
    # picture, still named after the camera that took it.
    "$cli" download --camera "sim:$cam" --keep --card-raw --attach-raw --quiet --to "$work/carried"
    carrier="$(echo "$work"/carried/*/IMG0002.JPG)"
    "$cli" convert "$carrier" "$work/again.jpg"
    "$cli" convert "$work/packed.raw" "$work/direct.jpg"
    cmp -s <(djpeg -pnm "$work/again.jpg") <(djpeg -pnm "$work/direct.jpg") ||
        fail "the carried raw file developed differently"
    [ "$(exiftool -s -s -s -Make -Model "$work/again.jpg")" = \
        "$(exiftool -s -s -s -Make -Model "$carrier")" ] || fail "the camera's name was lost"
    rm -r "$work/carried"

    # A second download the same day goes to folder 002; --delete empties the camera.
    "$cli" download --camera "sim:$cam" --delete --to "$pictures" --internal
    [ -f "$(dirname "$folder")/$(basename "$folder" | sed 's/001$/002/')/IMG0003.JPG" ] ||
        fail "no second folder"
    [ ! -e "$cam/internal/DCIM/100_NOVA/IMG0003.RAW" ] || fail "--delete kept the picture"
    [ -f "$cam/card/DCIM/100_NOVA/IMG0001.RAW" ] || fail "--internal touched the card"

    # delete by number, then delete-all; nothing left to download afterwards.
    index="$("$cli" list --camera "sim:$cam" | awk '/IMG0001\.RAW$/ { print $1 }')"
    "$cli" delete --camera "sim:$cam" "$index"
    [ ! -e "$cam/card/DCIM/100_NOVA/IMG0001.RAW" ] || fail "delete kept the picture"
    "$cli" delete-all --camera "sim:$cam" card
    if err="$("$cli" download --camera "sim:$cam" --to "$pictures" 2>&1)"; then fail "empty camera"; fi
    expect_line "$err" 'No images found on camera'
    if "$cli" format --camera "sim:$cam" floppy 2>/dev/null; then fail "format floppy"; fi
    "$cli" format --camera "sim:$cam" card
done

# A card with a damaged folder still yields the pictures of the others and
# names the damaged one; a card whose boot sector does not add up is reported
# as damaged, never as empty.
cam="$work/damaged"
mkdir -p "$cam/card/DCIM/100_NOVA" "$cam/card/DCIM/101_NOVA"
printf '# zarnstuff Configuration File\ncamera.card.size_kib = 2048\ncamera.internal.present = 0\n' >"$cam/camera.conf"
cp "$work/plain.raw" "$cam/card/DCIM/100_NOVA/IMG0001.RAW"
cp "$work/plain.raw" "$cam/card/DCIM/101_NOVA/IMG0002.RAW"
printf 'camera.card.fault.broken_folders = 3\n' >>"$cam/camera.conf" # DCIM, 100_NOVA, 101_NOVA
if out="$("$cli" list --camera "sim:$cam" 2>&1)"; then fail "list of a damaged card succeeded"; fi
expect_line "$out" 'IMG0001\.RAW$'
expect_line "$out" 'Warning: "\\DCIM\\101_NOVA" could not be read \(the folder is damaged\)'
mkdir -p "$work/from-damaged"
if err="$("$cli" download --camera "sim:$cam" --keep --to "$work/from-damaged" 2>&1)"; then
    fail "download from a damaged card succeeded"
fi
expect_line "$err" '"\\DCIM\\101_NOVA" could not be read'
[ -f "$(echo "$work"/from-damaged/*/IMG0001.JPG)" ] || fail "the readable picture was not fetched"
printf 'camera.card.fault.fat_size_zero = 1\n' >>"$cam/camera.conf"
if out="$("$cli" list --camera "sim:$cam" 2>&1)"; then fail "list of a damaged volume succeeded"; fi
expect_line "$out" 'Warning: "Card" could not be read \(the medium.s file system is damaged\)'
if err="$("$cli" download --camera "sim:$cam" --to "$work/from-damaged" 2>&1)"; then
    fail "download from a damaged volume succeeded"
fi
expect_line "$err" 'file system is damaged'

# A huge parameter file (300,000 keys) neither stalls the download nor
# leaves a scratch file; a download stopped by the user leaves none either.
printf 'P6\n1288 1028\n255\n' >"$work/full.ppm"
head -c $((1288 * 1028 * 3)) /dev/urandom >>"$work/full.ppm"
cjpeg "$work/full.ppm" >"$work/full.jpg"
"$cli" make-raw "$work/full.jpg" "$work/full.raw"
cam="$work/busy"
mkdir -p "$cam/card/DCIM/100_NOVA" "$work/busy-pictures"
printf '# zarnstuff Configuration File\ncamera.internal.present = 0\n' >"$cam/camera.conf"
for n in 1 2 3 4 5 6; do cp "$work/full.raw" "$cam/card/DCIM/100_NOVA/IMG000$n.RAW"; done
{
    echo '# zarnstuff Configuration File'
    seq -f 'processing.key%06g = 1' 0 299999
} >"$work/busy-pictures/correction.dat"
"$cli" download --camera "sim:$cam" --keep --to "$work/busy-pictures" 2>/dev/null &
download=$!
while [ -z "$(find "$work/busy-pictures" -name 'IMG0002.JPG')" ] && kill -0 "$download"; do
    sleep 0.2
done
kill -INT "$download"
if wait "$download"; then fail "the interrupted download succeeded"; fi
[ -z "$(find "$work/busy-pictures" -name '.zarntmp-*')" ] || fail "a scratch file was left behind"
[ -n "$(find "$work/busy-pictures" -name 'IMG0002.JPG')" ] || fail "the download did not go on"

# Parameter files that are not used are named with the reason; the
# conversion goes on with the defaults. A missing correction.dat in the
# picture folder is normal and says nothing.
printf 'no magic line\n' >"$work/nomagic.dat"
printf '# zarnstuff Configuration File\nprocessing.version = 3\n' >"$work/version3.dat"
for params in "$work/missing.dat:does not exist" "$work:is a folder" \
    "$work/nomagic.dat:not a parameter file" "$work/version3.dat:processing.version is not 4"; do
    err="$("$cli" convert --params "${params%%:*}" "$work/plain.raw" "$work/p.jpg" 2>&1)" ||
        fail "convert with ${params%%:*} failed"
    expect_line "$err" "were not used \\(.*${params#*:}.*\\); the default parameters were used"
    [ -s "$work/p.jpg" ] || fail "no picture with ${params%%:*}"
done
cp "$work/nomagic.dat" "$work/pictures2/correction.dat"
err="$("$cli" download --camera "sim:$work/busy" --keep --internal --to "$work/pictures2" 2>&1 || true)"
expect_line "$err" 'correction\.dat" were not used \(it is not a parameter file'
rm "$work/pictures2/correction.dat"
err="$("$cli" download --camera "sim:$work/busy" --keep --internal --to "$work/pictures2" 2>&1 || true)"
[ -z "$err" ] || fail "unexpected: $err"

# Refusals: a write-protected card, a camera in its boot loader, no camera.
cam="$work/gen2"
mkdir -p "$cam/card/DCIM/100_NOVA"
cp "$work/plain.raw" "$cam/card/DCIM/100_NOVA/IMG0005.RAW"
printf 'camera.card.write_protected = 1\n' >>"$cam/camera.conf"
if err="$("$cli" download --camera "sim:$cam" --to "$work" 2>&1)"; then fail "protected card"; fi
expect_line "$err" 'Card is write-protected'
"$cli" download --camera "sim:$cam" --keep --to "$work" # --keep writes nothing to the card
printf 'camera.firmware_mode = 1\n' >>"$cam/camera.conf"
if err="$("$cli" download --camera "sim:$cam" --to "$work" 2>&1)"; then fail "boot loader"; fi
expect_line "$err" 'Operation not permitted in boot loader mode'
printf 'camera.fault.unplug_after = 1\n' >>"$cam/camera.conf"
if err="$("$cli" list --camera "sim:$cam" 2>&1)"; then fail "unplugged camera"; fi
[ "$(wc -l <<<"$err")" -eq 1 ] || fail "more than one line: $err"
# Unplugged after the device information, while the settings and the file
# list are read: a failure, never an empty list.
for after in 3 6 8; do
    sed -i '/camera.fault.unplug_after/d; /camera.firmware_mode/d' "$cam/camera.conf"
    printf 'camera.fault.unplug_after = %s\n' "$after" >>"$cam/camera.conf"
    if err="$("$cli" list --camera "sim:$cam" 2>&1)"; then fail "unplugged after $after: $err"; fi
    expect_line "$err" 'reading the camera failed: 0x1300001[34]'
done
echo "storage commands: ok"
