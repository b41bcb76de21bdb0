#!/bin/sh
# quorvane-render end to end: the same command writes the same bytes, the file
# is what was asked for, and bad input ends with a message and a non-zero exit.
set -u
render="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail=0
no() { echo "FAIL: $*"; fail=1; }

phrase="--preset 4 --note C4:0:0.4 --note E4:0.25:0.4:70 --note 67:0.5:0.6:127 --set hall=0.3 --seconds 1.5"
"$render" $phrase --quiet --out "$dir/a.wav" || no "render a"
"$render" $phrase --quiet --out "$dir/b.wav" || no "render b"
cmp -s "$dir/a.wav" "$dir/b.wav" || no "two renders of one command differ"
# 1.5 s of 24-bit stereo at 48 kHz after a header of a few chunks.
extra=$(( $(wc -c < "$dir/a.wav") - 72000 * 6 ))
[ $extra -ge 44 ] && [ $extra -le 256 ] || no "unexpected size $(wc -c < "$dir/a.wav")"
# Not silence: some byte past the header is not zero.
[ "$(tail -c +45 "$dir/a.wav" | tr -d '\000' | wc -c)" -gt 1000 ] || no "the render is silent"

# A MIDI file whose mod wheel moves the geometry mid-phrase (the worker
# rebuilds the table while the notes sound) and which bends the pitch.
printf '\115\124\150\144\000\000\000\006\000\000\000\001\001\340\115\124\162\153\000\000\000\043\000\220\074\144\000\260\001\144\203\140\220\100\132\000\260\001\000\203\140\200\074\000\000\340\000\140\203\140\200\100\000\000\377\057\000' > "$dir/phrase.mid"
"$render" --midi "$dir/phrase.mid" --seconds 2 --quiet --out "$dir/m1.wav" || no "midi render 1"
"$render" --midi "$dir/phrase.mid" --seconds 2 --quiet --out "$dir/m2.wav" || no "midi render 2"
cmp -s "$dir/m1.wav" "$dir/m2.wav" || no "two renders of one MIDI file differ"
[ "$(tail -c +45 "$dir/m1.wav" | tr -d '\000' | wc -c)" -gt 1000 ] || no "the MIDI render is silent"

# MPE from a file: a configuration message on channel 1, then one note number
# on channels 2 and 3, the first bent up by its own channel, the second
# pressed and brightened. Without the message the same notes are one voice.
printf '\115\124\150\144\000\000\000\006\000\000\000\001\001\340\115\124\162\153\000\000\000\055\000\260\145\000\000\260\144\006\000\260\006\017\000\221\074\144\000\222\074\144\203\140\341\177\177\000\322\177\000\262\112\177\203\140\201\074\000\000\202\074\000\000\377\057\000' > "$dir/mpe.mid"
printf '\115\124\150\144\000\000\000\006\000\000\000\001\001\340\115\124\162\153\000\000\000\041\000\221\074\144\000\222\074\144\203\140\341\177\177\000\322\177\000\262\112\177\203\140\201\074\000\000\202\074\000\000\377\057\000' > "$dir/nompe.mid"
"$render" --midi "$dir/mpe.mid" --seconds 1.5 --quiet --out "$dir/mpe1.wav" || no "MPE render 1"
"$render" --midi "$dir/mpe.mid" --seconds 1.5 --quiet --out "$dir/mpe2.wav" || no "MPE render 2"
"$render" --midi "$dir/nompe.mid" --seconds 1.5 --quiet --out "$dir/nompe.wav" || no "render without MPE"
cmp -s "$dir/mpe1.wav" "$dir/mpe2.wav" || no "two renders of one MPE file differ"
cmp -s "$dir/mpe1.wav" "$dir/nompe.wav" && no "the MPE file sounds as if its channels were ignored"
[ "$(tail -c +45 "$dir/mpe1.wav" | tr -d '\000' | wc -c)" -gt 1000 ] || no "the MPE render is silent"

"$render" --note 60:0:0.2 --seconds 0.5 --rate 44100 --block 100 --float --quiet --out "$dir/f.wav" || no "float render"
[ "$(wc -c < "$dir/f.wav")" -gt $((22050 * 8)) ] || no "float file too short"

summary=$("$render" --note 60:0:0.2 --seconds 0.5 --out "$dir/s.wav" 2>/dev/null) || no "summary render"
echo "$summary" | grep -q "peak .* dBFS, RMS .* dBFS; .*x real time" || no "no summary line: $summary"

