#!/usr/bin/env bash
# Prints a deb822 source entry for bookworm-backports derived from the machine's own entry for
# bookworm (the same URIs and keyring), so the mirror this machine is configured for is the one
# used. Exits 1 when the machine has no enabled bookworm entry.
set -euo pipefail
shopt -s nullglob

# deb822 stanzas: the first enabled one whose Suites list names bookworm.
for file in /etc/apt/sources.list.d/*.sources; do
    entry=$(awk 'BEGIN { RS = ""; FS = "\n" }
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
            if (bookworm && enabled && uris != "") {
                print "Types: deb"; print "URIs: " uris; print "Suites: bookworm-backports"
                print "Components: main"; if (keyring != "") print "Signed-By: " keyring
                exit
            }
        }' "$file")
    if [[ -n $entry ]]; then
        printf '%s\n' "$entry"
        exit 0
    fi
done

# One-line entries: "deb [options] URI bookworm components...".
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $file ]] || continue
    entry=$(awk '$1 == "deb" {
            i = 2; keyring = ""
            if ($2 ~ /^\[/) {
                for (; i <= NF; i++) {
                    if ($i ~ /signed-by=/) { keyring = $i; sub(/.*signed-by=/, "", keyring); sub(/\]$/, "", keyring) }
                    if ($i ~ /\]$/) { i++; break }
                }
            }
            if ($(i + 1) == "bookworm") {
                print "Types: deb"; print "URIs: " $i; print "Suites: bookworm-backports"
                print "Components: main"; if (keyring != "") print "Signed-By: " keyring
                exit
            }
        }' "$file")
    if [[ -n $entry ]]; then
        printf '%s\n' "$entry"
        exit 0
    fi
done
exit 1
