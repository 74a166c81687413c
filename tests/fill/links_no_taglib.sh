#!/usr/bin/env bash
# Checks from the dynamic loader's view that the program loads no TagLib, which would slow every start,
# and that the tag module does (so the check can tell).
# Usage: links_no_taglib.sh PROGRAM TAG_MODULE
set -euo pipefail
program=$1 module=$2
libraries() {
  ldd "$1" | awk '{ print $1 }'
}
listed=$(libraries "$program")
grep -q '^libc\.so' <<<"$listed" || { echo "ldd lists no libc for $program:"; ldd "$program"; exit 1; }
if grep '^libtag' <<<"$listed"; then echo "$program loads the libraries above"; exit 1; fi
grep -q '^libtag\.so' <<<"$(libraries "$module")" || { echo "$module loads no TagLib"; exit 1; }
echo "$program loads $(wc -l <<<"$listed") libraries, none of TagLib; $module loads TagLib"
