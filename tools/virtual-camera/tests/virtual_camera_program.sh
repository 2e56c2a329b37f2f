#!/usr/bin/env bash
# virtual-camera as a developer runs it: the command sees the cameras, its
# exit status comes back, mistakes get a clear message.
set -euo pipefail
vc="$1"
cli="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for n in 1 2; do
    mkdir -p "$work/cam$n/internal/DCIM/100_NOVA"
    printf '# zarnstuff Configuration File\ncamera.card.present = 0\ncamera.internal.size_kib = 256\n' \
        >"$work/cam$n/camera.conf"
    head -c 3000 /dev/zero >"$work/cam$n/internal/DCIM/100_NOVA/IMG000$n.RAW"
done
printf 'camera.product_id = 0x0010\n' >>"$work/cam2/camera.conf"

# --port puts the second camera before the first in port order.
out="$("$vc" "$work/cam1" --port 1-1 "$work/cam2" -- "$cli" list --camera usb)" ||
    fail "list failed"
grep -q 'IMG0002\.RAW$' <<<"$out" || fail "the camera at port 1-1 is not the one used: $out"
out="$("$vc" "$work/cam1" -- "$cli" info --camera usb)" || fail "info failed"
grep -q 'Nova Mini SD' <<<"$out" || fail "no model name: $out"

status=0
"$vc" "$work/cam1" -- sh -c 'exit 3' || status=$?
[ "$status" = 3 ] || fail "exit status $status instead of 3"
status=0
"$vc" "$work/cam1" -- "$work/no-such-command" 2>/dev/null || status=$?
[ "$status" = 127 ] || fail "missing command gave $status"
status=0
err="$("$vc" "$work/missing" -- true 2>&1)" || status=$?
[ "$status" = 1 ] && grep -q 'no such folder' <<<"$err" || fail "missing camera folder: $status $err"
status=0
"$vc" "$work/cam1" 2>/dev/null || status=$?
[ "$status" = 2 ] || fail "no command gave $status"
echo "virtual-camera: ok"
