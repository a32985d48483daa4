#!/usr/bin/env bash
# Makes (init) or removes (remove) the Wine prefix that the Windows tests run in.
# usage: wine_prefix.sh init|remove PREFIX
set -euo pipefail
export WINEPREFIX="$2" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY  # headless: the prefix needs no window
case "$1" in
  init)
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineboot --init </dev/null
    wineserver --wait  # the prefix is complete once its server has gone
    ;;
  remove)
    wineserver --kill 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    ;;
  *)
    echo "usage: $0 init|remove PREFIX" >&2
    exit 2
    ;;
esac
