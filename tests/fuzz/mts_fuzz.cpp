// MIDI Tuning Standard messages: any bytes read without harm, and a message
// that reads retunes only real keys to finite, positive frequencies.
#include <cmath>
#include <cstdint>

#include "MidiTuning.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quor::TuningChange change;
    if (!quor::readTuningMessage(data, (int) std::min<size_t>(size, 1 << 20), change)) return 0;
    if (change.count < 0 || change.count > 128) __builtin_trap();
    for (int i = 0; i < change.count; ++i)
        if (change.key[i] > 127 || !(change.hz[i] > 0 && std::isfinite(change.hz[i]))) __builtin_trap();
    return 0;
}
