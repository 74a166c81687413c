# bash completion for trovamel
_trovamel() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  case $prev in
  --settings | --list)
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    return
    ;;
  --seed)
    # a whole number: nothing to offer
    COMPREPLY=()
    return
    ;;
  esac
  case $cur in
  --settings=* | --list=*)
    compopt -o filenames 2>/dev/null
    local option=${cur%%=*}
    mapfile -t COMPREPLY < <(compgen -f -- "${cur#*=}")
    # bash splits words at "=": complete the value alone where it does
    if [[ $COMP_WORDBREAKS != *=* ]]; then
      COMPREPLY=("${COMPREPLY[@]/#/$option=}")
    fi
    return
    ;;
  -*)
    mapfile -t COMPREPLY < <(compgen -W '--fill --dry-run --seed --json --quiet --list --settings
      --list-drives --all --init --help -h --version -V --' -- "$cur")
    return
    ;;
  esac
  COMPREPLY=()
}
complete -F _trovamel trovamel
