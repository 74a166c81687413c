# fish completion for trovamel
complete -c trovamel -f
complete -c trovamel -l fill -d 'Run one fill in the terminal and exit'
complete -c trovamel -l dry-run -d 'With --fill: change nothing, list what the clearing would delete'
complete -c trovamel -l seed -x -d 'With --fill: fix the random picks (a whole number)'
complete -c trovamel -l json -d 'Print the report or the drives as JSON'
complete -c trovamel -l quiet -d 'With --fill: print nothing but errors'
complete -c trovamel -l list -r -F -d 'With --fill: the candidates from FILE, - for standard input'
complete -c trovamel -l settings -r -F -d 'Read FILE instead of the usual settings file'
complete -c trovamel -l list-drives -d 'List the removable drives mounted now'
complete -c trovamel -l all -d 'With --list-drives: every drive'
complete -c trovamel -l init -d 'Write the settings template where the settings file is read'
complete -c trovamel -s h -l help -d 'Print the help'
complete -c trovamel -s V -l version -d 'Print the version'
