#!/usr/bin/env bash
# Measures the saver against the bare player (bench/bare_player.cpp: the same clip and
# graph calls, a plain window, nothing else) under Wine on a bench of its own
# (build/x86_64/benchmark-bench, the VMR-9 completion layer registered), and prints a
# table of medians, the saver/bare ratios and whether each target is met. Benchmarks
# are not tests: the exit code is 0 whether targets are met or missed (it is not 0 only
# when a measurement could not be made).
#
#   RUNS=7 STARTUP_RUNS=9 PLAY_SECONDS=30 tools/benchmark.sh
#
# The two players take turns, in the order saver, bare, bare, saver, ... so that a
# slow spell of the machine falls on both alike; one start of each comes first and is
# not counted (it warms the prefix and the file cache).
#  - start-up: bench/first_frame.exe starts the player and polls the screen every 5 ms
#    until the clip's first frame is in the video area; milliseconds from just before
#    CreateProcess.
#  - CPU: user+system seconds of the player's Linux process (each Windows process is
#    one under Wine) over PLAY_SECONDS of play, starting 5 s after the start; the X
#    server's CPU over the same time is shown beside it, without a target, because it
#    does the drawing.
#  - memory: the process's peak resident set (VmHWM) at the end of that time: the whole
#    Wine process, with Wine's own DLLs, DirectShow, and the Mesa renderer.
#  - extraction: bench/extraction_bench.exe, the saver's ExtractClip against CopyFileA of
#    resources/clip.avi into the same folder, 20 runs each, alternated, median of each.
#  - start-up phases: PHASE_RUNS (default STARTUP_RUNS) more turns of start-ups, of
#    bench/vesperine_phases.scr (the saver linked with marks around its own operations,
#    bench/saver_phases.cpp) and of the bare player, which marks the same moments when
#    VESPERINE_PHASE_LOG names a file. The start-up timer adds the start and the first
#    frame; all marks read one clock. The start-up row above measures the saver itself.
#  - the player's own file: what its image's mappings hold resident at the end of play
#    (/proc/PID/smaps); for the saver that is the clip that the extraction has read.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

runs=${RUNS:-9}
startup_runs=${STARTUP_RUNS:-9}
play_seconds=${PLAY_SECONDS:-30}
phase_runs=${PHASE_RUNS:-$startup_runs}
settle_seconds=5

tools/build.sh >/dev/null
build=$root/build/x86_64
bench=$build/benchmark-bench
wine_bench() { "$root/tests/bench/wine-bench.sh" "$bench" "$@"; }
windows_path() { printf 'Z:%s' "$(realpath "$1" | tr / '\\')"; }

# The completion layer's blending of the caption stands in for the platform's mixer, and
# on Mesa's software renderer it costs about 70 MiB and some CPU that are not the
# saver's; the bare player shows no caption. The layer still takes, checks and logs the
# saver's mixer calls, but leaves the bitmap out of the picture.
export VESPERINE_LAYER_MIXING=off
VMR9_COMPLETION_DLL=$build/tools/vmr9_completion/vmr9_completion.dll wine_bench start >/dev/null
trap 'wine_bench stop' EXIT
display=$(cat "$bench/display")
prefix=$(realpath "$bench/prefix")
clip=$(windows_path resources/clip.avi)
clip_bytes=$(stat -c %s resources/clip.avi)
saver=("$build/vesperine.scr" /s)
bare=("$build/bench/bare_player.exe" "$clip")
marked_saver=("$build/bench/vesperine_phases.scr" /s)
hz=$(getconf CLK_TCK)
echo "benchmark bench on display $display; saver and bare player take turns" >&2

# The Linux process of the Windows program NAME started on this bench (its prefix).
find_process() {
  local name=$1 pid
  for pid in $(pgrep -f -- "$name" || true); do
    case $(readlink "/proc/$pid/exe" 2>/dev/null) in */wine64*) ;; *) continue ;; esac
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$prefix" || continue
    echo "$pid"
    return 0
  done
  return 1
}

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# Kilobytes resident in the mappings of the process's own program file.
own_file_kb() {
  local file
  file=$(realpath "$2")
  awk -v file="$file" '/^[0-9a-f]+-[0-9a-f]+ / { mine = ($6 == file) } mine && /^Rss:/ { kb += $2 }
    END { print kb + 0 }' "/proc/$1/smaps"
}

