#!/usr/bin/env bash
# Every command answers --help with its usage, options and an example; the
# overview wraps to the terminal's width with the descriptions aligned; a
# wrong command line ends with status 2.
set -euo pipefail
cli="$1"

fail() { echo "FAIL: $*" >&2; exit 1; }

# The command names, as the overview lists them.
commands="$(COLUMNS=80 "$cli" --help | sed -n '/^Commands:$/,/^$/p' | awk '/^  [a-z]/ { print $1 }')"
[ "$(wc -l <<<"$commands")" -ge 12 ] || fail "commands: $commands"

for width in 40 57 80 132; do
    overview="$(COLUMNS=$width "$cli" --help)"
    while IFS= read -r line; do
        [ "${#line}" -le "$width" ] || fail "wider than $width: '$line'"
    done <<<"$overview"
    # Each command's description starts in one column, and so do the lines
    # that continue it.
    columns="$(sed -n '/^Commands:$/,/^$/p' <<<"$overview" | awk 'NF > 1 {
        if ($0 ~ /^  [a-z]/) { match($0, /^  [a-z-]+ +/) } else { match($0, /^ +/) }
        print RLENGTH }' | sort -u)"
    [ "$(wc -l <<<"$columns")" -eq 1 ] || fail "descriptions not aligned at width $width"
done

for command in $commands; do
    help="$(COLUMNS=72 "$cli" "$command" --help)" || fail "$command --help failed"
    grep -q "^Usage: imageharbor-cli $command" <<<"$help" || fail "$command: no usage"
    grep -q '^Options:$' <<<"$help" || fail "$command: no options"
    grep -Eq "^Examples?:$" <<<"$help" || fail "$command: no example"
    grep -q "^  imageharbor-cli $command" <<<"$help" || fail "$command: example of another command"
    while IFS= read -r line; do
        [ "${#line}" -le 72 ] || fail "$command --help wider than 72: '$line'"
    done <<<"$help"
    # Every option of the usage line is explained below it.
    for option in $(sed -n '/^Usage:/,/^$/p' <<<"$help" | grep -oE -- '--[a-z-]+' | sort -u); do
        grep -Eq "^  (-[a-z], |    )$option( |$)" <<<"$help" || fail "$command: $option unexplained"
    done
    [ "$(COLUMNS=72 "$cli" help "$command")" = "$help" ] || fail "help $command differs"
    [ "$(COLUMNS=72 "$cli" "$command" -h)" = "$help" ] || fail "$command -h differs"
done

# Status 2 and one line naming the help for a wrong command line; status 1
# when the work itself fails.
for args in "frobnicate" "--frobnicate" "convert" "convert --frobnicate a b" "rotate 45 x.jpg" \
    "info extra" "list --camera" "download --to" "download --keep --delete" \
    "delete" "delete -3" "delete-all floppy" "format" "set beep maybe" "make-raw a" \
    "tables extra" "help frobnicate" "download --quiet --verbose"; do
    status=0
    # shellcheck disable=SC2086
    err="$("$cli" $args 2>&1 >/dev/null)" || status=$?
    [ "$status" -eq 2 ] || fail "'$args' ended with $status: $err"
    [ "$(wc -l <<<"$err")" -eq 1 ] || fail "'$args' said: $err"
    grep -q "run 'imageharbor-cli.*--help'" <<<"$err" || fail "'$args' names no help: $err"
done
status=0
"$cli" convert /nonexistent/IMG0001.RAW out.jpg 2>/dev/null || status=$?
[ "$status" -eq 1 ] || fail "a failed conversion ended with $status"
status=0
"$cli" >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "no command ended with $status"
echo "help: ok"
