#!/usr/bin/env bash
# The cost of a run in RetroArch with null drivers, unthrottled, against the
# headless runner for the same emulated time: FRAMES LCD frames in RetroArch,
# the same cycles in the runner's 69905-cycle frames. Each figure is the best
# wall time of RUNS runs; a 1-frame run of each gives its start-up cost.
#   libretro/measure.sh [BUILD_DIR] [FRAMES] [RUNS]
set -euo pipefail
build=${1:-build}
frames=${2:-600}
runs=${3:-15}
core=$build/libretro/lumacart_libretro.so
headless=$build/tools/lumacart-headless
demo=$build/cartridges/demo/demo.gb
for f in "$core" "$headless" "$demo"; do
  [ -e "$f" ] || { echo "measure: $f is missing; build first" >&2; exit 2; }
done
command -v retroarch >/dev/null || { echo "measure: retroarch is not installed" >&2; exit 2; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/home" "$dir/data"
{
  for key in video_driver audio_driver input_driver input_joypad_driver menu_driver; do
    echo "$key = \"null\""
  done
  echo 'config_save_on_exit = "false"'
  echo 'history_list_enable = "false"'
  echo 'network_cmd_enable = "false"'
  echo 'network_remote_enable = "false"'
  for key in savefile_directory savestate_directory system_directory screenshot_directory \
             playlist_directory cache_directory log_dir; do
    echo "$key = \"$dir/data\""
  done
} >"$dir/retroarch.cfg"

# Best wall time of $runs runs, in microseconds.
best() {
  local b=
  for _ in $(seq "$runs"); do
    local s e
    s=$(date +%s%N)
    "$@" >/dev/null 2>&1
    e=$(date +%s%N)
    local t=$(((e - s) / 1000))
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
  done
  echo "$b"
}
retro() { HOME=$dir/home retroarch --config "$dir/retroarch.cfg" -L "$core" "$demo" --max-frames "$1"; }
budget=$(((frames * 70224 + 69904) / 69905))  # the runner's frames for as many cycles

ra1=$(best retro 1)
ra=$(best retro "$frames")
hl1=$(best "$headless" --frames 1 "$demo")
hl=$(best "$headless" --frames "$budget" "$demo")
echo "retroarch --max-frames $frames: ${ra} us (start-up, 1 frame: ${ra1} us)"
echo "lumacart-headless --frames $budget: ${hl} us (start-up, 1 frame: ${hl1} us)"
awk -v ra="$ra" -v ra1="$ra1" -v hl="$hl" -v hl1="$hl1" 'BEGIN {
  printf "whole run: %.2fx\n", ra / hl
  printf "start-up left out: %d us against %d us, %.2fx\n", ra - ra1, hl - hl1, (ra - ra1) / (hl - hl1)
}'