printf 'not a midi file' > "$dir/bad.mid"
expect_error() {
    msg=$("$render" "$@" 2>&1 >/dev/null)
    rc=$?
    [ $rc -ne 0 ] || no "exit 0 for: $*"
    echo "$msg" | grep -q "^quorvane-render: " || no "no message for: $* ($msg)"
}
expect_error --bogus --out "$dir/x.wav"
expect_error --note 60:0:1
expect_error --note 60:0 --out "$dir/x.wav"
expect_error --note 60:0:1:0 --out "$dir/x.wav"
expect_error --note 60:0:1:128 --out "$dir/x.wav"
expect_error --note H4:0:1 --out "$dir/x.wav"
expect_error --note 60:-1:1 --out "$dir/x.wav"
expect_error --set nothing=1 --note 60:0:1 --out "$dir/x.wav"
expect_error --set vol=2 --note 60:0:1 --out "$dir/x.wav"
expect_error --set vol --note 60:0:1 --out "$dir/x.wav"
expect_error --set shape=Cube --note 60:0:1 --out "$dir/x.wav"
expect_error --preset 99 --note 60:0:1 --out "$dir/x.wav"
expect_error --preset "No Such Sound" --note 60:0:1 --out "$dir/x.wav"
expect_error --midi "$dir/bad.mid" --out "$dir/x.wav"
expect_error --midi "$dir/missing.mid" --out "$dir/x.wav"
expect_error --rate 0 --note 60:0:1 --out "$dir/x.wav"
expect_error --block x --note 60:0:1 --out "$dir/x.wav"
expect_error --seconds -2 --out "$dir/x.wav"
expect_error --note 60:0:1 --out "$dir"
expect_error --out

# Tunings: a scale (and a map) change the render; a MIDI file's tuning
# message does too; a file that does not read is named with its line.
printf '! q.scl\nQuarter tones\n24\n' > "$dir/q.scl"
i=1; while [ $i -le 24 ]; do echo "$((i * 50)).0" >> "$dir/q.scl"; i=$((i + 1)); done
printf '12\n0\n127\n60\n60\n261.63\n24\n0\nx\n1\n' > "$dir/m.kbm"
tuned="--note 60:0:0.3 --note 62:0.2:0.3 --seconds 0.8 --quiet"
"$render" $tuned --out "$dir/t0.wav" || no "untuned render"
"$render" $tuned --scl "$dir/q.scl" --out "$dir/t1.wav" || no "render with --scl"
"$render" $tuned --scl "$dir/q.scl" --kbm "$dir/m.kbm" --out "$dir/t2.wav" || no "render with --scl --kbm"
"$render" $tuned --scl "$dir/q.scl" --out "$dir/t3.wav" || no "render with --scl again"
cmp -s "$dir/t1.wav" "$dir/t3.wav" || no "two tuned renders differ"
cmp -s "$dir/t0.wav" "$dir/t1.wav" && no "--scl changed nothing"
cmp -s "$dir/t1.wav" "$dir/t2.wav" && no "--kbm changed nothing"
# A real-time single-note tuning change before the note: key 60 a semitone up.
printf '\115\124\150\144\000\000\000\006\000\000\000\001\001\340\115\124\162\153\000\000\000\033\000\360\013\177\177\010\002\000\001\074\075\000\000\367\000\220\074\144\203\140\200\074\000\000\377\057\000' > "$dir/tune.mid"
printf '\115\124\150\144\000\000\000\006\000\000\000\001\001\340\115\124\162\153\000\000\000\015\000\220\074\144\203\140\200\074\000\000\377\057\000' > "$dir/plain.mid"
"$render" --midi "$dir/tune.mid" --seconds 1 --quiet --out "$dir/u1.wav" || no "render of a MIDI file with a tuning message"
"$render" --midi "$dir/plain.mid" --seconds 1 --quiet --out "$dir/u0.wav" || no "render of the same file without it"
cmp -s "$dir/u0.wav" "$dir/u1.wav" && no "the MIDI tuning message changed nothing"
printf 'bad\n2\n100.0\nfifth\n' > "$dir/bad.scl"
printf '12\n0\n127\n60\n69\n0\n12\n' > "$dir/bad.kbm"
head -c 1100000 /dev/zero | tr '\000' '!' > "$dir/big.scl"
expect_line() {
    want="$1"; shift
    msg=$("$render" "$@" 2>&1 >/dev/null)
    [ $? -ne 0 ] || no "exit 0 for: $*"
    echo "$msg" | grep -q -e "$want" || no "no \"$want\" for: $* ($msg)"
}
expect_line "bad.scl: line 4: \"fifth\" is not a pitch" --scl "$dir/bad.scl" --note 60:0:1 --out "$dir/x.wav"
expect_line "bad.kbm: line 6: the reference frequency" --kbm "$dir/bad.kbm" --note 60:0:1 --out "$dir/x.wav"
expect_line "--scl .*missing.scl: the file cannot be found" --scl "$dir/missing.scl" --note 60:0:1 --out "$dir/x.wav"
expect_line "larger than 1 MiB" --scl "$dir/big.scl" --note 60:0:1 --out "$dir/x.wav"
expect_error --scl --out "$dir/x.wav"

[ $fail = 0 ] && echo "quorvane-render: ok"
exit $fail
