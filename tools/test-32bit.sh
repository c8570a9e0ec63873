#!/usr/bin/env bash
# Runs the shipped 32-bit saver itself (build/i686/vesperine.scr) under 32-bit Wine and
# checks its main behaviours: configure, preview, full screen with and without the
# VMR-9 completion layer, the legacy platform's password support, a refused switch.
#
#   tools/test-32bit.sh [CHECK...]    all checks, or the named ones (configure, preview,
#                                     full-screen, directx-box, legacy, refused-switch)
#
# This machine's kernel cannot execute 32-bit code, so Wine's 32-bit loader (wine32:i386)
# runs under user-mode emulation (QEMU's qemu-i386, through a binfmt_misc entry that this
# script registers for as long as it runs). The prefix is a 64-bit one with the 32-bit
# side beside it (WoW64): the 64-bit driver (tests/lane32) runs natively and starts the
# 32-bit saver in the same Wine server and on the same display. It is made once and kept
# in build/i686/bench32/prefix.
#
# Prints one PASS or FAIL line per behaviour, one line per check with its time, and
# "N passed, N failed" for the checks at the end; exits with 0 only when all passed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bench=$root/build/i686/bench32
lane=$root/build/i686/lane32

all_checks=(configure preview full-screen directx-box legacy refused-switch)
checks=("$@")
[ ${#checks[@]} -gt 0 ] || checks=("${all_checks[@]}")
for check in "${checks[@]}"; do
  case " ${all_checks[*]} " in
  *" $check "*) ;;
  *) echo "unknown check: $check (known: ${all_checks[*]})" >&2; exit 2 ;;
  esac
done

# --- packages --------------------------------------------------------------------------
tools/setup.sh
i386_packages=(
  wine32:i386                                    # Wine's 32-bit loader and DLLs
  gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386 gstreamer1.0-libav:i386   # DirectShow playback
  libgl1:i386 libgl1-mesa-dri:i386 libglx-mesa0:i386   # Direct3D 9 on Mesa's software renderer
)
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "adding the i386 architecture to dpkg"
  dpkg --add-architecture i386
  apt-get update -qq
fi
missing=()
for package in "${i386_packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  # The i386 libraries must match the amd64 ones of the same name: apt may upgrade those,
  # but a plan that removes anything (the 64-bit Wine, GStreamer or Mesa) is refused.
  apt-get update -qq
  plan=$(apt-get install -s --no-install-recommends "${missing[@]}" 2>&1)
  if grep -q '^Remv' <<<"$plan"; then
    echo "installing ${missing[*]} would remove packages; not done:" >&2
    grep '^Remv' <<<"$plan" >&2
    exit 1
  fi
  tools/setup.sh "${missing[@]}"
fi

# --- 32-bit execution through the emulator ----------------------------------------------
# Debian 12's own emulator (QEMU 7.2) does not honour MAP_FIXED_NOREPLACE: it moves such
# a mapping elsewhere instead of failing. Wine (which Debian builds without its preloader)
# reserves its address space with exactly such calls and splits a refused range in
# halves, so under 7.2 every 32-bit process spends about a minute of emulated mapping
# and unmapping, and the misplaced pieces pile up below 4 GiB until the fixed page
# 0x7ffe0000 that Wine needs for the shared user data is taken ("failed to map the
# shared user data: c0000018"). QEMU 10 (Debian 12's backports) honours the flag: the
# prefix is made in about 20 s and a 32-bit process starts in about a second. Its
# emulators are static programs; the lane takes qemu-i386 out of the package into
# build/ and leaves the system's own packages alone.
qemu_dir=$root/build/i686/qemu
qemu=$qemu_dir/qemu-i386
qemu_package=qemu-user/bookworm-backports
if [ ! -x "$qemu" ]; then
  echo "fetching $qemu_package (QEMU 10) for its 32-bit x86 emulator"
  apt_dir=$qemu_dir/apt
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/deb"
  echo 'deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-backports main' \
    >"$apt_dir/sources.list"
  apt_options=(-o Dir::Etc::sourcelist="$apt_dir/sources.list" -o Dir::Etc::sourceparts=/nonexistent
    -o Dir::State::lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o APT::Architectures::=amd64
    -o APT::Sandbox::User=root)
  apt-get "${apt_options[@]}" update -qq
  (cd "$apt_dir/deb" && apt-get "${apt_options[@]}" download -qq "$qemu_package")
  dpkg-deb -x "$apt_dir"/deb/qemu-user_*.deb "$apt_dir/root"
  cp "$apt_dir/root/usr/bin/qemu-i386" "$qemu.new"
  "$qemu.new" --version | head -1
  mv "$qemu.new" "$qemu"
  rm -rf "$apt_dir"
