#!/usr/bin/env bash
# The cost of a run in RetroArch with null drivers, unthrottled, against the
# headless runner for the same emulated time: FRAMES LCD frames in RetroArch,
# the same cycles in the runner's 69905-cycle frames. RetroArch runs twice
# over: with lumacart_libretro.so, and with the null measuring core
# (libretro/measure/null_core.c), which makes the same calls a frame and
# computes nothing, so that its run is what RetroArch costs by itself; and
# `retroarch --version`, which ends before it reads a config, times loading
# the program and its libraries alone. The core runs a third time in
# run_core_measure (libretro/measure/run_core.c), the least a frontend does,
# for its own cost through the libretro API without RetroArch around it.
# Each of the nine runs (--version, and the four programs for 1 frame and for
# FRAMES) is timed RUNS times, all nine taken in turn in every round so that
# a slow spell of the machine falls on all of them alike; each line gives the
# median and the range in microseconds.
#   libretro/measure.sh [BUILD_DIR] [FRAMES] [RUNS]
# Pin it to one CPU from outside (taskset -c N libretro/measure.sh ...): the
# programs it starts keep the mask. MEASURE_CFG names a file of RetroArch
# config lines to try (the config is the measuring run's own, never the
# user's); they go first, as RetroArch takes a key's first line.
set -euo pipefail
build=${1:-build}
frames=${2:-600}
runs=${3:-15}
core=$build/libretro/lumacart_libretro.so
null=$build/libretro/null_measure_libretro.so
alone=$build/libretro/run_core_measure
headless=$build/tools/lumacart-headless
demo=$build/roms/demo/demo.gb
for f in "$core" "$null" "$alone" "$headless" "$demo"; do
  [ -e "$f" ] || { echo "measure: $f is missing; build first" >&2; exit 2; }
done
command -v retroarch >/dev/null || { echo "measure: retroarch is not installed" >&2; exit 2; }
[ "$frames" -gt 1 ] || { echo "measure: FRAMES must be above 1" >&2; exit 2; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/home" "$dir/data"
{
  if [ -n "${MEASURE_CFG:-}" ]; then cat "$MEASURE_CFG"; fi
  for key in video_driver audio_driver input_driver input_joypad_driver menu_driver; do
    echo "$key = \"null\""
  done
  echo 'config_save_on_exit = "false"'
  echo 'history_list_enable = "false"'
  echo 'network_cmd_enable = "false"'
  echo 'network_remote_enable = "false"'
  # RetroArch reads every user's buttons and hotkeys each frame, for 5 users
  # by default: one user, port 0, the only one the core reads, takes about a
  # third off RetroArch's own work per frame (with the null core, 6000
  # frames: about 3.5 us a frame for 1 user, 5.1 for 5, 8.2 for 16). (Debian's 1.14 has no
  # null joypad driver: it takes udev instead, polled once a frame.)
  echo 'input_max_users = "1"'
  for key in savefile_directory savestate_directory system_directory screenshot_directory \
             playlist_directory cache_directory log_dir; do
    echo "$key = \"$dir/data\""
  done
} >"$dir/retroarch.cfg"

budget=$(((frames * 70224 + 69904) / 69905))  # the runner's frames for as many cycles
retro() { HOME=$dir/home retroarch --config "$dir/retroarch.cfg" -L "$1" "$demo" --max-frames "$2"; }
names=(version null1 nullN core1 coreN alone1 aloneN hl1 hlN)
run() {
  case $1 in
    version) HOME=$dir/home retroarch --version ;;
    null1) retro "$null" 1 ;;
    nullN) retro "$null" "$frames" ;;
    core1) retro "$core" 1 ;;
    coreN) retro "$core" "$frames" ;;
    alone1) "$alone" "$core" "$demo" 1 ;;
    aloneN) "$alone" "$core" "$demo" "$frames" ;;
    hl1) "$headless" --frames 1 "$demo" ;;
    hlN) "$headless" --frames "$budget" "$demo" ;;
  esac
}
# Microseconds from bash's own clock: no program started around the run.
now() { local t=${EPOCHREALTIME/[.,]/}; echo "$t"; }

for name in "${names[@]}"; do : >"$dir/$name"; done
for _ in $(seq "$runs"); do
  for name in "${names[@]}"; do
    s=$(now)
    run "$name" >/dev/null 2>&1 || { echo "measure: the $name run failed" >&2; exit 1; }
    e=$(now)
    echo $((e - s)) >>"$dir/$name"
  done
done

median() { sort -n "$1" | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }
range() { sort -n "$1" | awk 'NR == 1 {lo = $1} {hi = $1} END {print lo "-" hi}'; }
declare -A m
for name in "${names[@]}"; do m[$name]=$(median "$dir/$name"); done
line() { printf '%-44s %8d us  (%s)\n' "$1" "${m[$2]}" "$(range "$dir/$2")"; }

echo "medians of $runs runs, in turn; range in brackets"
line "retroarch --version (loading alone)" version
line "retroarch, null core, --max-frames 1" null1
line "retroarch, null core, --max-frames $frames" nullN
line "retroarch, lumacart, --max-frames 1" core1
line "retroarch, lumacart, --max-frames $frames" coreN
line "run_core_measure, lumacart, 1 frame" alone1
line "run_core_measure, lumacart, $frames frames" aloneN
line "lumacart-headless --frames 1" hl1
line "lumacart-headless --frames $budget" hlN
awk -v f="$frames" -v v="${m[version]}" -v n1="${m[null1]}" -v nn="${m[nullN]}" -v c1="${m[core1]}" -v cn="${m[coreN]}" \
    -v a1="${m[alone1]}" -v an="${m[aloneN]}" \
    -v h1="${m[hl1]}" -v hn="${m[hlN]}" 'BEGIN {
  printf "whole run: %.2fx the runner (goal 1.2x: %d us)\n", cn / hn, 1.2 * hn
  printf "the null core'"'"'s whole run: %.2fx the runner, %.0f%% of lumacart'"'"'s whole run\n", nn / hn, 100 * nn / cn
  printf "loading alone: %.2fx the runner'"'"'s whole run, %.0f%% of lumacart'"'"'s\n", v / hn, 100 * v / cn
  printf "start-up left out: %d us against %d us, %.2fx\n", cn - c1, hn - h1, (cn - c1) / (hn - h1)
  n = (nn - n1) / (f - 1); c = (cn - c1) / (f - 1); a = (an - a1) / (f - 1); h = (hn - h1) / (f - 1)
  printf "per frame: RetroArch with the null core %.2f us, lumacart in RetroArch %.2f us,\n", n, c
  printf "  lumacart alone %.2f us, the runner %.2f us\n", a, h
  printf "lumacart in RetroArch less RetroArch'"'"'s own: %.2f us a frame, %.2fx the core alone, %.2fx the runner\n",
         c - n, (c - n) / a, (c - n) / h
}'
