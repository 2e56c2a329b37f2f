#!/usr/bin/env bash
# cmake --install puts the program, its manual page, its bash completion and
# its message catalogs where man, bash-completion and gettext look; the page
# renders without a warning and describes every command and every option
# that --help names, and the installed program speaks German from its own
# catalog.
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" --component cli >/dev/null
cli="$prefix/bin/imageharbor-cli"
page="$prefix/share/man/man1/imageharbor-cli.1"
[ -x "$cli" ] || fail "no program"
[ -f "$page" ] || fail "no manual page"
[ -f "$prefix/share/bash-completion/completions/imageharbor-cli" ] || fail "no completion"
[ -f "$prefix/share/locale/de/LC_MESSAGES/imageharbor.mo" ] || fail "no German catalog"

# LANGUAGE chooses the catalog in any locale but C and POSIX.
german() { LC_ALL=C.UTF-8 LANGUAGE=de "$cli" "$@"; }
german --help | grep -q '^Befehle:$' || fail "the installed program does not speak German"

# A parameter file that cannot be used is named with the reason, both
# translated.
printf 'no magic line\n' >"$prefix/nomagic.dat"
printf '# zarnstuff Configuration File\nprocessing.version = 3\n' >"$prefix/version3.dat"
printf '# zarnstuff Configuration File\nprocessing.gamma = 2\n' >"$prefix/noversion.dat"
head -c 1100000 /dev/zero >"$prefix/large.dat"
for params in "missing.dat:die Datei existiert nicht" ".:es ist ein Ordner" \
    "large.dat:die Datei ist größer als 1 MiB" \
    "nomagic.dat:es ist keine Parameterdatei (ihre erste Zeile muss \"# zarnstuff Configuration File\" lauten)" \
    "noversion.dat:ihre Zeile processing.version fehlt oder ist nicht eine einzelne Zahl" \
    "version3.dat:ihre processing.version ist nicht 4"; do
    file="$prefix/${params%%:*}"
    err="$(german convert --params "$file" "$prefix/none.RAW" "$prefix/none.jpg" 2>&1 || true)"
    expected="imageharbor-cli: Die Verarbeitungsparameter in \"$file\" wurden nicht verwendet (${params#*:}); stattdessen wurden die vorgegebenen Parameter verwendet."
    grep -qxF -- "$expected" <<<"$err" || fail "${params%%:*}: $err"
done

# A picture that cannot be converted is named with the reason, translated.
head -c 300 /dev/zero >"$prefix/x.RAW"
err="$(german convert "$prefix/x.RAW" "$prefix/out.txt" 2>&1 || true)"
expected="imageharbor-cli: Umwandeln nicht möglich: $prefix/x.RAW: der Ausgabename muss .jpg, .png, .bmp oder .ppm enthalten"
grep -qxF -- "$expected" <<<"$err" || fail "conversion reason: $err"

warnings="$(groff -man -ww -z -Tutf8 "$page" 2>&1)"
[ -z "$warnings" ] || fail "groff: $warnings"
text="$(MANWIDTH=80 groff -man -Tutf8 -P-cbou "$page" 2>/dev/null | sed 's/\xe2\x80\x90/-/g')"
grep -q "imageharbor-cli $("$cli" --version | cut -d' ' -f2)" <<<"$text" || fail "no version"
grep -q '^EXIT STATUS' <<<"$text" || fail "no exit status"

# Each command has its own section, holding every option of its --help.
commands="$(COLUMNS=80 "$cli" --help | sed -n '/^Commands:$/,/^$/p' | awk '/^  [a-z]/ { print $1 }')"
for command in $commands; do
    section="$(awk -v name="$command" '
        /^   [a-z]/ { inside = ($1 == name) }
        /^[A-Z]/ { inside = 0 }
        inside' <<<"$text")"
    [ -n "$section" ] || fail "no section for $command"
    for option in $("$cli" "$command" --help | sed -n '/^Options:$/,/^$/p' |
        grep -oE -- '--[a-z-]+' | grep -vx -- --help | sort -u); do
        grep -q -- "$option" <<<"$section" || fail "$command: $option not in the manual"
    done
done
echo "installed files: ok"