fi

binfmt=/proc/sys/fs/binfmt_misc
# One entry per work tree, so that lanes of two work trees running at once do not remove
# each other's.
entry_name=vesperine-qemu-i386-$(printf '%s' "$root" | sha1sum | cut -c1-8)
entry=$binfmt/$entry_name

WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64
export WINEPREFIX=$bench/prefix
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
unset WINEARCH
xvfb_pid=
cleanup() {
  "$WINESERVER" -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  if [ -e "$entry" ]; then echo -1 >"$entry"; fi
}
trap cleanup EXIT

if [ ! -e "$binfmt/register" ]; then
  mount -t binfmt_misc binfmt_misc "$binfmt"
fi
# Our own entry, for i386 ELF executables and shared objects; the newest entry that
# matches wins, so it comes before any other i386 entry. F opens the emulator now, so it
# is found whatever the executing process's root and mounts. It is removed at the end:
# outside the lane this machine's Wine stays 64-bit only.
[ -e "$entry" ] && echo -1 >"$entry"
printf '%s' ":$entry_name:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:$qemu:F" \
  >"$binfmt/register"

# --- the shipped file and the lane's own programs ---------------------------------------
cmake --preset shipped >/dev/null
cmake --build --preset shipped >/dev/null
scr=$root/build/i686/vesperine.scr

windows_path() { printf 'Z:%s' "$(realpath -m "$1" | sed 's|/|\\\\|g')"; }
mkdir -p "$lane/gen" "$lane/password" "$lane/work"
cat >"$lane/gen/test_paths.h.new" <<EOF
// Generated by tools/test-32bit.sh: where the 32-bit lane's files are.
#define VESPERINE_SCR_PATH "$(windows_path "$scr")"
#define FAKE_MPR_PATH "$(windows_path "$lane/mpr.dll")"
#define FAKE_PASSWORD_CPL_PATH "$(windows_path "$lane/password/PASSWORD.CPL")"
#define VMR9_COMPLETION_PATH "$(windows_path "$lane/vmr9_completion.dll")"
#define LANE_WORK_DIR "$(windows_path "$lane/work")"
#define FULL_SCREEN_SCREENSHOT_PATH "$(windows_path "$lane/saver-full-screen.bmp")"
#define DIRECTX_BOX_SCREENSHOT_PATH "$(windows_path "$lane/directx-box.bmp")"
EOF
cmp -s "$lane/gen/test_paths.h.new" "$lane/gen/test_paths.h" || mv "$lane/gen/test_paths.h.new" "$lane/gen/test_paths.h"
rm -f "$lane/gen/test_paths.h.new"

# Rebuilds `out` from the given sources when any of them (or this script) is newer.
stale() {
  local out=$1
  shift
  [ -f "$out" ] || return 0
  for source in "$@" "$0"; do
    [ "$source" -nt "$out" ] && return 0
  done
  return 1
}
warnings=(-Wall -Wextra -Werror)
# The stand-ins export their functions undecorated, as the system's libraries do (the
# saver looks them up by plain name); --kill-at drops the stdcall @N suffix.
if stale "$lane/mpr.dll" tests/fakes/mpr_password_change.c; then
  i686-w64-mingw32-gcc-posix -O1 "${warnings[@]}" -shared -static -Wl,--kill-at \
    tests/fakes/mpr_password_change.c -o "$lane/mpr.dll"
