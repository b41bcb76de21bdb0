#!/usr/bin/env bash
# Builds everything (plug-ins, tools, tests) and runs every test: the C++ tests,
# the page-side tests under Node, the headless host and the LV2 bundle check.
set -euo pipefail
source "$(dirname "$0")/configure.sh"
cmake --build "$build"
# Per-user files written by tests go to a throw-away folder, never the user's own.
export XDG_CONFIG_HOME="$build/test-config"
ctest --test-dir "$build" --output-on-failure -j 2 --timeout 600
