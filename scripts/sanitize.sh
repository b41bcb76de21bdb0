#!/usr/bin/env bash
# Checking builds with sanitizers, each in a build folder of its own,
# configured from this same tree with QUOR_SANITIZE:
#
#   scripts/sanitize.sh asan [--long] [--dir DIR]
#       AddressSanitizer + UndefinedBehaviorSanitizer: the synth tests, the
#       processor's tests and a soak of the processor (20 s of audio; 600 s
#       with --long). Folder: build-asan.
#   scripts/sanitize.sh tsan [--long] [--dir DIR]
#       ThreadSanitizer: the audio thread, the worker and the message thread
#       together (tests/plugin/processor/threads_test.cpp), 8 s; 300 s with --long.
#       Folder: build-tsan.
#
# Any report fails the run (the sanitizers halt on the first error). The tests
# call the short forms (ctest entries sanitize_asan, sanitize_tsan).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="${1:-}"
shift || true
long=0
dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --long) long=1 ;;
    --dir) dir="$2"; shift ;;
    *) echo "usage: scripts/sanitize.sh asan|tsan [--long] [--dir DIR]" >&2; exit 2 ;;
  esac
  shift
done
case "$kind" in
  asan) flags=address,undefined ;;
  tsan) flags=thread ;;
  *) echo "usage: scripts/sanitize.sh asan|tsan [--long] [--dir DIR]" >&2; exit 2 ;;
esac
dir="${dir:-$root/build-$kind}"

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
start=$(date +%s)
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOR_SANITIZE="$flags" \
      -DQUOR_BENCHMARKS=OFF >/dev/null
export XDG_CONFIG_HOME="$dir/test-config"
mkdir -p "$XDG_CONFIG_HOME"

if [ "$kind" = asan ]; then
  cmake --build "$dir" -j2 --target quor_synth_tests quor_plugin_tests quor_soak | { grep -E "error|FAILED" || true; }
  echo "== $kind build: $(( $(date +%s) - start )) s"
  # Leaks are looked for too; UBSan stops at its first report.
  export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  export LSAN_OPTIONS="suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0"
  "$dir/tests/quor_synth_tests" --gtest_brief=1
  "$dir/tests/plugin/quor_plugin_tests" --gtest_brief=1
  seconds=20
  [ $long = 1 ] && seconds=600
  "$dir/tests/plugin/quor_soak" --seconds "$seconds" --seed "${QUOR_SOAK_SEED:-7}"
else
  cmake --build "$dir" -j2 --target quor_threads_tests | { grep -E "error|FAILED" || true; }
  echo "== $kind build: $(( $(date +%s) - start )) s"
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:history_size=4:suppressions=$root/tests/sanitizer/tsan.supp"
  seconds=8
  [ $long = 1 ] && seconds=300
  QUOR_THREADS_SECONDS=$seconds "$dir/tests/plugin/quor_threads_tests"
fi
echo "== $kind: clean ($(( $(date +%s) - start )) s in all)"
