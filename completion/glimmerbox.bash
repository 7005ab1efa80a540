# SPDX-License-Identifier: MIT
# bash completion for glimmerbox                           -*- shell-script -*-

# glimmerbox [NAME]: the one argument is "-" (standard output) or a file name.
_glimmerbox() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    ((COMP_CWORD == 1)) || return 0
    compopt -o filenames 2>/dev/null
    [[ - == "$cur"* ]] && COMPREPLY=(-)
    local name
    while IFS= read -r name; do
        COMPREPLY+=("$name")
    done < <(compgen -f -- "$cur")
    return 0
}
complete -F _glimmerbox glimmerbox
