#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) in their own
# build folder and runs each for a bounded time, starting from the committed
# corpus (which holds every input that once failed). New inputs go to the build
# folder; a failing input is left there as crash-* and the script fails.
#   tests/fuzz/run.sh BUILD_DIR [SECONDS_PER_TARGET]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?build folder}"
seconds="${2:-20}"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j2 | { grep -E "error|FAILED" || true; }

# QUOR_FUZZ_RUNS set: at most that many inputs from a fixed seed (still within
# the time limit), so the test command explores the same inputs on every run
# where the machine is fast enough.
if [ -n "${QUOR_FUZZ_RUNS:-}" ]; then
  budget=(-runs="$QUOR_FUZZ_RUNS" -seed=1 -max_total_time="$seconds")
else
  budget=(-max_total_time="$seconds")
fi

status=0
for target in state userpresets learn scl kbm mts; do
  work="$build/corpus/$target"
  mkdir -p "$work" "$build/artifacts"
  echo "== ${target}_fuzz, ${budget[*]}"
  if ! "$build/${target}_fuzz" "${budget[@]}" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/${target}-" \
      "$work" "$here/corpus/$target" 2>"$build/${target}.log"; then
    tail -n 40 "$build/${target}.log"
    status=1
  else
    grep -E "^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::new_units_added)" "$build/${target}.log" || true
  fi
done
exit $status
