#!/bin/sh
# Runs a Windows program under Wine in the given prefix, whatever environment
# the caller gives it (the tests give some an empty one). The mingw-w64
# toolchain file names it, with its first three arguments, as the emulator.
#   wine-launcher.sh WINE WINESERVER PREFIX PROGRAM [ARGUMENT...]
#   wine-launcher.sh WINE WINESERVER PREFIX --wait-for-server
# The second waits until the prefix's server has ended, so that no Wine
# process outlives a test run.
wine=$1 wineserver=$2 WINEPREFIX=$3
shift 3
WINEDEBUG=-all
# No Mono or Gecko install prompts, and no display driver, whose messages
# (Wine 10's Wayland driver complains of XDG_RUNTIME_DIR) would land in the
# program's stderr: a console program needs none of them.
WINEDLLOVERRIDES='mscoree,mshtml,winewayland.drv,winex11.drv='
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
if [ ! -x "$wine" ] || [ ! -x "$wineserver" ]; then
  echo "wine-launcher: Wine not found ('$wine', '$wineserver'): script/bootstrap windows-x86_64" >&2
  exit 127
fi
if [ "${1-}" = --wait-for-server ]; then
  exec "$wineserver" --wait
fi
exec "$wine" "$@"