fi
if stale "$lane/password/PASSWORD.CPL" tests/fakes/password_cpl.c; then
  i686-w64-mingw32-gcc-posix -O1 "${warnings[@]}" -shared -static -Wl,--kill-at \
    tests/fakes/password_cpl.c -o "$lane/password/PASSWORD.CPL"
fi
layer_sources=(tools/vmr9_completion/*.cpp)
if stale "$lane/vmr9_completion.dll" "${layer_sources[@]}" tools/vmr9_completion/*.h tools/vmr9_completion/vmr9_completion.def; then
  i686-w64-mingw32-g++-posix -std=c++17 -O2 "${warnings[@]}" -shared -static -Wl,--enable-stdcall-fixup \
    "${layer_sources[@]}" tools/vmr9_completion/vmr9_completion.def \
    -o "$lane/vmr9_completion.dll" -ld3d9 -lole32 -luuid -lstrmiids -lgdi32 -luser32
fi
support=(tests/support/saver_process.cpp tests/support/screen_picture.cpp tests/support/mixer_log.cpp)
if stale "$lane/lane32_driver.exe" tests/lane32/lane32_driver.cpp "${support[@]}" tests/support/*.h "$lane/gen/test_paths.h"; then
  x86_64-w64-mingw32-g++-posix -std=c++17 -O1 "${warnings[@]}" -static -I "$lane/gen" -I tests -I tests/support \
    tests/lane32/lane32_driver.cpp "${support[@]}" -o "$lane/lane32_driver.exe" -lgdi32 -luser32 -ladvapi32
fi

# --- the prefix, the display and the Wine server ----------------------------------------
mkdir -p "$bench"


started=$(date +%s)
if [ ! -f "$WINEPREFIX/.lane32-ready-1" ]; then
  echo "making the 32-bit prefix in $WINEPREFIX (about half a minute)"
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  DISPLAY= nice -n 10 "$WINE" wineboot -i >"$bench/wineboot.log" 2>&1
  "$WINESERVER" -w
  if [ ! -f "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ]; then
    echo "the prefix has no 32-bit side (see $bench/wineboot.log)" >&2
    exit 1
  fi
  # No debugger and no crash dialog for a fault; no window manager on the display.
  "$WINE" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger \
    /d 'Z:\nonexistent\no-debugger.exe' /f >/dev/null 2>&1
  "$WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  "$WINESERVER" -w
  touch "$WINEPREFIX/.lane32-ready-1"
  echo "prefix made in $(($(date +%s) - started)) s"
fi

fd_file=$bench/xvfb.displayfd
rm -f "$fd_file"
setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$bench/xvfb.log" 2>&1 3>"$fd_file" </dev/null &
xvfb_pid=$!
display=
for _ in $(seq 100); do
  n=$({ tr -dc 0-9 <"$fd_file"; } 2>/dev/null || true)
  if [ -n "$n" ] && [ "$(tail -c1 "$fd_file" | wc -l)" = 1 ]; then
    display=:$n
    break
  fi
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$display" ] || { echo "Xvfb did not start (see $bench/xvfb.log)" >&2; exit 1; }
export DISPLAY=$display
setsid "$WINESERVER" -p >/dev/null 2>&1 </dev/null

# --- the checks -------------------------------------------------------------------------
echo "shipped file: $scr ($(sha256sum "$scr" | cut -c1-16)...), display $DISPLAY, prefix $WINEPREFIX"
passed=0
failed=0
for check in "${checks[@]}"; do
  begin=$(date +%s)
  status=0
  nice -n 10 "$WINE" "$lane/lane32_driver.exe" "$check" 2>"$lane/work/$check.stderr" | sed -u 's/\r$//' || status=$?
  took=$(($(date +%s) - begin))
  if [ "$status" = 0 ]; then
    echo "== $check: PASS ($took s)"
    passed=$((passed + 1))
  else
    echo "== $check: FAIL ($took s; exit $status, Wine's messages in $lane/work/$check.stderr)"
    failed=$((failed + 1))
  fi
done
echo "lane took $(($(date +%s) - started)) s"
echo "lane32: $passed passed, $failed failed"
[ "$failed" = 0 ]
