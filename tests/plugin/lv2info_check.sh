#!/bin/sh
# Reads the LV2 bundle with lilv's lv2info and checks what a host would see,
# and validates its description with lv2_validate.
set -u
out=$(lv2info "$1" 2>&1) || { echo "lv2info failed: $out"; exit 1; }
fail=0
check() { printf '%s\n' "$out" | grep -q "$1" || { echo "missing: $2"; fail=1; }; }
check "^$1" "our URI"
check "Name: *Quorvane Dazurovuvaz One" "the product name"
check "Class: *Instrument Plugin" "the instrument class"
check "lv2core#AudioPort" "audio ports"
check "atom#AtomPort" "the event input port"
# An empty homepage or mailbox reads as the description file itself.
check "Author Email: *mailto:[^ ]*@" "the maker's mailbox"
check "Author Homepage: *https://" "the maker's homepage"
bundle=$(printf '%s\n' "$out" | sed -n 's|^[[:space:]]*Bundle:[[:space:]]*file://||p' | head -n 1 | sed 's/%20/ /g')
grep -q "midi:MidiEvent" "$bundle/dsp.ttl" 2>/dev/null || { echo "missing: MIDI events on the input port"; fail=1; }
[ "$(printf '%s\n' "$out" | grep -c 'Symbol: *audio_out_')" = 2 ] || { echo "expected two audio outputs"; fail=1; }
# The description validates against the LV2 schemas installed with lv2-dev.
valid=$(lv2_validate "$bundle"/*.ttl 2>&1)
printf '%s\n' "$valid" | grep -q "Found 0 errors" || { printf '%s\n' "$valid" | grep -i error; echo "lv2_validate found errors"; fail=1; }
[ $fail = 0 ] && echo "lv2info: bundle ok"
exit $fail
