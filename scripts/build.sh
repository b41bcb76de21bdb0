#!/usr/bin/env bash
# Builds the plug-ins (VST3, LV2, Standalone) and the command-line tools,
# installs the plug-ins for this user and shows what was installed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/setup.sh
build="${QUOR_BUILD_DIR:-$root/build}"
# Paths relative to the checkout, so every clone shares the compiler cache.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target QuorvaneOne_VST3 QuorvaneOne_LV2 QuorvaneOne_Standalone

art="$build/plugin/QuorvaneOne_artefacts/Release"
name="Quorvane Dazurovuvaz One"
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/$name.vst3" "$HOME/.lv2/$name.lv2"
cp -r "$art/VST3/$name.vst3" "$HOME/.vst3/"
cp -r "$art/LV2/$name.lv2" "$HOME/.lv2/"

echo
echo "Installed:"
echo "  VST3        $HOME/.vst3/$name.vst3"
echo "  LV2         $HOME/.lv2/$name.lv2"
echo "  Standalone  $art/Standalone/$name"
bash scripts/list-plugin.sh "$HOME/.lv2/$name.lv2"
