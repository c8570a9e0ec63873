#!/usr/bin/env bash
# Installs whatever is missing, builds, and runs the 64-bit build of the saver full
# screen under Wine: on $DISPLAY when one is set, otherwise on a virtual display.
# After 5 seconds it saves a screenshot to build/x86_64/screenshot.png, and the first
# caption at its peak and after its fade-out to caption-peak.png and caption-faded.png;
# after 30 s (two loops of the clip; SECONDS_SHOWN=N changes it) it ends the saver with a
# key press and says what the run left behind. The bench's VMR-9 is the completion layer
# (tools/vmr9_completion), which blends the caption into the picture as the platform's
# mixer does and logs what the saver hands to the renderer to build/x86_64/mixer.log:
# one caption drawn per loop, and its fades.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

tools/build.sh >/dev/null
bench=$root/build/x86_64/run-bench
wine_bench() { "$root/tests/bench/wine-bench.sh" "$bench" "$@"; }

VMR9_COMPLETION_DLL=$root/build/x86_64/tools/vmr9_completion/vmr9_completion.dll \
  BENCH_DISPLAY=${DISPLAY:-} wine_bench start >/dev/null
trap 'wine_bench stop' EXIT
display=$(cat "$bench/display")
echo "running the saver on display $display"

mixer_log=$root/build/x86_64/mixer.log
: >"$mixer_log"
export VESPERINE_MIXER_LOG="Z:${mixer_log//\//\\}"   # the saver sees it as a Windows path
echo "the VMR-9 completion layer logs to $mixer_log"

# Waits up to $2 seconds of the run for the $1-th opacity step of the first caption.
wait_for_step() {
  while [ "$(grep -c ' UpdateAlphaBitmapParameters ' "$mixer_log" || true)" -lt "$1" ]; do
    [ "$SECONDS" -lt "$2" ] || return 1
    sleep 0.1
  done
}

shown=${SECONDS_SHOWN:-30}
SECONDS=0
wine_bench run "$root/build/x86_64/vesperine.scr" /s >"$root/build/x86_64/saver-output.log" 2>&1 &
saver=$!

# The first caption at its peak (its 19th step) and after its fade-out (its 38th), each
# 1 s after the step so that frames with it have been presented.
peak=$root/build/x86_64/caption-peak.png faded=$root/build/x86_64/caption-faded.png
rm -f "$peak" "$faded"
if wait_for_step 19 "$shown"; then
  sleep 1
  import -display "$display" -window root "$peak"
fi
first=$((shown < 5 ? shown : 5))
[ "$SECONDS" -ge "$first" ] || sleep $((first - SECONDS))
screenshot=$root/build/x86_64/screenshot.png
import -display "$display" -window root "$screenshot"
echo "screenshot: $screenshot"
if [ -e "$peak" ] && wait_for_step 38 "$shown"; then
  sleep 1
  import -display "$display" -window root "$faded"
fi
[ "$SECONDS" -ge "$shown" ] || sleep $((shown - SECONDS))

# A key press ends the saver; taskkill's close request is the fallback.
DISPLAY=$display xdotool key space 2>/dev/null || true
for _ in $(seq 20); do kill -0 "$saver" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$saver" 2>/dev/null; then
  echo "the key press did not end the saver; asking it to close"
  wine_bench run taskkill /im vesperine.scr >/dev/null || true
else
  echo "the key press ended the saver"
fi
status=0
wait "$saver" || status=$?
echo "saver ended with exit code $status"
echo "captions drawn: $(grep -c ' SetAlphaBitmap ' "$mixer_log" || true)" \
     "(one per loop of about 13 s), opacity steps: $(grep -c ' UpdateAlphaBitmapParameters ' "$mixer_log" || true)"
refused=$(grep -v ' hr=0x00000000$' "$mixer_log" | grep -vc ' Destroy$' || true)
echo "calls the mixer refused: $refused"

# The caption on the screen: its rectangle is the first caption's rDest over the video's
# rectangle; its pixels seen are those that differ by more than 5% between the peak and
# the faded picture (the clip under it changes far less in those 8 s).
if [ -e "$peak" ] && [ -e "$faded" ]; then
  area=$(awk '/ SetVideoPosition / { split(substr($3, 6), v, ",") }
              / SetAlphaBitmap / && !done { split(substr($6, 6), d, ","); text = substr($12, 12); done = 1 }
              END { w = v[3] - v[1]; h = v[4] - v[2]; x = v[1] + int(d[1] * w + 0.5); y = v[2] + int(d[2] * h + 0.5);
                    printf "%dx%d+%d+%d %d", int(d[3] * w + 0.5) - int(d[1] * w + 0.5),
                           int(d[4] * h + 0.5) - int(d[2] * h + 0.5), x, y, text }' "$mixer_log")
  crop=${area% *}
  seen=$(compare -metric AE -fuzz 5% "$peak[$crop]" "$faded[$crop]" null: 2>&1 || true)
  echo "caption at its peak: $peak, at $crop on the screen; its pixels seen: $seen" \
       "of ${area#* } text pixels; after the fade-out: $faded"
else
  echo "the caption's peak and fade-out did not both come within $shown s; no caption pictures"
fi
if [ -e "$bench/prefix/drive_c/windows/vidtmp.avi" ]; then
  echo "vidtmp.avi was left in the Windows folder"
  exit 1
fi
echo "no vidtmp.avi left behind"
exit "$status"
