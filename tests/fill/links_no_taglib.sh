#!/usr/bin/env bash
# Checks from the dynamic loader's view that the program loads no TagLib, libsndfile or LAME, which
# would slow every start, and that the modules do (so the check can tell).
# Usage: links_no_taglib.sh PROGRAM TAG_MODULE [CONVERT_MODULE]
set -euo pipefail
program=$1 module=$2 convert=${3:-}
libraries() {
  ldd "$1" | awk '{ print $1 }'
}
listed=$(libraries "$program")
grep -q '^libc\.so' <<<"$listed" || { echo "ldd lists no libc for $program:"; ldd "$program"; exit 1; }
if grep -E '^lib(tag|sndfile|mp3lame)' <<<"$listed"; then echo "$program loads the libraries above"; exit 1; fi
grep -q '^libtag\.so' <<<"$(libraries "$module")" || { echo "$module loads no TagLib"; exit 1; }
if [[ -n $convert ]]; then
  for library in libsndfile libmp3lame libtag; do
    grep -q "^$library\.so" <<<"$(libraries "$convert")" || { echo "$convert loads no $library"; exit 1; }
  done
fi
echo "$program loads $(wc -l <<<"$listed") libraries, none of TagLib, libsndfile or LAME; the modules do"
