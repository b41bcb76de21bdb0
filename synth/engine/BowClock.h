#pragma once
// The bowed voices' own clock. A bow and the object push each other once per
// sample, and that stick-slip loop settles on another motion with another
// time step, so away from 48 kHz a bowed note runs at 48 kHz whatever the
// host's rate. This holds what the clock keeps between host segments: the
// sum of its voices (left, right, strike-point velocity, exciter force), the
// fade of a stolen voice on the clock, what each voice keeps from one of the
// clock's slices to the next, and the windowed-sinc interpolator that
// carries the sum to the host's rate, rsHalf clock samples late. The engine
// renders the voices into it (Engine::renderOwn); this class knows nothing of
// voices.

#include <cstdint>

#include "EngineKernels.h"
#include "ModeTable.h"

namespace quor {

class BowClock {
public:
    static constexpr int maxSlice = 128;              // the engine's slice, in clock samples here
    // The interpolator's taps for each phase of a host sample between two
    // clock samples: exact for rates whose phases repeat within rsMaxPhases
    // (44.1 kHz and its multiples have 147, 96 and 192 kHz 2 and 4), the
    // nearest of rsMaxPhases otherwise.
    static constexpr int rsHalf = 16;                 // clock samples either side
    static constexpr int rsTaps = 2 * rsHalf;
    static constexpr int rsMaxPhases = 256;
    static constexpr double lowest = 12000;           // below this the voices keep the host's rate
    static constexpr int maxSegment = 4 * maxSlice + 2;  // clock samples in one slice at the lowest rate
    static constexpr int fadeCap = 512;               // a power of two above 5 ms of the clock

    // Silences the clock and, for a host at fs (counted in whole hertz as
    // gridRate), decides whether it runs and sets up its interpolator.
    void prepare(double fs, long long gridRate);
    // Drops every sound on the clock: its sum's history and any fade.
    void silence();

    // Clock samples at or before host sample j (the clock's sample 0 falls on
    // host sample 0): the generator's grid points up to it.
    std::uint64_t samplesTo(std::uint64_t j) const;
    // Host samples j0 .. j0 + n - 1 from the clock's sum in lin, whose entry
    // rsTaps holds clock sample k0 (and the rsTaps before it the ones before).
    void resample(std::uint64_t j0, std::uint64_t k0, int n, double* const* out) const;
    // Adds (l, r) to the fade at clock sample k.
    void addFade(std::uint64_t k, double l, double r) {
        const auto f = static_cast<int>(k & (fadeCap - 1));
        fadeL[f] += l;
        fadeR[f] += r;
    }
    // Takes the fade due at clock sample k (zero past its end) into left and right.
    void takeFade(std::uint64_t k, double& l, double& r) {
        if (k < fadeEnd) {
            const auto f = static_cast<int>(k & (fadeCap - 1));
            l = fadeL[f];
            r = fadeR[f];
            fadeL[f] = fadeR[f] = 0;
        } else {
            l = r = 0;
        }
    }

    bool on = false;
    // The voices on the clock summed: its last rsTaps samples, and a
    // segment's after them.
    alignas(64) double hist[rsTaps][4] = {};
    alignas(64) double lin[rsTaps + maxSegment][4] = {};
    // The clock sample the fade ends at, and the one after the last that held
    // any sound.
    std::uint64_t fadeEnd = 0, liveEnd = 0;
    // A segment's sympathy bus and random draws per clock sample, and the
    // constants its voices render with.
    double bus[maxSegment] = {};
    std::uint8_t draws[maxSegment] = {};
    CallConsts consts = {};
    // What a voice on the clock keeps from one of the clock's slices to the
    // next (the engine's slices are the host's): its largest force and
    // whether it sums its displacement per sample; and the slice's glide
    // level and portamento step for its slices.
    double fmax[NV] = {};
    bool needUs[NV] = {};
    double lvGlide = 0, portaT = 1;

private:
    long long gridRate = 48000;
    int rsPhases = 1;
    long long rsDiv = 1;   // host-rate remainder per phase, when exact (0 otherwise)
    alignas(64) double rsTab[rsMaxPhases + 1][rsTaps] = {};
    double fadeL[fadeCap] = {}, fadeR[fadeCap] = {};
};

} // namespace quor
