#!/usr/bin/env bash
# Checks from the dynamic loader's view that the program loads no LIBRARY (libtag, libsystemd), which
# would slow every start, and that the module that needs it does (so the check can tell).
# Usage: links_only_in_module.sh PROGRAM MODULE LIBRARY
set -euo pipefail
program=$1 module=$2 library=$3
libraries() {
  ldd "$1" | awk '{ print $1 }'
}
listed=$(libraries "$program")
grep -q '^libc\.so' <<<"$listed" || { echo "ldd lists no libc for $program:"; ldd "$program"; exit 1; }
if grep "^$library" <<<"$listed"; then echo "$program loads the libraries above"; exit 1; fi
grep -q "^$library\\.so" <<<"$(libraries "$module")" || { echo "$module loads no $library"; exit 1; }
echo "$program loads $(wc -l <<<"$listed") libraries, none of $library; $module loads $library"
