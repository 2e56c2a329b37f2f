#!/usr/bin/env bash
# imageharbor-cli info and set against simulated cameras of both generations.
set -euo pipefail
cli="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
expect_line() { # output, pattern
    grep -Eq "$2" <<<"$1" || { printf '%s\n' "$1" >&2; fail "no line matching '$2'"; }
}

for generation in 1 2; do
    dir="$work/gen$generation"
    mkdir -p "$dir/internal" "$dir/card"
    printf '# zarnstuff Configuration File\ncamera.generation = %s\ncamera.battery = 0x03\n' \
        "$generation" >"$dir/camera.conf"

    out="$("$cli" info --camera "sim:$dir")"
    expect_line "$out" '^Model: +Nova (100|Mini SD)$'
    expect_line "$out" '^Hollin API: +v2\.4\.1$'
    expect_line "$out" '^Firmware mode: +Production \(2\)$'
    expect_line "$out" '^Battery: +66% \(Charging\.\.\.\)$'
    expect_line "$out" '^Beep: +on$'

    # Settings: silent on success, visible in the next info.
    [ -z "$("$cli" set --camera "sim:$dir" beep off)" ] || fail "set printed something"
    "$cli" set --camera="sim:$dir" lowlight on
    "$cli" set --camera "sim:$dir" shutoff long
    "$cli" set --camera "sim:$dir" counter 0
    out="$(IMAGEHARBOR_CAMERA="sim:$dir" "$cli" info)"
    expect_line "$out" '^Beep: +off$'
    expect_line "$out" '^Low-light lockout: +on \(24\)$'
    expect_line "$out" '^Auto shut-off: +long \(40\)$'
    expect_line "$out" '^Picture counter: +0000$'
done

# info --json: every key on both generations, read by a real JSON parser.
for generation in 1 2; do
    "$cli" info --camera "sim:$work/gen$generation" --json >"$work/info.json"
    python3 - "$work/info.json" "$generation" <<'PY' || fail "info --json of generation $generation"
import json, sys
info = json.load(open(sys.argv[1]))
generation = int(sys.argv[2])
keys = ["model", "vendor", "device", "driver", "api_version", "build", "protocol_generation",
        "firmware_version", "firmware_mode", "hardware_revision", "hardware_id",
        "second_version", "info_format", "max_transfer_size", "battery", "internal_memory",
        "card", "card_write_protected", "remaining_internal", "remaining_card", "beep",
        "resolution", "low_light_lockout", "auto_shut_off", "picture_counter", "errors"]
assert list(info) == keys, list(info)
assert info["protocol_generation"] == generation
assert info["model"] in ("Nova 100", "Nova Mini SD")
assert info["firmware_mode"] == {"value": 2, "name": "Production"}
assert info["battery"] == {"percent": 66, "state": "Charging..."}, info["battery"]
assert info["beep"] is False and info["low_light_lockout"] == 24 and info["auto_shut_off"] == 40
assert info["picture_counter"] == "0000"
assert info["card"] is True
if generation == 1:
    assert info["second_version"] is None and info["info_format"] is None
    assert info["errors"]["card"].startswith("0x13000001 ("), info["errors"]
else:
    assert info["errors"] == {}, info["errors"]
PY
done

# Media presence: reported by the second generation, unavailable on the first.
expect_line "$("$cli" info --camera "sim:$work/gen2")" '^Card: +yes$'
expect_line "$("$cli" info --camera "sim:$work/gen1")" '^Card: +yes - 0x13000001'

# A first-generation camera can only reset its counter.
if err="$("$cli" set --camera "sim:$work/gen1" counter 5 2>&1)"; then fail "counter 5 accepted"; fi
expect_line "$err" 'only reset its picture counter'
"$cli" set --camera "sim:$work/gen2" counter 5
expect_line "$("$cli" info --camera "sim:$work/gen2")" '^Picture counter: +0005$'

# The demo camera: made in the user's cache folder on first use.
out="$(XDG_CACHE_HOME="$work/cache" "$cli" info --camera demo)"
expect_line "$out" '^Card: +yes$'
[ -f "$work/cache/imageharbor/demo-camera/card/DCIM/100_NOVA/IMG0003.RAW" ] ||
    fail "the demo camera has no pictures"

# Refusals and bad input: one line on stderr, a failure status.
printf 'camera.fault.refuse = 0x5A\n' >>"$work/gen2/camera.conf"
if err="$("$cli" set --camera "sim:$work/gen2" beep on 2>&1)"; then fail "refused set succeeded"; fi
expect_line "$err" '0x13000016'
for args in "set --camera sim:$work/gen1 beep maybe" "set --camera sim:$work/gen1 volume 1" \
    "set --camera sim:$work/gen1 beep" "info --camera" "info --camera nowhere" \
    "info --camera sim:$work/missing" "info --camera sim:$work/gen1 extra" "info --camera usb"; do
    # shellcheck disable=SC2086
    if err="$("$cli" $args 2>&1)"; then fail "'$args' succeeded"; fi
    [ "$(wc -l <<<"$err")" -eq 1 ] || fail "'$args' said: $err"
    expect_line "$err" '^imageharbor-cli: '
done
echo "camera commands: ok"
