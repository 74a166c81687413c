#!/usr/bin/env bash
# Checks from the dynamic loader's view that the program loads no TagLib, libjpeg nor libpng, which
# would slow every start, and that the modules do (so the check can tell): the tag module TagLib, the
# rewrite module all three.
# Usage: links_no_taglib.sh PROGRAM TAG_MODULE REWRITE_MODULE
set -euo pipefail
program=$1 module=$2 rewrite=$3
libraries() {
  ldd "$1" | awk '{ print $1 }'
}
listed=$(libraries "$program")
grep -q '^libc\.so' <<<"$listed" || { echo "ldd lists no libc for $program:"; ldd "$program"; exit 1; }
if grep -E '^lib(tag|jpeg|png)' <<<"$listed"; then echo "$program loads the libraries above"; exit 1; fi
grep -q '^libtag\.so' <<<"$(libraries "$module")" || { echo "$module loads no TagLib"; exit 1; }
for library in tag jpeg png16; do
  grep -q "^lib$library\.so" <<<"$(libraries "$rewrite")" || { echo "$rewrite loads no lib$library"; exit 1; }
done
echo "$program loads $(wc -l <<<"$listed") libraries, none of TagLib, libjpeg or libpng; the modules load them"
