#!/usr/bin/env bash
# Prints a deb822 source entry for bookworm-backports derived from the machine's own entry for
# bookworm (the same URIs and keyring), so the mirror this machine is configured for is the one
# used. Exits 1 when the machine has no enabled bookworm entry.
set -euo pipefail
shopt -s nullglob

# Each finder prints "URIs<TAB>keyring" of the first enabled entry that names the bookworm suite.
find_in_deb822() {   # stanzas of *.sources files
    awk 'BEGIN { RS = ""; FS = "\n" }
        {
            uris = ""; keyring = ""; bookworm = 0; enabled = 1
            for (i = 1; i <= NF; i++) {
                line = $i
                if (line ~ /^#/) continue
                if (line ~ /^URIs:/) { sub(/^URIs:[ \t]*/, "", line); uris = line }
                else if (line ~ /^Suites:/) {
                    n = split(line, suites, /[ \t]+/)
                    for (j = 2; j <= n; j++) if (suites[j] == "bookworm") bookworm = 1
                }
                else if (line ~ /^Signed-By:/) { sub(/^Signed-By:[ \t]*/, "", line); keyring = line }
                else if (line ~ /^Enabled:[ \t]*no/) enabled = 0
            }
            if (bookworm && enabled && uris != "") { print uris "\t" keyring; exit }
        }' "$1"
}

find_in_one_line() {   # "deb [options] URI bookworm components..." lines
    awk '$1 == "deb" {
            i = 2; keyring = ""
            if ($2 ~ /^\[/) {
                for (; i <= NF; i++) {
                    if ($i ~ /signed-by=/) { keyring = $i; sub(/.*signed-by=/, "", keyring); sub(/\]$/, "", keyring) }
                    if ($i ~ /\]$/) { i++; break }
                }
            }
            if ($(i + 1) == "bookworm") { print $i "\t" keyring; exit }
        }' "$1"
}

found=""
for file in /etc/apt/sources.list.d/*.sources; do
    found=$(find_in_deb822 "$file") && [[ -n $found ]] && break
done
if [[ -z $found ]]; then
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f $file ]] || continue
        found=$(find_in_one_line "$file") && [[ -n $found ]] && break
    done
fi
[[ -n $found ]] || exit 1

IFS=$'\t' read -r uris keyring <<< "$found"
printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\n' "$uris"
[[ -z $keyring ]] || printf 'Signed-By: %s\n' "$keyring"
