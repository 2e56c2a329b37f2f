#!/usr/bin/env bash
# Extracts the user-visible texts of the program, the command-line tool and
# the camera layer into imageharbor.pot and merges them into every
# translation (<code>.po). Run from anywhere; then translate the new entries.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/../.."
xgettext --language=C++ --keyword=_ --keyword=N_ --keyword=wxTRANSLATE --from-code=UTF-8 \
  --add-comments=TRANSLATORS --package-name=imageharbor --msgid-bugs-address="" \
  --sort-by-file -o "$here/imageharbor.pot" \
  app/*.cpp cli/*.cpp camera/*.cpp convert/*.cpp connect/*.cpp download/*.h download/*.cpp
for po in "$here"/*.po; do
  msgmerge --quiet --update --backup=none "$po" "$here/imageharbor.pot"
done
