# bash completion for typelark: its options, and after them the data files
# of the user's data folder, where a bare name is looked for first.
_typelark_data_dir() {
    if [[ $XDG_DATA_HOME == /* ]]; then
        printf '%s\n' "$XDG_DATA_HOME/typelark"
    else
        printf '%s\n' "$HOME/.local/share/typelark"
    fi
}

_typelark() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    case $prev in
        --shell) COMPREPLY=($(compgen -W 'bash zsh fish' -- "$cur")); return ;;
        --name) return ;;
    esac
    case $cur in
        -*)
            COMPREPLY=($(compgen -W '-T -F -K -K= -W= -X0 -X1 -R --print --no-filter --keep-clipboard --expand --expand= --add --name --shell --help --version' -- "$cur"))
            return ;;
        */* | .* | ~*)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
    esac
    local dir f
    dir=$(_typelark_data_dir)
    for f in "$dir/$cur"*; do
        [[ -f $f ]] && COMPREPLY+=("${f##*/}")
    done
}
complete -F _typelark typelark
