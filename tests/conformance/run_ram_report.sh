#!/usr/bin/env bash
# Runs a test cartridge that reports in its cartridge RAM (status at 0xA000,
# the signature DE B0 61 at 0xA001, zero-terminated text from 0xA004) headless
# on the full hardware for a number of frames, prints the text and passes when
# the signature is there and the status is 0. Skips (status 77) where the
# shared test cartridges are not beside the project.
set -u
headless=$1 rom=$2 frames=$3
if [ ! -f "$rom" ]; then
  echo "SKIP: $rom is absent (the standard test cartridges live in ../shared/testroms)"
  exit 77
fi
dump=$(mktemp) || exit 2
trap 'rm -f "$dump"' EXIT
"$headless" --hardware full --frames "$frames" --dump-ram "$dump" "$rom" || exit 2
byte() { od -An -tu1 -j "$1" -N1 "$dump" | tr -d ' '; }
dd if="$dump" bs=1 skip=$((0xA004)) count=1024 status=none | tr '\0' '\n' | sed '/^$/q'
signature="$(byte $((0xA001))) $(byte $((0xA002))) $(byte $((0xA003)))"
if [ "$signature" != "222 176 97" ]; then
  echo "no report: the signature at 0xA001 is $signature"
  exit 1
fi
status=$(byte $((0xA000)))
[ "$status" = 0 ] && exit 0
echo "status $status"
exit 1
