#!/usr/bin/env bash
# The test bench: a private Wine prefix inside the build folder and a virtual X display
# of its own, so that no test depends on the developer's display, home or prefix.
#
#   wine-bench.sh BENCH_DIR start      make the prefix once and bring it back to its
#                                      known state, start Xvfb on a free display (or use
#                                      BENCH_DISPLAY when set) and keep a Wine server running
#   wine-bench.sh BENCH_DIR stop       end the Wine server and the display it started
#   wine-bench.sh BENCH_DIR run CMD... run a Windows program under 64-bit Wine on the
#                                      bench, its output shown as it comes; whatever it
#                                      started is ended with it
#
# BENCH_SCREEN sets the virtual display's size and depth (default 1280x1024x24).
#
# When VMR9_COMPLETION_DLL names the built vmr9_completion.dll, `start` registers it as
# the prefix's VMR-9 (it completes what Wine's lacks, see tools/vmr9_completion);
# without it `start` leaves or puts back Wine's own.
set -euo pipefail

bench=$(realpath -m "$1")
action=$2
shift 2

WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64
export WINEPREFIX=$bench/prefix
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset WINEARCH

aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'

# The registry as the bench made it, kept beside the prefix: every start puts it back,
# so a setting that a test changed and could not undo (it failed, crashed or was killed)
# never reaches the next run.
pristine=$bench/prefix-registry

make_prefix() {
  [ -f "$WINEPREFIX/.bench-ready-3" ] && [ -f "$pristine/system.reg" ] && return 0
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  # No display is needed to make the prefix.
  DISPLAY= "$WINE" wineboot -i >/dev/null 2>&1
  # A fault that reaches the system's treatment gets no debugger and no crash dialog:
  # the unhandled-exception filter then answers at once. A test that wants the
  # debugger's verdict sets it for itself.
  "$WINE" reg add "$aedebug" /v Debugger /d 'Z:\nonexistent\no-debugger.exe' /f >/dev/null 2>&1
  "$WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  # There is no window manager on the virtual display: unmanaged windows keep Wine from
  # waiting for one at every window that is hidden or destroyed.
  "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  "$WINESERVER" -w
  rm -rf "$pristine"
  mkdir -p "$pristine"
  cp "$WINEPREFIX"/*.reg "$pristine/"
  touch "$WINEPREFIX/.bench-ready-3"
}

# Brings a made prefix back to its known state while no Wine server runs on it: the
# registry as made, and no clip copy left in the Windows folder by a saver that was
# killed.
reset_prefix() {
  cp "$pristine"/*.reg "$WINEPREFIX/"
  rm -f "$WINEPREFIX/drive_c/windows/vidtmp.avi"
}

vmr9_server='HKEY_LOCAL_MACHINE\Software\Classes\CLSID\{51B4ABF3-748F-4E3B-A276-C828330E926A}\InprocServer32'
bench_key='HKEY_LOCAL_MACHINE\Software\Vesperine\Bench'

# Points the VMR-9's class at the completion layer, or back at Wine's quartz.dll. The
# value Wine's own registration wrote is read once per prefix and kept beside it, and in
# the registry under $bench_key for the tests that switch the layer off and on. Wine's
# own ThreadingModel there is "Both" as well.
register_vmr9() {
  local wine_value=$WINEPREFIX/.vmr9-wine-server
  if [ ! -s "$wine_value" ]; then
    [ -n "${VMR9_COMPLETION_DLL:-}" ] || return 0   # never changed in this prefix
    local found
    found=$("$WINE" reg query "$vmr9_server" /ve 2>/dev/null | sed -n 's/.*REG_SZ *//p' | tr -d '\r')
    case $found in
    '' | *vmr9_completion*) found='C:\windows\system32\quartz.dll' ;;
    esac
    printf '%s\n' "$found" >"$wine_value"
  fi
  local server
  server=$(cat "$wine_value")
  if [ -n "${VMR9_COMPLETION_DLL:-}" ]; then
    server="Z:$(realpath -m "$VMR9_COMPLETION_DLL" | tr / '\\')"
  fi
  local reg
  reg=$(mktemp --suffix=.reg)
  {
    printf 'REGEDIT4\n\n[%s]\n@="%s"\n"ThreadingModel"="Both"\n\n' "$vmr9_server" "${server//\\/\\\\}"
    printf '[%s]\n"VMR9 Wine server"="%s"\n' "$bench_key" "$(sed 's/\\/\\\\/g' "$wine_value")"
  } >"$reg"
  "$WINE" regedit /S "Z:$(tr / '\\' <<<"$reg")" >/dev/null 2>&1
  rm -f "$reg"
}

