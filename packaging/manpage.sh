#!/bin/sh
# zanbok(1), made at build time from the command's own help texts by help2man:
# the top-level help, each command's help as a subsection of COMMANDS (the
# commands are those the top-level help lists), and where an install keeps
# the module and the Calc extension. The page follows the help as it changes.
#
#   manpage.sh ZANBOK-COMMAND LIBDIR-FROM-BINDIR OUT.1
set -eu
zanbok=$1 libdir=$2 out=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The commands, from the "Subcommands:" list: two spaces, then the name.
"$zanbok" --help > "$work/help"
commands=$(awk '/^Subcommands:/ { on = 1; next } on && /^$/ { on = 0 }
                on && /^  [a-z]/ { print $1 }' "$work/help")
[ -n "$commands" ] || { echo "manpage.sh: no commands in '$zanbok --help'" >&2; exit 1; }

# One line for NAME: the help's first line without the command's name.
name=$(sed -n '1{s/^zanbok: *//;s/\.$//;p;}' "$work/help")

# The lines of an indented block of a help (Limits:, Examples:) stay lines:
# help2man makes each block an .IP paragraph, which troff would fill into one.
keep_lines()
{
    awk '/^\.IP$/ { print; print ".nf"; open = 1; next }
         open && /^\./ { print ".fi"; open = 0 }
         { print }
         END { if (open) print ".fi" }'
}

# Each function's page as zanbok list --long shows it, in a FUNCTIONS section:
# the call as a subsection heading, the description a paragraph, each
# argument a tagged paragraph, Returns, Example and Prototype paragraphs. A
# help line's indentation says which: none starts a part, two spaces go on
# with the description or start an argument under Arguments:, more go on. A
# line of one word ending in a comma is a list broken to fit 80 columns: the
# next line goes on with no space (\c).
functions()
{
    echo '[FUNCTIONS]'
    echo '.ad l'
    echo '.nh'
    "$zanbok" list --long | sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/" -e 's/-/\\-/g' |
      awk 'function text(line) { flush(); held = line }
           function macro(line) { flush(); print line }
           function flush() { if (held != "") print held; held = "" }
           /^Arguments:$/ { macro(".PP"); macro(".B Arguments:"); args = 1; next }
           /^(Returns|Example|Prototype): / { macro(".PP"); text($0); args = 0; next }
           /^[^ ]/ { macro(".SS \"" $0 "\""); args = 0; first = 1; next }
           args && /^  [^ ]/ { sub(/^  /, ""); name = $0; sub(/:.*/, "", name)
                               sub(/^[^:]*: /, ""); macro(".TP"); macro("\\fI" name ":\\fR")
                               text($0); next }
           first && /^  [^ ]/ { macro(".PP"); first = 0 }
           { sub(/^ +/, "")
             if ($0 == "") next
             if (held !~ / / && held ~ /,$/) held = held "\\c"
             text($0) }
           END { flush() }'
    echo '.hy'
    echo '.ad b'
}

# A command's page as a subsection: its usage line is the heading, its own
# section headings become bold paragraph heads.
{
  echo '[COMMANDS]'
  for command in $commands; do
    usage=$("$zanbok" "$command" --help | sed -n 's/^Usage: //p')
    echo ".SS \"$usage\""
    help2man -N --no-discard-stderr --help-option="$command --help" --version-option=--version \
        "$zanbok" |
      sed -n -e '/^\.SH DESCRIPTION$/,$p' |
      sed -e 's/^\.SH DESCRIPTION$/.PP/' \
          -e 's/^\.SH OPTIONS$/.PP\n.B Options:/' \
          -e 's/^\.SH \(.*\)$/.PP\n.B \1/' \
          -e 's/^\.SS \(.*\)$/.PP\n.B \1/' |
      keep_lines
  done
  functions
  cat <<FILES
[FILES]
.TP
.I $libdir/ZANBOK.so
the module that zanbok loads when no \\fB\\-\\-module\\fR is given (a path from
the folder that holds zanbok, as /usr/bin to /usr/lib/zanbok), beside the
stand-in libraries libKERNEL.so, libQPW.so and libzanbok_loader.so
.TP
.I ../share/zanbok/zanbok.oxt
the LibreOffice Calc extension, to add for one user with \\fBunopkg add\\fR
.TP
.I /usr/lib/libreoffice/share/extensions/zanbok/
the same extension unpacked where LibreOffice reads the extensions of every
user (the Debian package installs it there)
FILES
} > "$work/include.h2m"

help2man -N --no-discard-stderr -n "$name" --include "$work/include.h2m" "$zanbok" > "$out"
