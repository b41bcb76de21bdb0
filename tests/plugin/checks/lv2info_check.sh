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
# The description validates against the LV2 schemas installed with lv2-dev,
# but for the integer, enumeration and toggle marks of the stepped parameters:
# port properties, which the schema allows on ports only (the one way LV2 has
# to say it, and the way hosts read it).
# (lv2_validate splits its arguments at spaces, and the bundle's name has one.)
valid=$(cd "$bundle" && lv2_validate *.ttl 2>&1)
other=$(printf '%s\n' "$valid" | grep "error:" | grep -v "lv2core#portProperty.*Subject not in domain\|Subject not in domain.*lv2core#Port>")
marks=$(printf '%s\n' "$valid" | grep "error:" | grep -c "Subject not in domain")
[ -z "$other" ] || { printf '%s\n' "$other"; echo "lv2_validate found errors"; fail=1; }
[ "$marks" = 17 ] || { echo "expected 17 port-property marks on parameters, lv2_validate reports $marks"; fail=1; }
[ $fail = 0 ] && echo "lv2info: bundle ok"
exit $fail
