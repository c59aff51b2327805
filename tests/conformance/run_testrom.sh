#!/usr/bin/env bash
# Runs one of the standard CPU test cartridges headless and passes when it
# reports its verdict over the serial port. Skips (status 77) where the shared
# test cartridges are not beside the project. Arguments after the third go to
# the runner (--hardware full).
set -u
headless=$1 rom=$2 expect=$3
shift 3
if [ ! -f "$rom" ]; then
  echo "SKIP: $rom is absent (the standard test cartridges live in ../shared/testroms)"
  exit 77
fi
exec "$headless" --frames 10000 --serial --expect "$expect" "$@" "$rom"
