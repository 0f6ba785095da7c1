#!/bin/sh
# Installs the build into a fresh prefix, moves the prefix elsewhere (what is
# installed must not depend on where), and uses it from there: the kit
# from an outside project through its CMake package and through pkg-config,
# mivo-mcp's version from its bundle, and mivo-app on a new library.
#   install_test.sh BUILD-DIR WORK-DIR VERSION CXX [FLAGS]
# FLAGS go to both compiling and linking the consumers: the sanitizers, or
# the standard library the kit was built with.
set -eu
build=$1 work=$2 version=$3 cxx=$4 flags=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
fail() {
  echo "install_test: $*" >&2
  exit 1
}
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null

# The service is the one file that names the prefix, and has to.
service=$work/prefix/lib/systemd/user/mivo-app.service
grep -qx "ExecStart=$work/prefix/bin/mivo-app serve" "$service" ||
  fail "$service does not start $work/prefix/bin/mivo-app"

mv "$work/prefix" "$work/moved"
prefix=$work/moved
[ -L "$prefix/bin/mivo-mcp" ] || fail "bin/mivo-mcp is not a symbolic link"

initialize='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"install-test","version":"1"}}}'
reply=$(printf '%s\n' "$initialize" | "$prefix/bin/mivo-mcp")
case $reply in
  *'"serverInfo":{"name":"mivo","title":"Mivo","version":"'"$version"'"}}}') ;;
  *) fail "mivo-mcp does not report version $version: $reply" ;;
esac

# connect names the installed link beside mivo-app, wherever the prefix went.
registration=$(MIVO_MCP_SOCKET= "$prefix/bin/mivo-app" connect --style toml)
[ "$registration" = "[mcp_servers.mivo]
command = \"$prefix/bin/mivo-mcp\"
args = []" ] || fail "mivo-app connect printed: $registration"

# A library named with --library is made by import (and serve), not settings.
"$prefix/bin/mivo-app" settings --library "$work/library.sqlite" >/dev/null 2>&1 &&
  fail "mivo-app settings made a library"
printf '# A note\n' >"$work/note.md"
"$prefix/bin/mivo-app" import --library "$work/library.sqlite" "$work/note.md" >/dev/null 2>&1 ||
  fail "mivo-app import failed on a new library"
"$prefix/bin/mivo-app" settings --library "$work/library.sqlite" >/dev/null ||
  fail "mivo-app settings failed on the library import made"

# The completion offers every command mivo-app --help lists, and every
# option each command's usage shows.
completion=$prefix/share/bash-completion/completions/mivo-app
bash -n "$completion" || fail "$completion is not bash"
# What the completion offers for "mivo-app WORD...", the last word being
# completed; one candidate a line.
offers() {
  # shellcheck disable=SC2016
  bash -c '. "$0"; COMP_WORDS=(mivo-app "$@"); COMP_CWORD=$#; _mivo_app
    printf "%s\n" "${COMPREPLY[@]}"' "$completion" "$@"
}
commands=$(offers "")
"$prefix/bin/mivo-app" --help | sed -n 's/^  \([a-z][a-z-]*\)  .*/\1/p' | while read -r name; do
  echo "$commands" | grep -qx "$name" || fail "$completion lacks $name"
  options=$(offers "$name" --)
  for option in $("$prefix/bin/mivo-app" "$name" --help | sed '/^[A-Z]/q' | grep -o -- '--[a-z-]*'); do
    echo "$options" | grep -qx -- "$option" || fail "$completion lacks $name $option"
  done
done

expected='{"a":"é/","b":[1,2.5]}
7 tools'
cmake -S "$here/consumer" -B "$work/consumer" -G Ninja -Wno-dev -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/consumer" >/dev/null
[ "$("$work/consumer/consumer")" = "$expected" ] || fail "the CMake consumer printed something else"

# shellcheck disable=SC2046,SC2086
"$cxx" -std=c++20 $flags -o "$work/consumer-pc" "$here/consumer/main.cc" \
  $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs mivoagentkit)
[ "$("$work/consumer-pc")" = "$expected" ] || fail "the pkg-config consumer printed something else"

# Back where the service expects it, for the units' test.
mv "$prefix" "$work/prefix"
