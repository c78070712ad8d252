#!/bin/sh
# Installs the package as docs/python.md says, offline, into a fresh venv that
# sees the system's packages, and runs its tests with that venv's Python.
#   install_and_test.sh PYTHON VENV LIBRARY_DIR
set -eu
python=$1 venv=$2 libraries=$3
here=$(cd "$(dirname "$0")/.." && pwd)
rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
cd "$here"
PIP_NO_INDEX=1 ZANBOK_LIBRARY_DIR=$libraries \
  "$venv/bin/python3" -m pip install -q --no-build-isolation --disable-pip-version-check .
# From the venv, so that the package's source folder is not on the path.
cd "$venv"
exec "$venv/bin/python3" -m pytest -q -p no:cacheprovider "$here/tests"
