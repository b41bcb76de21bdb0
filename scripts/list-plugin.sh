#!/usr/bin/env bash
# Prints what lilv reads from an installed LV2 bundle, then its parameters
# (identifier, display name, range and default) as the bundle declares them.
set -euo pipefail
bundle="$(cd "$1" && pwd)"
uri="urn:quorvane-instruments:dazurovuvaz-one"
LV2_PATH="$(dirname "$bundle"):/usr/lib/lv2" lv2info "$uri" | sed -n '1,/UIs:/p' | grep -E 'Name:|Class:|Author:|^urn' || true
echo "Parameters:"
awk '
  /^plug:[A-Za-z0-9]+$/ { id = substr($1, 6); label = ""; def = ""; lo = ""; hi = ""; next }
  id != "" && label == "" && /rdfs:label/ { match($0, /"[^"]*"/); label = substr($0, RSTART + 1, RLENGTH - 2) }
  id != "" && /lv2:default/  { def = $2 }
  id != "" && /lv2:minimum/  { lo = $2 }
  id != "" && /lv2:maximum/  { hi = $2 }
  id != "" && /\.$/ { printf "  %-10s %-24s %s..%s  default %s\n", id, label, lo, hi, def; id = "" }
' "$bundle/dsp.ttl"