# Starts Xvfb and lets it choose a free display itself (-displayfd): it writes the
# number it took once it is listening, so two benches started at the same moment, or a
# bench started beside some other X server, never share a screen. The number is
# recorded only once that server has said it is up and is still alive.
start_display() {
  local fd_file=$bench/xvfb.displayfd
  : >"$fd_file"   # there before Xvfb writes to it
  setsid Xvfb -displayfd 3 -screen 0 "${BENCH_SCREEN:-1280x1024x24}" -nolisten tcp \
    >"$bench/xvfb.log" 2>&1 3>"$fd_file" </dev/null &
  local pid=$!
  local n
  for _ in $(seq 100); do
    n=$(tr -dc 0-9 <"$fd_file" 2>/dev/null || true)
    if [ -n "$n" ] && [ "$(tail -c1 "$fd_file" | wc -l)" = 1 ]; then   # the whole line is there
      if kill -0 "$pid" 2>/dev/null; then
        echo "$pid :$n" >"$bench/xvfb.pid"
        echo ":$n" >"$bench/display"
        echo "${BENCH_SCREEN:-1280x1024x24}" >"$bench/screen"
        rm -f "$fd_file"
        return 0
      fi
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  echo "Xvfb did not start (see $bench/xvfb.log)" >&2
  return 1
}

# Ends the Xvfb this bench started, and only that one: the recorded process must still
# be an Xvfb (a process number can be reused). The display recorded beside it is for
# the tools that read it.
stop_display() {
  [ -f "$bench/xvfb.pid" ] || return 0
  local pid display
  read -r pid display <"$bench/xvfb.pid" || true
  if [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ]; then
    local command
    command=$(tr '\0' ' ' <"/proc/$pid/cmdline")
    case $command in
    Xvfb*) kill "$pid" 2>/dev/null || true ;;
    esac
  fi
  rm -f "$bench/xvfb.pid"
}

case $action in
start)
  mkdir -p "$bench"
  "$0" "$bench" stop
  make_prefix
  reset_prefix
  if [ -n "${BENCH_DISPLAY:-}" ]; then
    echo "$BENCH_DISPLAY" >"$bench/display"
  else
    start_display
  fi
  # Keep the server alive between test processes so each start is quick. It returns
  # once the server is ready and stays in the background.
  setsid "$WINESERVER" -p >/dev/null 2>&1 </dev/null
  DISPLAY=$(cat "$bench/display") register_vmr9
  echo "bench ready on display $(cat "$bench/display"), prefix $WINEPREFIX"
  ;;
stop)
  # This prefix's own server, which this bench started (or a crashed run of it left).
  "$WINESERVER" -k >/dev/null 2>&1 || true
  "$WINESERVER" -w >/dev/null 2>&1 || true
  stop_display
  rm -f "$bench/display" "$bench/screen"
  ;;
run)
  if [ ! -f "$bench/display" ]; then
    echo "the bench is not started: run '$0 $bench start' first" >&2
    exit 1
  fi
  DISPLAY=$(cat "$bench/display")
  export DISPLAY
  # The screen size this bench's own display was started with, for tests that check it.
  if [ -f "$bench/screen" ]; then
    VESPERINE_BENCH_SCREEN=$(cat "$bench/screen")
    export VESPERINE_BENCH_SCREEN
  fi
  # The program runs in a process group of its own, and so does every Windows process
  # it starts (Wine keeps the group): when it ends, or this script is stopped, the whole
  # group goes, so no saver that a test failed to end outlives it. Wine's own service
  # processes were started by the bench in groups of their own and are left running.
  # Its output goes to a file that is shown as it grows: helper processes that Wine may
  # start must not hold the caller's output open, or the caller would wait for them.
  log=$(mktemp)
  set -m
  "$WINE" "$@" >"$log" 2>&1 </dev/null &
  group=$!
  set +m
  end_group() { kill -KILL -- "-$group" 2>/dev/null || true; }
  trap 'end_group; exit 143' TERM INT HUP
  tail -n +1 -f --pid="$group" "$log" &
  shower=$!
  # A stop that cannot be trapped (a test runner's time-out kills with SIGKILL) is seen
  # by a watcher outside this script's process tree, which ends the group and the
  # output's display after it.
  script=$$
  (setsid bash -c "while kill -0 $script 2>/dev/null; do sleep 1; done; kill -KILL -- -$group $shower 2>/dev/null; rm -f $log" \
    >/dev/null 2>&1 </dev/null &)
  status=0
  wait "$group" || status=$?
  wait "$shower" || true
  end_group
  rm -f "$log"
  exit "$status"
  ;;
*)
  echo "usage: $0 BENCH_DIR start|stop|run CMD..." >&2
  exit 2
  ;;
esac
