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
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

runs=${RUNS:-7}
startup_runs=${STARTUP_RUNS:-9}
play_seconds=${PLAY_SECONDS:-30}
settle_seconds=5

tools/build.sh >/dev/null
build=$root/build/x86_64
bench=$build/benchmark-bench
wine_bench() { "$root/tests/bench/wine-bench.sh" "$bench" "$@"; }
windows_path() { printf 'Z:%s' "$(realpath "$1" | tr / '\\')"; }

VMR9_COMPLETION_DLL=$build/tools/vmr9_completion/vmr9_completion.dll wine_bench start >/dev/null
trap 'wine_bench stop' EXIT
display=$(cat "$bench/display")
prefix=$(realpath "$bench/prefix")
clip=$(windows_path resources/clip.avi)
clip_bytes=$(stat -c %s resources/clip.avi)
saver=("$build/vesperine.scr" /s)
bare=("$build/bench/bare_player.exe" "$clip")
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

# Start-up of one player in milliseconds, from bench/first_frame.exe's last line.
startup_ms() {
  local output
  output=$(wine_bench run "$build/bench/first_frame.exe" "$clip" "$(windows_path "$1")" "${@:2}" 2>&1) || {
    echo "first_frame failed for $1: $(grep -v '^ALSA' <<<"$output")" >&2
    return 1
  }
  tail -n 1 <<<"$output" | tr -d '\r'
}

# One play of a player: "CPU-SECONDS PEAK-KB XSERVER-CPU-SECONDS".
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
  # A key press ends either player; a close request to the process is the fallback.
  DISPLAY=$display xdotool key space 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "the key press did not end $name; asking it to close" >&2
    wine_bench run taskkill /im "$name" >/dev/null 2>&1 || true
  fi
  wait "$runner" || true
  awk -v a="$before" -v b="$after" -v xa="$x_before" -v xb="$x_after" -v hz="$hz" -v kb="$peak" \
    'BEGIN { printf "%.2f %d %.2f\n", (b - a) / hz, kb, (xb - xa) / hz }'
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

echo "play: $runs of each, ${play_seconds} s measured after ${settle_seconds} s" >&2
for i in $(seq 0 $((runs - 1))); do
  if saver_first "$i"; then order=(saver bare); else order=(bare saver); fi
  for who in "${order[@]}"; do
    if [ "$who" = saver ]; then
      figures=$(play_figures vesperine.scr "${saver[@]}")
    else
      figures=$(play_figures bare_player.exe "${bare[@]}")
    fi
    read -r cpu kb xcpu <<<"$figures"
    echo "$cpu" >>"$work/cpu-$who"
    echo "$kb" >>"$work/peak-$who"
    echo "$xcpu" >>"$work/xcpu-$who"
    echo "  play $who: ${cpu} s CPU, peak ${kb} kB, X server ${xcpu} s" >&2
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
s_xcpu=$(median <"$work/xcpu-saver"); b_xcpu=$(median <"$work/xcpu-bare")
# Median of the saver/bare ratios of each turn's pair: a slow spell of the machine
# that hits one turn hits both of its runs, so this is steadier than the ratio of
# the medians, which is what the targets are judged on.
paired() { paste -d ' ' "$work/$1-saver" "$work/$1-bare" | awk '{ print $1 / $2 }' | median; }
p_start=$(paired startup); p_cpu=$(paired cpu); p_peak=$(paired peak)

echo
awk -v ss="$s_start" -v bs="$b_start" -v sc="$s_cpu" -v bc="$b_cpu" -v sp="$s_peak" -v bp="$b_peak" \
    -v sx="$s_xcpu" -v bx="$b_xcpu" -v se="$extract_ms" -v be="$copy_ms" -v clip="$clip_bytes" \
    -v ps="$p_start" -v pc="$p_cpu" -v pp="$p_peak" -v n="$runs" -v ns="$startup_runs" -v secs="$play_seconds" '
function verdict(ok) { if (!ok) missed++; return ok ? "PASS" : "MISS" }
function row(what, s, b, ratio, pair, target, result) {
  printf "| %-34s | %10s | %10s | %6s | %6s | %-20s | %-4s |\n", what, s, b, ratio, pair, target, result
}
BEGIN {
  mib = 1024 * 1024; clipMib = clip / mib
  printf "medians; start-up %d runs each, play %d runs each, extraction 20 runs each\n\n", ns, n
  row("measure (median)", "saver", "bare", "ratio", "paired", "target", "")
  print "|------------------------------------|------------|------------|--------|--------|----------------------|------|"
  row("start-up to first frame (ms)", sprintf("%.0f", ss), sprintf("%.0f", bs), sprintf("%.2f", ss / bs),
      sprintf("%.2f", ps), "<= 1.10 x bare", verdict(ss <= 1.10 * bs))
  row(sprintf("CPU over %d s of play (s)", secs), sprintf("%.2f", sc), sprintf("%.2f", bc), sprintf("%.2f", sc / bc),
      sprintf("%.2f", pc), "<= 1.05 x bare", verdict(sc <= 1.05 * bc))
  row(sprintf("X server CPU over %d s (s)", secs), sprintf("%.2f", sx), sprintf("%.2f", bx), sprintf("%.2f", sx / bx),
      "", "(no target)", "")
  row("peak resident memory (MiB)", sprintf("%.1f", sp / 1024), sprintf("%.1f", bp / 1024), sprintf("%.2f", sp / bp),
      sprintf("%.2f", pp), sprintf("<= bare + %.1f MiB", 2 * clipMib), verdict(sp * 1024 <= bp * 1024 + 2 * clip))
  row("extraction vs plain copy (ms)", sprintf("%.1f", se), sprintf("%.1f", be), sprintf("%.2f", se / be),
      "", "<= 2 x copy", verdict(se <= 2 * be))
  print ""
  print "ratio: of the medians (the targets judge this); paired: median of the saver/bare ratios of each turn"
  if (missed) printf "%d target(s) MISSED: see the MISS rows\n", missed
  else print "all targets met"
}'
