#!/usr/bin/env bash
# The bash completion, sourced as bash-completion sources it: commands,
# each command's options as its --help lists them, --camera values and the
# file numbers of the camera's list.
set -euo pipefail
cli="$1"
completion="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# shellcheck source=/dev/null
source "$completion"
[ "$(complete -p imageharbor-cli)" = "complete -F _imageharbor_cli imageharbor-cli" ] ||
    fail "not registered"

# The replies for the command line up to its end, sorted, one per line.
# Bash's own words: split at blanks and again at ':' and '='.
complete_line() {
    COMP_LINE="$1"
    COMP_POINT=${#1}
    read -ra COMP_WORDS <<<"$(sed 's/[:=]/ & /g' <<<"$1")"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _imageharbor_cli 2>/dev/null || true
    [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | sort
}
expect() { # line, expected replies (one per line, sorted)
    local got
    got="$(complete_line "$1")"
    [ "$got" = "$2" ] || fail "'$1' completed to '$got', not '$2'"
}

commands="$(COLUMNS=80 "$cli" --help | sed -n '/^Commands:$/,/^$/p' | awk '/^  [a-z]/ { print $1 }')"
expect "$cli " "$(sort <<<"$commands")"
expect "$cli dow" "download"
expect "$cli -q del" $'delete\ndelete-all'
expect "$cli --ver" $'--verbose\n--version'
for command in $commands; do
    options="$("$cli" "$command" --help | sed -n '/^Options:$/,/^$/p' |
        grep -oE -- '--[a-z-]+' | sort -u)"
    expect "$cli $command --" "$options"
done
expect "$cli help for" "format"
expect "$cli set beep " $'off\non'
expect "$cli set --camera demo shutoff l" "long"
expect "$cli delete-all " $'card\ninternal'
expect "$cli rotate " $'180\n270\n90'
expect "$cli make-raw --version " $'2\n3\n4\n5\n6'

# --camera values, written either way; folders after sim: and driver:.
mkdir -p "$work/camera/card/DCIM/100_NOVA" "$work/camera/internal" "$work/pictures"
expect "$cli info --camera " $'demo\ndriver:\nsim:\nusb'
expect "$cli info --camera=d" $'demo\ndriver:'
expect "$cli list --camera sim:$work/cam" "$work/camera/"
expect "$cli list --camera=driver:$work/cam" "$work/camera/"
expect "$cli download --to $work/pic" "$work/pictures/"

# delete: the numbers of the camera's files, not those of media and folders.
printf 'P6\n32 24\n255\n' >"$work/scene.ppm"
head -c $((32 * 24 * 3)) /dev/urandom >>"$work/scene.ppm"
cjpeg "$work/scene.ppm" >"$work/scene.jpg"
"$cli" make-raw "$work/scene.jpg" "$work/camera/card/DCIM/100_NOVA/IMG0001.RAW"
cp "$work/camera/card/DCIM/100_NOVA/IMG0001.RAW" "$work/camera/card/DCIM/100_NOVA/IMG0002.RAW"
numbers="$("$cli" list --camera "sim:$work/camera" | awk '/IMG000[12]\.RAW$/ { print $1 }' | sort)"
[ "$(wc -l <<<"$numbers")" -eq 2 ] || fail "list: $numbers"
expect "$cli delete --camera sim:$work/camera " "$numbers"
expect "$cli delete --camera=sim:$work/camera ${numbers:0:1}" "$(grep "^${numbers:0:1}" <<<"$numbers")"
expect "$cli delete --camera sim:$work/nowhere " ""
echo "completion: ok"
