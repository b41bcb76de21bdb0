#!/usr/bin/env bash
# Builds everything (plug-ins, tools, tests) and runs every test: the C++ tests,
# the page-side tests under Node, the headless host and the LV2 bundle check.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/setup.sh
build="${QUOR_BUILD_DIR:-$root/build}"
# Paths relative to the checkout, so every clone shares the compiler cache.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build"
# Per-user files written by tests go to a throw-away folder, never the user's own.
export XDG_CONFIG_HOME="$build/test-config"
ctest --test-dir "$build" --output-on-failure -j 2 --timeout 600
