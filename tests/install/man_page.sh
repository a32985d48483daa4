#!/usr/bin/env bash
# Installs a build tree under a temporary prefix and renders the installed
# manual page; prints the lines that name each command and the exit statuses.
# Usage: man_page.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
page="$work/prefix/share/man/man1/toposweep.1"
text=$(groff -man -Tutf8 -P -cbou "$page" 2>&1)
grep -E '^\s*(Command (analyze|gray|batch)|Exit status:|[0-3] +[a-z]|FILES|EXAMPLES)' <<<"$text" | sed 's/^ *//'
