# Bash completion for zanbok. It reads the command's own help at each
# completion, so the commands and options it offers are always those of the
# zanbok being completed: the commands from `zanbok --help`, a command's
# options from `zanbok COMMAND --help`, the choices of an option such as
# --format from its {a,b} list there; files for everything else.

# The words of a help's "Subcommands:" list (two spaces, then the name).
_zanbok_commands()
{
    "$1" --help 2>/dev/null | awk '/^Subcommands:/ { on = 1; next } on && /^$/ { on = 0 }
                                   on && /^  [a-z]/ { print $1 }'
}

# The long options a help lists ("  -h,--help", "  --out TEXT").
_zanbok_options()
{
    "$@" --help 2>/dev/null | grep -oE '^ +(-[a-zA-Z],)?--[a-z][a-z-]*' | sed 's/.*,//; s/^ *//'
}

# The choices of one option: "--format TEXT:{table,csv}" gives table and csv.
_zanbok_choices()
{
    local option=$1
    shift
    "$@" --help 2>/dev/null | sed -n "s/^ *$option [A-Z]*:{\([^}]*\)}.*/\1/p" | tr , '\n'
}

_zanbok()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local zanbok=${COMP_WORDS[0]} command= i word
    COMPREPLY=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == --module ]]; then
            ((i++))
        elif [[ $word != -* ]]; then
            command=$word
            break
        fi
    done
    local -a asked=("$zanbok")
    [[ -n $command ]] && asked+=("$command")

    if [[ $prev == --* ]]; then
        local choices
        choices=$(_zanbok_choices "$prev" "${asked[@]}")
        if [[ -n $choices ]]; then
            mapfile -t COMPREPLY < <(compgen -W "$choices" -- "$cur")
            return
        fi
        # An option that takes a value (a file: --module, --out, --sheet).
        if "${asked[@]}" --help 2>/dev/null | grep -qE "^ +(-[a-zA-Z],)?$prev [A-Z]+(:|  |$)"; then
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
        fi
    fi
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_zanbok_options "${asked[@]}")" -- "$cur")
    elif [[ -z $command ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_zanbok_commands "$zanbok")" -- "$cur")
    else
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
}

complete -o filenames -F _zanbok zanbok
