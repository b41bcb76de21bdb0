#include "MidiTuning.h"

#include <cmath>

namespace quor {
namespace {

constexpr std::uint8_t nonRealTime = 0x7e, realTime = 0x7f, tuningId = 0x08;

double equalHz(double semitones) { return 440.0 * std::pow(2.0, (semitones - 69.0) / 12.0); }

// Three bytes: the semitone below the pitch and a 14-bit fraction of it
// above; 7F 7F 7F leaves the key as it is.
bool keyPitch(const std::uint8_t* p, double& hz) {
    if (p[0] == 0x7f && p[1] == 0x7f && p[2] == 0x7f) return false;
    hz = equalHz(p[0] + ((p[1] << 7) | p[2]) / 16384.0);
    return true;
}

// A dump ends in the exclusive-or of everything from the 7E on, in 7 bits.
bool checksumOk(const std::uint8_t* body, int n) {
    std::uint8_t x = 0;
    for (int i = 0; i < n - 1; ++i) x ^= body[i];
    return (x & 0x7f) == body[n - 1];
}

void keyDump(const std::uint8_t* keys, TuningChange& out) {
    for (int k = 0; k < 128; ++k) {
        double hz = 0;
        if (!keyPitch(keys + 3 * k, hz)) continue;
        out.key[out.count] = static_cast<std::uint8_t>(k);
        out.hz[out.count++] = hz;
    }
}

void singleNotes(const std::uint8_t* entries, int count, TuningChange& out) {
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* e = entries + 4 * i;
        double hz = 0;
        if (!keyPitch(e + 1, hz)) continue;
        out.key[out.count] = e[0];
        out.hz[out.count++] = hz;
    }
}

// Twelve offsets from equal temperament in cents, one per pitch class, for
// every key.
void scaleOctave(const double* cents, TuningChange& out) {
    for (int k = 0; k < 128; ++k) {
        out.key[out.count] = static_cast<std::uint8_t>(k);
        out.hz[out.count++] = 440.0 * std::pow(2.0, (k - 69) / 12.0 + cents[k % 12] / 1200.0);
    }
}

// 1-byte form: 00..7F is -64..+63 cents; 2-byte form: 14 bits, 2000H at
// equal temperament, steps of 100/8192 cents.
void octaveCents(const std::uint8_t* p, bool twoBytes, double* cents) {
    for (int i = 0; i < 12; ++i)
        cents[i] = twoBytes ? (((p[2 * i] << 7) | p[2 * i + 1]) - 8192) * (100.0 / 8192.0) : p[i] - 64.0;
}

} // namespace

bool readTuningMessage(const std::uint8_t* data, int size, TuningChange& out) {
    if (data == nullptr || size <= 0) return false;
    if (data[0] == 0xf0) { ++data; --size; }
    if (size > 0 && data[size - 1] == 0xf7) --size;
    if (size < 5) return false;
    for (int i = 0; i < size; ++i)
        if (data[i] & 0x80) return false;
    const std::uint8_t kind = data[0];
    if ((kind != nonRealTime && kind != realTime) || data[2] != tuningId) return false;
    const bool rt = kind == realTime;
    out.realTime = rt;
    out.count = 0;
    const std::uint8_t* b = data;
    switch (data[3]) {
        case 0x01:  // bulk dump: program, name, 128 keys, checksum
            if (rt || size != 406 || !checksumOk(b, size)) return false;
            keyDump(b + 21, out);
            return true;
        case 0x04:  // key-based dump: bank, program, name, 128 keys, checksum
            if (rt || size != 407 || !checksumOk(b, size)) return false;
            keyDump(b + 22, out);
            return true;
        case 0x02:  // single-note change: program, count, entries
            if (!rt || size < 6 || size != 6 + 4 * b[5]) return false;
            singleNotes(b + 6, b[5], out);
            return true;
        case 0x07:  // single-note change with bank: bank, program, count, entries
            if (size < 7 || size != 7 + 4 * b[6]) return false;
            singleNotes(b + 7, b[6], out);
            return true;
        case 0x05:    // scale/octave dump, 1-byte: bank, program, name, 12 offsets, checksum
        case 0x06: {  // 2-byte: 24 bytes of offsets
            const bool two = data[3] == 0x06;
            if (rt || size != (two ? 47 : 35) || !checksumOk(b, size)) return false;
            double cents[12];
            octaveCents(b + 22, two, cents);
            scaleOctave(cents, out);
            return true;
        }
        case 0x08:    // scale/octave, 1-byte: three bytes of channels, 12 offsets
        case 0x09: {  // 2-byte
            const bool two = data[3] == 0x09;
            if (size != (two ? 31 : 19)) return false;
            // Channels are not told apart, but a message for none changes nothing.
            if ((b[4] | b[5] | b[6]) == 0) return true;
            double cents[12];
            octaveCents(b + 7, two, cents);
            scaleOctave(cents, out);
            return true;
        }
        default:
            return false;
    }
}

} // namespace quor
