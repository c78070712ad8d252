# Bash completion for zanbok. It reads the command's own help at each
# completion, so the commands and options it offers are always those of the
# zanbok being completed: the commands from `zanbok --help`, a command's
# options from `zanbok COMMAND --help`, the choices of an option such as
# --format from its {a,b} list there, the separators for --separator, the
# module's function names after `help` (from `zanbok list`); files where a
# help says TEXT (--module, --out, --sheet) and for a command's arguments,
# nothing for another value (a width, a size).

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

# The function names of the module, from `zanbok [--module M] list`: the
# second field of each numbered line.
_zanbok_functions()
{
    "$@" list 2>/dev/null | awk '$1 ~ /^[0-9]+$/ { print $2 }'
}

# The files and folders whose names start with the word typed, one element
# each, so that a name holding a newline stays one name (compgen's lines
# would split it). The word is taken as typed, less its backslashes and an
# opening quote, with ~/ as the home folder; it is never evaluated.
_zanbok_files()
{
    local word=$1 name
    word=${word//\\/}
    [[ $word == [\"\']* ]] && word=${word:1}
    [[ $word == '~/'* ]] && word=$HOME/${word:2}
    local had_nullglob=
    shopt -q nullglob && had_nullglob=1
    shopt -s nullglob
    COMPREPLY=()
    for name in "$word"*; do
        COMPREPLY+=("$name")
    done
    [[ -n $had_nullglob ]] || shopt -u nullglob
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
    local -a asked=("$zanbok") module=("$zanbok")
    for ((i = 1; i < COMP_CWORD - 1; i++)); do
        [[ ${COMP_WORDS[i]} == --module ]] && module+=(--module "${COMP_WORDS[i + 1]}")
    done
    [[ -n $command ]] && asked+=("$command")

    if [[ $prev == --* ]]; then
        local choices
        choices=$(_zanbok_choices "$prev" "${asked[@]}")
        if [[ -n $choices ]]; then
            mapfile -t COMPREPLY < <(compgen -W "$choices" -- "$cur")
            return
        fi
        # An option that takes a value: a file where its help says TEXT
        # (--module, --out, --sheet), a separator for SEP, nothing to offer
        # for another (--width UINT, --max-memory SIZE).
        local value
        value=$("${asked[@]}" --help 2>/dev/null |
                sed -nE "s/^ +(-[a-zA-Z],)?$prev ([A-Z]+)(:|  |$).*/\\2/p" | head -n 1)
        case $value in
            TEXT) _zanbok_files "$cur"; return ;;
            SEP) mapfile -t COMPREPLY < <(compgen -W ', ; tab' -- "$cur"); return ;;
            ?*) return ;;
        esac
    fi
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_zanbok_options "${asked[@]}")" -- "$cur")
    elif [[ -z $command ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_zanbok_commands "$zanbok")" -- "$cur")
    elif [[ $command == help ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_zanbok_functions "${module[@]}")" -- "${cur^^}")
    else
        _zanbok_files "$cur"
    fi
}

complete -o filenames -F _zanbok zanbok
