#!/bin/sh
# Checks the installed systemd user units with systemd-analyze, as the user
# manager reads them. Any remark fails: systemd only warns about a misspelt key.
#   verify_units.sh UNIT-FOLDER WORK-DIR
set -eu
units=$1 work=$2
if ! command -v systemd-analyze >/dev/null; then
  echo "verify_units: systemd-analyze is not installed (Debian package systemd); skipped"
  exit 77
fi
# --user wants a runtime folder even to read unit files.
mkdir -p "$work/runtime"
chmod 700 "$work/runtime"
if ! remarks=$(XDG_RUNTIME_DIR="$work/runtime" systemd-analyze --user --man=no verify \
  "$units/mivo-app.socket" "$units/mivo-app.service" 2>&1) || [ -n "$remarks" ]; then
  printf 'verify_units: systemd-analyze says:\n%s\n' "$remarks" >&2
  exit 1
fi
