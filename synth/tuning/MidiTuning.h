#pragma once
// The MIDI Tuning Standard's messages, as system exclusive data: single-note
// tuning changes (real-time, and with a bank in both forms), bulk and
// key-based tuning dumps, and scale/octave tunings in their 1-byte and
// 2-byte forms. Reading one turns it into new frequencies for some keys; it
// allocates nothing, so the audio thread reads each message at the sample
// where it arrives. The instrument holds one tuning, so the tuning program
// and bank a message names, and its device number, are not looked at.

#include <cstdint>

namespace quor {

struct TuningChange {
    // Real-time messages retune the notes already sounding on their keys;
    // the others take effect from the next note on each key.
    bool realTime = false;
    int count = 0;  // entries in key and hz
    std::uint8_t key[128] = {};
    double hz[128] = {};
};

// One message from its 0xF0 to its 0xF7 (either may be missing). False, with
// `out` undefined, for anything that is not a well-formed tuning change;
// true when it is one (a change of no key at all included).
bool readTuningMessage(const std::uint8_t* data, int size, TuningChange& out);

} // namespace quor
