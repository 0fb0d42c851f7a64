#!/usr/bin/env bash
# Builds the programs from scratch with each compiler given (default: g++ and clang++) in
# Release, RelWithDebInfo and Debug, warnings as errors and without the tests, as a
# packager's build would be made: a new compiler's warning shows up here first.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
compilers=("$@")
[ ${#compilers[@]} -gt 0 ] || compilers=(g++ clang++)

for cxx in "${compilers[@]}"; do
  command -v "$cxx" >/dev/null || { echo "$cxx is not installed" >&2; exit 1; }
  for type in Release RelWithDebInfo Debug; do
    dir=build-check/$cxx-$type
    rm -rf "$dir"
    cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=$type \
      -DBUILD_TESTING=OFF -DSUITE_WERROR=ON >/dev/null
    cmake --build "$dir" -j"$jobs" >"$dir.log" 2>&1 || { cat "$dir.log"; exit 1; }
    echo "$cxx $type: built without a warning"
  done
done