# Start-up of one player in milliseconds, from bench/first_frame.exe's last line.
startup_ms() {
  local output
  output=$(wine_bench run "$build/bench/first_frame.exe" "$clip" "$(windows_path "$1")" "${@:2}" 2>&1) || {
    echo "first_frame failed for $1: $(grep -v '^ALSA' <<<"$output")" >&2
    return 1
  }
  tail -n 1 <<<"$output" | tr -d '\r'
}

# The phases of one start of a marked player, in milliseconds: "TO-ENTRY TO-WINDOW
# EXTRACTION GRAPH CAPTION TO-FRAME TOTAL" (a phase the player does not have is 0; the
# first of each mark counts, as the saver marks every caption).
phase_figures() {
  local log=$work/phases.log
  : >"$log"
  VESPERINE_PHASE_LOG=$(windows_path "$log") startup_ms "$@" >/dev/null || return 1
  awk '!($2 in t) { t[$2] = $1 }
    END {
      for (i = split("start entry window graph run shown", need, " "); i > 0; i--)
        if (!(need[i] in t)) { print "mark " need[i] " missing" > "/dev/stderr"; exit 1 }
      caption = ("caption" in t) ? t["caption"] : t["run"]
      printf "%.1f %.1f %.1f %.1f %.1f %.1f %.1f\n", t["entry"] - t["start"], t["window"] - t["entry"],
        t["graph"] - t["window"], t["run"] - t["graph"], caption - t["run"], t["shown"] - caption,
        t["shown"] - t["start"]
    }' "$log"
}

