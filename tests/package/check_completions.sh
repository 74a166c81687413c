#!/usr/bin/env bash
# Sources each shell's completion in that shell and checks that it offers every option that
# `trovamel --help` lists, and files after --settings. A shell that is not installed is left out;
# bash is always there.
# Usage: check_completions.sh TROVAMEL SOURCE_DIR
set -euo pipefail
trovamel=$1 source=$2
completions=$source/dist/completions
work=$(mktemp -d /tmp/trovamel-completions-XXXXXX)
trap 'rm -rf "$work"' EXIT
touch "$work/settings.ini" "$work/other.ini"

# Every long option the help names anywhere, and the short ones of its option lines ("  -h, --help").
help=$("$trovamel" --help)
mapfile -t options < <({
  grep -oE -- '--[a-z][a-z-]*' <<<"$help"
  grep -oE -- '^  -[A-Za-z],' <<<"$help" | tr -d ' ,'
} | sort -u)
[ ${#options[@]} -ge 10 ] || { echo "found only ${#options[@]} options in --help"; exit 1; }
failed=0
# (Fed by redirection, not a pipe: a pipe's side runs in a subshell, which could not fail the
# check.) Fails the check when the list on stdin lacks one of the help's options.
offers_every_option() { # shell
  local offered
  offered=$(cat)
  for option in "${options[@]}"; do
    grep -Fqx -- "$option" <<<"$offered" || { echo "$1 does not offer $option"; failed=1; }
  done
}
offers_the_files() { # shell
  local offered
  offered=$(cat)
  grep -Fq "$work/settings.ini" <<<"$offered" && grep -Fq "$work/other.ini" <<<"$offered" ||
    { echo "$1 offers no files after --settings: $offered"; failed=1; }
}

# bash: the completion function as readline calls it.
bash_complete() { # words...
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _trovamel; printf "%s\n" "${COMPREPLY[@]}"' \
    bash "$completions/trovamel.bash" "$@"
}
offers_every_option bash < <(bash_complete trovamel -)
offers_the_files bash < <(bash_complete trovamel --settings "$work/")
if [ -n "$(bash_complete trovamel --seed '')" ]; then echo "bash offers something for --seed's number"; failed=1; fi

if command -v fish >/dev/null; then
  fish_complete() { # command line
    fish --no-config -c "source '$completions/trovamel.fish'; complete -C '$1'" | cut -f1
  }
  offers_every_option fish < <(fish_complete 'trovamel -')
  offers_the_files fish < <(fish_complete "trovamel --settings $work/")
fi

if command -v zsh >/dev/null; then
  # zsh completes only inside its line editor: check that the file parses as a completion function
  # and names each option.
  zsh -n "$completions/_trovamel" || { echo "_trovamel does not parse"; failed=1; }
  offers_every_option zsh < <(grep -oE -- "(^|['{,])--?[A-Za-z][A-Za-z-]*" "$completions/_trovamel" | tr -d "'{,")
  grep -q -- "--settings=.*_files" "$completions/_trovamel" || { echo "zsh completes no files for --settings"; failed=1; }
fi
exit $failed
