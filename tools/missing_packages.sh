#!/bin/sh
# Prints, one a line, the Debian packages named on the command line that dpkg
# has not unpacked. A package counts as there once dpkg has unpacked it: its
# files are in place whether it is installed, waiting for its triggers or
# configured only in part (half-configured, after a failed configure); it is
# missing when dpkg knows nothing of it or holds no more than its
# configuration files or a half-installed unpacking.
#
#   missing_packages.sh PACKAGE...
for package in "$@"; do
    there=
    for state in $(dpkg-query -W -f='${db:Status-Status}\n' "$package" 2>/dev/null); do
        case $state in
            installed | unpacked | half-configured | triggers-awaited | triggers-pending) there=1 ;;
        esac
    done
    [ -n "$there" ] || echo "$package"
done
