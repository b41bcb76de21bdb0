# Sourced by build.sh and test.sh: installs what is missing and configures the
# build folder. Leaves $root and $build set and the working folder at $root.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
build="${QUOR_BUILD_DIR:-$root/build}"
# Paths relative to the checkout, so every clone shares the compiler cache.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