# One play of a player: "CPU-SECONDS PEAK-KB XSERVER-CPU-SECONDS OWN-FILE-KB".
play_figures() {
  local name=$1 pid waited=0
  shift
  wine_bench run "$@" >/dev/null 2>&1 &
  local runner=$!
  until pid=$(find_process "$name"); do
    sleep 0.1
    waited=$((waited + 1))
    [ $waited -lt 200 ] || { echo "$name did not start" >&2; return 1; }
  done
  sleep "$settle_seconds"
  local xvfb
  read -r xvfb _ <"$bench/xvfb.pid"
  local before x_before after x_after peak
  before=$(cpu_ticks "$pid")
  x_before=$(cpu_ticks "$xvfb")
  sleep "$play_seconds"
  after=$(cpu_ticks "$pid")
  x_after=$(cpu_ticks "$xvfb")
  peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
  local own
  own=$(own_file_kb "$pid" "$1")
  # A key press ends either player; a close request to the process is the fallback.
  DISPLAY=$display xdotool key space 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "the key press did not end $name; asking it to close" >&2
    wine_bench run taskkill /im "$name" >/dev/null 2>&1 || true
  fi
  wait "$runner" || true
  awk -v a="$before" -v b="$after" -v xa="$x_before" -v xb="$x_after" -v hz="$hz" -v kb="$peak" -v own="$own" \
    'BEGIN { printf "%.2f %d %.2f %d\n", (b - a) / hz, kb, (xb - xa) / hz, own }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# Runs "measure saver" and "measure bare" in turns: saver first on even turns.
saver_first() { [ $(($1 % 2)) -eq 0 ]; }

work=$(mktemp -d)
trap 'wine_bench stop; rm -rf "$work"' EXIT

echo "start-up: one uncounted start of each, then $startup_runs of each" >&2
startup_ms "${saver[@]}" >/dev/null
startup_ms "${bare[@]}" >/dev/null
for i in $(seq 0 $((startup_runs - 1))); do
  if saver_first "$i"; then order=(saver bare); else order=(bare saver); fi
  for who in "${order[@]}"; do
    if [ "$who" = saver ]; then ms=$(startup_ms "${saver[@]}"); else ms=$(startup_ms "${bare[@]}"); fi
    echo "$ms" >>"$work/startup-$who"
    echo "  start-up $who: $ms ms" >&2
  done
done

echo "start-up phases: $phase_runs of each marked player" >&2
phase_names=(to-entry to-window extraction graph caption to-frame total)
for i in $(seq 0 $((phase_runs - 1))); do
  if saver_first "$i"; then order=(saver bare); else order=(bare saver); fi
  for who in "${order[@]}"; do
    if [ "$who" = saver ]; then figures=$(phase_figures "${marked_saver[@]}"); else figures=$(phase_figures "${bare[@]}"); fi
    read -r -a values <<<"$figures"
    for k in "${!phase_names[@]}"; do echo "${values[$k]}" >>"$work/phase-${phase_names[$k]}-$who"; done
    echo "  phases $who: $figures" >&2
  done
done

echo "play: $runs of each, ${play_seconds} s measured after ${settle_seconds} s" >&2
for i in $(seq 0 $((runs - 1))); do
  if saver_first "$i"; then order=(saver bare); else order=(bare saver); fi
  for who in "${order[@]}"; do
    if [ "$who" = saver ]; then
      figures=$(play_figures vesperine.scr "${saver[@]}")
    else
      figures=$(play_figures bare_player.exe "${bare[@]}")
    fi
    read -r cpu kb xcpu own <<<"$figures"
    echo "$cpu" >>"$work/cpu-$who"
    echo "$kb" >>"$work/peak-$who"
    echo "$xcpu" >>"$work/xcpu-$who"
    echo "$own" >>"$work/own-$who"
    echo "$((kb - own))" >>"$work/rest-$who"
    echo "  play $who: ${cpu} s CPU, peak ${kb} kB (own file ${own} kB), X server ${xcpu} s" >&2
  done
done

echo "extraction: 20 runs of each" >&2
extraction=$(wine_bench run "$build/bench/extraction_bench.exe" "$clip" 20 2>&1 | tr -d '\r')
extract_ms=$(awk '$1 == "extraction" { print $2 }' <<<"$extraction")
copy_ms=$(awk '$1 == "copy" { print $2 }' <<<"$extraction")
[ -n "$extract_ms" ] && [ -n "$copy_ms" ] || { echo "extraction_bench failed: $extraction" >&2; exit 1; }

s_start=$(median <"$work/startup-saver"); b_start=$(median <"$work/startup-bare")
s_cpu=$(median <"$work/cpu-saver"); b_cpu=$(median <"$work/cpu-bare")
s_peak=$(median <"$work/peak-saver"); b_peak=$(median <"$work/peak-bare")
s_own=$(median <"$work/own-saver"); b_own=$(median <"$work/own-bare")
s_rest=$(median <"$work/rest-saver"); b_rest=$(median <"$work/rest-bare")
s_xcpu=$(median <"$work/xcpu-saver"); b_xcpu=$(median <"$work/xcpu-bare")
# Median of the saver/bare ratios (or differences) of each turn's pair: a slow spell of
# the machine that hits one turn hits both of its runs, so this is steadier than the
# ratio of the medians, and the targets judge it.
paired() { paste -d ' ' "$work/$1-saver" "$work/$1-bare" | awk '{ print $1 / $2 }' | median; }
paired_difference() { paste -d ' ' "$work/$1-saver" "$work/$1-bare" | awk '{ print $1 - $2 }' | median; }
p_start=$(paired startup); p_cpu=$(paired cpu); p_peak=$(paired peak)
d_peak=$(paired_difference peak); d_rest=$(paired_difference rest)

echo
awk -v ss="$s_start" -v bs="$b_start" -v sc="$s_cpu" -v bc="$b_cpu" -v sp="$s_peak" -v bp="$b_peak" \
    -v so="$s_own" -v bo="$b_own" -v sr="$s_rest" -v br="$b_rest" -v dp="$d_peak" -v dr="$d_rest" \
    -v sx="$s_xcpu" -v bx="$b_xcpu" -v se="$extract_ms" -v be="$copy_ms" -v clip="$clip_bytes" \
    -v ps="$p_start" -v pc="$p_cpu" -v pp="$p_peak" -v n="$runs" -v ns="$startup_runs" -v secs="$play_seconds" '
function verdict(ok) { if (!ok) missed++; return ok ? "PASS" : "MISS" }
function row(what, s, b, ratio, pair, target, result) {
  printf "| %-34s | %10s | %10s | %6s | %6s | %-22s | %-4s |\n", what, s, b, ratio, pair, target, result
}
BEGIN {
  mib = 1024; clipMib = clip / 1048576
  printf "medians; start-up %d runs each, play %d runs each, extraction 20 runs each\n\n", ns, n
  row("measure (median)", "saver", "bare", "ratio", "paired", "target (on paired)", "")
  print "|------------------------------------|------------|------------|--------|--------|------------------------|------|"
  row("start-up to first frame (ms)", sprintf("%.0f", ss), sprintf("%.0f", bs), sprintf("%.2f", ss / bs),
      sprintf("%.2f", ps), "<= 1.03 x bare", verdict(ps <= 1.03))
  row(sprintf("CPU over %d s of play (s)", secs), sprintf("%.2f", sc), sprintf("%.2f", bc), sprintf("%.2f", sc / bc),
      sprintf("%.2f", pc), "<= 1.05 x bare", verdict(pc <= 1.05))
  row(sprintf("X server CPU over %d s (s)", secs), sprintf("%.2f", sx), sprintf("%.2f", bx), sprintf("%.2f", sx / bx),
      "", "(no target)", "")
  row("peak resident memory (MiB)", sprintf("%.1f", sp / mib), sprintf("%.1f", bp / mib), sprintf("%.2f", sp / bp),
      sprintf("%+.1f", dp / mib), sprintf("<= bare + 2 + %.1f", clipMib), verdict(dp <= 2 * mib + clip / 1024))
  row("- its own program file (MiB)", sprintf("%.1f", so / mib), sprintf("%.1f", bo / mib), "", "",
      sprintf("(clip: %.1f)", clipMib), "")
  row("- everything else (MiB)", sprintf("%.1f", sr / mib), sprintf("%.1f", br / mib), sprintf("%.2f", sr / br),
      sprintf("%+.1f", dr / mib), "<= bare + 2 MiB", verdict(dr <= 2 * mib))
  row("extraction vs plain copy (ms)", sprintf("%.1f", se), sprintf("%.1f", be), sprintf("%.2f", se / be),
      "", "<= 2 x copy", verdict(se <= 2 * be))
  print ""
  print "ratio: of the medians; paired: median of the saver/bare ratios of each turn (for memory, of the"
  print "differences saver - bare, in MiB). The program file is what the mappings of the player'"'"'s own"
  print "file hold at the end of play: for the saver, the clip that its extraction read once."
  if (missed) printf "%d target(s) MISSED: see the MISS rows\n", missed
  else print "all targets met"
}'

# The phase table: medians of each phase, and the median of the saver - bare
# differences of each turn.
echo
echo "start-up phases of the marked builds (ms), $phase_runs runs each"
echo
printf '| %-40s | %8s | %8s | %12s |\n' "phase (median)" saver bare "saver - bare"
echo "|------------------------------------------|----------|----------|--------------|"
phase_row() {
  local what=$1 name=$2 s b d
  s=$(median <"$work/phase-$name-saver"); b=$(median <"$work/phase-$name-bare")
  d=$(paste -d ' ' "$work/phase-$name-saver" "$work/phase-$name-bare" | awk '{ print $1 - $2 }' | median)
  if [ "${3:-}" = saver-only ]; then
    printf '| %-40s | %8.1f | %8s | %12s |\n' "$what" "$s" - -
  else
    printf '| %-40s | %8.1f | %8.1f | %+12.1f |\n' "$what" "$s" "$b" "$d"
  fi
}
phase_row "process start to the entry" to-entry
phase_row "entry to the window (WM_CREATE)" to-window
phase_row "clip extraction" extraction saver-only
phase_row "graph building (to Run's return)" graph
phase_row "first caption" caption saver-only
phase_row "to the first frame on the screen" to-frame
phase_row "total" total
