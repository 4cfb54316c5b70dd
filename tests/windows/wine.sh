#!/usr/bin/env bash
# Runs the Windows test programs under wine: headless, in a wine prefix of their own inside
# the build folder, with the home and XDG folders redirected there too.
#   wine.sh start DIR FILE...         make the prefix if needed, copy FILEs to C:\fendrilo,
#                                     and keep a wineserver running (each start is then fast)
#   wine.sh run DIR PROGRAM [ARG...]  run C:\fendrilo\PROGRAM
#   wine.sh stop DIR                  end the wineserver and whatever still runs in the prefix
set -euo pipefail

cmd=$1
dir=$2
shift 2
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver64 || command -v wineserver || echo /usr/lib/wine/wineserver64)

export WINEPREFIX=$dir/prefix WINEARCH=win64 WINEDEBUG=-all
# No menu entries on the host, and no offer to download Mono or Gecko.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml="
export HOME=$dir/home XDG_CONFIG_HOME=$dir/xdg/config XDG_DATA_HOME=$dir/xdg/data
export XDG_CACHE_HOME=$dir/xdg/cache XDG_RUNTIME_DIR=$dir/xdg/runtime
unset DISPLAY WAYLAND_DISPLAY

make_prefix() {
  rm -rf "$WINEPREFIX" "$dir/home" "$dir/xdg"
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  {
    "$wine" wineboot --init
    "$wineserver" -w
    # A fresh prefix says Windows 7; the manifest's supportedOS then counts as on Windows 10.
    "$wine" winecfg -v win10
    # Windows without a display: the folder dialog can open, unseen.
    "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
    # The default browser opens nothing on the host.
    "$wine" reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d '' /f
    "$wineserver" -w
  } < /dev/null > "$dir/prefix.log" 2>&1
  touch "$dir/prefix.ready"
}

case $cmd in
  start)
    [ -f "$dir/prefix.ready" ] || make_prefix
    # Without the Z: drive the host's root is out of reach. M: is a folder of drive C: under a
    # drive letter of its own, which reports itself as a fixed drive: "ALL" means C: and M:,
    # and the folder is reached under two names.
    rm -f "$WINEPREFIX/dosdevices/z:"
    mkdir -p "$WINEPREFIX/drive_c/mapped"
    ln -sfn ../drive_c/mapped "$WINEPREFIX/dosdevices/m:"
    mkdir -p "$WINEPREFIX/drive_c/fendrilo"
    cp -f "$@" "$WINEPREFIX/drive_c/fendrilo/"
    # The server and wine's own background programs outlive this command: they must not
    # hold its output open.
    "$wineserver" -p < /dev/null > /dev/null 2>&1 || true  # fails when one runs already
    ;;
  run)
    program=$1
    shift
    cd "$WINEPREFIX/drive_c/fendrilo"
    # Through a file: wine's background programs, started by the first program of a session,
    # keep whatever output they inherit open for as long as they live.
    log=$(mktemp "$dir/run.XXXXXX")
    status=0
    "$wine" "C:\\fendrilo\\$program" "$@" < /dev/null > "$log" 2>&1 || status=$?
    cat "$log"
    rm -f "$log"
    exit $status
    ;;
  stop)
    "$wineserver" -k 2> /dev/null || true
    "$wineserver" -w 2> /dev/null || true
    ;;
  *)
    echo "wine.sh: unknown command $cmd" >&2
    exit 2
    ;;
esac
