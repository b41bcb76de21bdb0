#!/usr/bin/env bash
# Builds the plug-ins (VST3, LV2, Standalone) and the command-line tools,
# installs the plug-ins for this user, shows what was installed and renders a
# short demo phrase through several built-in sounds to build/demo.wav.
set -euo pipefail
source "$(dirname "$0")/configure.sh"
cmake --build "$build" --target QuorvaneOne_VST3 QuorvaneOne_LV2 QuorvaneOne_Standalone quorvane-render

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

# The demo: one phrase played by several built-in sounds, one after another.
echo
echo "Rendering the demo:"
render="$build/tools/quorvane-render"
parts="$build/demo-parts"
rm -rf "$parts"
mkdir -p "$parts"
phrase="--note C4:0:0.5 --note E4:0.3:0.5:80 --note G4:0.6:0.5:90 --note C5:0.9:1.2:110 --note C3:0.9:1.6:70 --note G3:1.2:1.3:60"
i=0
for preset in "Glass Marble" "Bronze Hyperball" "Torus Gong" "Klein Glass" "Mobius Chime" "Snowflake Drum" \
    "Hyperbolic Gong" "Cantor Harp" "Loop String"; do
  i=$((i + 1))
  printf '  %-18s ' "$preset"
  "$render" --preset "$preset" $phrase --seconds 3.5 --out "$parts/$i.wav" 2>/dev/null | sed 's/^[^:]*: //'
done
python3 - "$build/demo.wav" "$parts"/*.wav <<'EOF'
import sys, wave
out = wave.open(sys.argv[1], "wb")
for i, name in enumerate(sorted(sys.argv[2:], key=lambda n: int(n.rsplit("/", 1)[1].split(".")[0]))):
    part = wave.open(name, "rb")
    if i == 0:
        out.setparams(part.getparams())
    out.writeframes(part.readframes(part.getnframes()))
out.close()
EOF
rm -rf "$parts"
echo
echo "Demo: $build/demo.wav"
