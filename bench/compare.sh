#!/usr/bin/env bash
# Byte-compares two builds of the headless runner on the same cartridges and
# button scripts: the serial output, the exit status, the --stats frames and
# cycles, the RAM dump and the screenshot.
#
#   bench/compare.sh BASE_HEADLESS [NEW_HEADLESS [BUILD_DIR]]
#
# NEW_HEADLESS defaults to BUILD_DIR/tools/lumacart-headless, BUILD_DIR to
# build (it supplies the demo and benchmark cartridges). The standard CPU
# test cartridges come from LUMACART_SHARED_DIR (default ../shared) where it
# has them. Prints one line per run; exits 1 if any run differs.
set -uo pipefail
cd "$(dirname "$0")/.."

[ $# -ge 1 ] && [ $# -le 3 ] || { echo "usage: bench/compare.sh BASE_HEADLESS [NEW_HEADLESS [BUILD_DIR]]" >&2; exit 2; }
base=$1
build=${3:-build}
new=${2:-$build/tools/lumacart-headless}
shared=${LUMACART_SHARED_DIR:-../shared}/testroms/cpu_instrs
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0

run() {  # NAME ROM ARGS...
  local name=$1 rom=$2
  shift 2
  [ -f "$rom" ] || { echo "skipped: $name (no $rom)"; return; }
  for side in base new; do
    local bin=$base
    [ "$side" = new ] && bin=$new
    "$bin" --serial --stats --dump-ram "$tmp/$side.ram" --screenshot "$tmp/$side.png" "$@" "$rom" \
      >"$tmp/$side.out" 2>"$tmp/$side.err"
    echo "status $?" >>"$tmp/$side.out"
    sed -i 's/ seconds=.*//' "$tmp/$side.out"  # the host's time differs, the machine's must not
    # Older builds print the joypad interrupt's line on stdout, newer ones on
    # stderr: compare how many there are, wherever they went.
    echo "JOYPAD lines $(cat "$tmp/$side.out" "$tmp/$side.err" | grep -c '^JOYPAD$')" >>"$tmp/$side.err"
    sed -i '/^JOYPAD$/d' "$tmp/$side.out" "$tmp/$side.err"
  done
  local f
  for f in out err ram png; do
    if ! cmp -s "$tmp/base.$f" "$tmp/new.$f"; then
      echo "DIFFERS ($f): $name $*"
      status=1
      return
    fi
  done
  echo "same: $name $*"
}

demo=$build/roms/demo/demo.gb
run demo "$demo" --frames 600
run demo "$demo" --frames 3000 --hold right:60:400 --hold down:200:520 --hold a:600:700 \
  --hold left:760:1200 --hold up:900:1100 --hold b:1300:1500 --hold select:1600:1900 \
  --hold a:1700:1750 --hold start:2000:2002 --hold right:2100:2600
run demo "$demo" --frames 500 --hold start:3:3 --hold a:10:11 --hold up:20:300
run floor "$build/bench/floor.gb" --frames 300
run poll "$build/bench/poll.gb" --frames 700
run banks "$build/bench/banks.gb" --frames 700 --hold a:3:9
for rom in "$shared"/cpu_instrs.gb "$shared"/individual/*.gb; do
  run "$(basename "$rom")" "$rom" --frames 3000
done
exit $status
