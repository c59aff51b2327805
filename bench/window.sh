#!/usr/bin/env bash
# The window's pace and CPU share under Xvfb, over 10 seconds each.
#
#   bench/window.sh [BUILD_DIR [ROM]]
#
# BUILD_DIR defaults to build; ROM to a 32 KiB cartridge that runs NOPs in a
# loop (the most instructions a frame can hold, so the most input checks).
# Two runs in a fresh Xvfb on a free display:
#   - the normal frame loop: the whole process's CPU time (all its threads,
#     user and system, from /proc/<pid>/stat) as a share of one core;
#   - the debug frame loop after "continue": its remaining-time lines, one a
#     frame, give the frames per second and each frame's spare time; its CPU
#     share is printed too.
# Each run is given one second to settle before the 10 seconds start.
set -euo pipefail

build=${1:-build}
rom=${2:-}
bin=$build/frontend/lumacart
seconds=10
[ -x "$bin" ] || { echo "window.sh: no program at $bin; build first" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "window.sh: Xvfb is not installed (Debian package xvfb)" >&2; exit 1; }

tmp=$(mktemp -d)
xvfb=""
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

if [ -z "$rom" ]; then
  rom=$tmp/nops.gb
  head -c 32768 /dev/zero >"$rom"
  put() { printf "$2" | dd of="$rom" bs=1 seek=$(($1)) conv=notrunc status=none; }
  put 0x0100 '\x00\xc3\x50\x01'  # NOP; JP 0x0150, past the header
  put 0x0134 'LUMABENCH'
  put 0x7ffd '\xc3\x50\x01'      # NOPs from 0x0150 up to here, then back
fi

# Xvfb picks a free display itself and writes its number to the given descriptor.
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.05; done
[ -s "$tmp/display" ] || { echo "window.sh: Xvfb did not start:" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$tmp/display")

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
now() { date +%s.%N; }
hz=$(getconf CLK_TCK)

# CPU share of process $1 over $seconds, in percent of one core.
cpu_share() {
  local t0 w0 t1 w1
  t0=$(ticks "$1"); w0=$(now)
  sleep "$seconds"
  t1=$(ticks "$1"); w1=$(now)
  awk -v t="$((t1 - t0))" -v hz="$hz" -v w0="$w0" -v w1="$w1" \
    'BEGIN { printf "%.1f", 100 * t / hz / (w1 - w0) }'
}

# Normal loop.
"$bin" -rom "$rom" >"$tmp/normal.out" 2>"$tmp/normal.err" &
app=$!
sleep 1
kill -0 "$app" 2>/dev/null || { echo "window.sh: the program ended:" >&2; cat "$tmp/normal.err" >&2; exit 1; }
normal_cpu=$(cpu_share "$app")
kill "$app"; wait "$app" 2>/dev/null || true; app=""

# Debug loop, running free after "continue"; stdin stays open meanwhile.
mkfifo "$tmp/in"
"$bin" -debug -rom "$rom" <"$tmp/in" >"$tmp/debug.out" 2>"$tmp/debug.err" &
app=$!
exec 4>"$tmp/in"
echo continue >&4
sleep 1
duration_line='^-?[0-9][0-9.hm]*(ns|µs|ms|s)$'
lines0=$(grep -caE "$duration_line" "$tmp/debug.out" || true)
debug_cpu=$(cpu_share "$app")
lines1=$(grep -caE "$duration_line" "$tmp/debug.out" || true)
kill "$app"; wait "$app" 2>/dev/null || true; app=""
exec 4>&-

# Spare time of the measured frames, in milliseconds.
grep -aE "$duration_line" "$tmp/debug.out" | sed -n "$((lines0 + 1)),${lines1}p" | awk '
  function ms(d,   sign, total, n, num, unit) {
    sign = 1
    if (substr(d, 1, 1) == "-") { sign = -1; d = substr(d, 2) }
    total = 0
    while (d != "") {
      match(d, /^[0-9.]+/); num = substr(d, 1, RLENGTH); d = substr(d, RLENGTH + 1)
      if (d ~ /^ns/) { unit = 1e-6; n = 2 } else if (d ~ /^µs/) { unit = 1e-3; n = length("µs") }
      else if (d ~ /^ms/) { unit = 1; n = 2 } else if (d ~ /^h/) { unit = 3600e3; n = 1 }
      else if (d ~ /^m/) { unit = 60e3; n = 1 } else { unit = 1e3; n = 1 }
      total += num * unit; d = substr(d, n + 1)
    }
    return sign * total
  }
  { printf "%.6f\n", ms($0) }' | sort -g | awk '
  { v[NR] = $1 }
  END {
    if (NR == 0) { print "no frames measured"; exit }
    printf "spare_ms_min=%.3f spare_ms_median=%.3f spare_ms_max=%.3f\n", v[1], v[int((NR + 1) / 2)], v[NR]
  }' >"$tmp/spare"

frames=$((lines1 - lines0))
echo "display=$DISPLAY rom=$rom seconds=$seconds"
echo "normal_loop_cpu_percent=$normal_cpu"
echo "debug_loop_cpu_percent=$debug_cpu"
awk -v f="$frames" -v s="$seconds" 'BEGIN { printf "debug_loop_frames=%d fps=%.2f\n", f, f / s }'
cat "$tmp/spare"
