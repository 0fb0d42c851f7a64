#!/usr/bin/env bash
# Builds the suite and runs every test: a normal build, then (unless --quick) a build with
# the address and undefined-behaviour sanitizers running the same tests.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

run() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DSUITE_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure -j"$jobs")
}

# The sources keep the repository's .clang-format.
if command -v clang-format >/dev/null; then
  git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
else
  echo "clang-format is not installed: the format check is skipped" >&2
fi

run build -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "${1:-}" != "--quick" ]; then
  ASAN_OPTIONS=detect_leaks=0 run build-asan -DCMAKE_BUILD_TYPE=Debug -DSUITE_SANITIZE=ON
fi
echo "All tests passed."
