#!/usr/bin/env bash
# Runs a test cartridge that reports in its RAM on the full hardware and
# passes when it has: status 0 at 0xA000, behind the signature DE B0 61 at
# 0xA001-0xA003, with its text at 0xA004 printed either way. Skips (status
# 77) where the shared test cartridges are not beside the project.
#
#   run_text_cartridge.sh HEADLESS ROM FRAMES
set -u
headless=$1 rom=$2 frames=$3
if [ ! -f "$rom" ]; then
  echo "SKIP: $rom is absent (the standard test cartridges live in ../shared/testroms)"
  exit 77
fi
dump=$(mktemp)
trap 'rm -f "$dump"' EXIT
"$headless" --hardware full --frames "$frames" --dump-ram "$dump" "$rom" || exit 1
byte() { od -An -tx1 -j $(($1)) -N 1 "$dump" | tr -d ' \n'; }
IFS= read -r -d '' text < <(dd if="$dump" bs=1 skip=$((0xA004)) count=8188 status=none)
signature=$(byte 0xA001)$(byte 0xA002)$(byte 0xA003)
status=$(byte 0xA000)
printf '%s\n' "$text"
if [ "$signature" != deb061 ]; then
  echo "no report: the signature at 0xA001 is $signature" >&2
  exit 1
fi
if [ "$status" != 00 ]; then
  echo "status 0x$status at 0xA000 after $frames frames" >&2
  exit 1
fi
