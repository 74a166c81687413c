#!/usr/bin/env bash
# Checks from the dynamic loader's view that the program loads no Qt library, not even through another
# library, and that the window program, where it is built, does (so the check can tell).
# Usage: links_no_qt.sh PROGRAM [WINDOW_PROGRAM]
set -euo pipefail
program=$1 window=${2:-}
libraries() {
  ldd "$1" | awk '{ print $1 }'
}
listed=$(libraries "$program")
grep -q '^libc\.so' <<<"$listed" || { echo "ldd lists no libc for $program:"; ldd "$program"; exit 1; }
if grep -i 'qt' <<<"$listed"; then echo "$program loads the libraries above"; exit 1; fi
if [ -n "$window" ]; then
  grep -q '^libQt6Widgets\.so' <<<"$(libraries "$window")" || { echo "$window loads no Qt Widgets"; exit 1; }
fi
echo "$program loads $(wc -l <<<"$listed") libraries, none of Qt"
