#!/bin/sh
# Runs the interoperability tests: the official MCP client against mivo-mcp.
#   tests/interop/run-tests.sh PATH-TO-MIVO-MCP [PATH-TO-MIVO-APP]
# Without mivo-app the tests against the stand-in app are skipped.
# Installs the client from package-lock.json first, when node_modules is
# missing or older than the lockfile. Exits 77 (skipped) without Node.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] || { echo "usage: $0 PATH-TO-MIVO-MCP [PATH-TO-MIVO-APP]" >&2; exit 2; }

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "interop: skipped, node and npm are needed to run the MCP client" >&2
  exit 77
fi
major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$major" -lt 20 ]; then
  echo "interop: skipped, needs Node 20 or later, found $(node --version)" >&2
  exit 77
fi

MIVO_MCP=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
export MIVO_MCP
if [ $# -ge 2 ]; then
  MIVO_APP=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
  export MIVO_APP
fi

install() {
  stamp="$here/node_modules/.package-lock.json"
  if [ ! -f "$stamp" ] || [ -n "$(find "$here/package-lock.json" -newer "$stamp")" ]; then
    (cd "$here" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  fi
}
# Several build folders may run this at once; they share one node_modules.
if command -v flock >/dev/null 2>&1; then
  exec 9>"${TMPDIR:-/tmp}/mivo-interop-npm.lock"
  flock 9
  install
  flock -u 9
else
  install
fi

cd "$here"
exec node --test ./*.test.js
