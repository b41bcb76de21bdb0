#pragma once
// The body an object is mounted in: up to 32 band-pass resonators (peak gain 1)
// spread at fixed pseudo-random places over the body's range, plus an optional
// low air resonance. setup() runs on the audio thread, so the bank is a fixed
// array of records and never allocates; each record carries its own left and
// right filter state because process() runs one resonator at a time over a
// whole chunk, which keeps a record's coefficients and state in registers.

#include <cstdint>

namespace quor {

struct BodyDef {
    const char* name;
    double fLo;  // Hz
    double fHi;  // Hz
    int count;   // spread resonators, 0 = no body
    double q;
    int seed;
    double air;  // Hz, 0 = no air resonance
};

constexpr int numBodies = 7;

// Index 0..6; callers clamp (setup treats anything else as "None").
const BodyDef& bodyDef(int index);

struct BodyBank {
    static constexpr int maxResonators = 32;

    struct Resonator {
        double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double g = 0;
        double s1L = 0, s2L = 0, s1R = 0, s2R = 0;
    };

    // Frequency, quality and gain of one resonator before sample-rate work.
    struct Entry {
        double freq, q, gain;
    };

    Resonator resonators[maxResonators];
    int count = 0;
    int body = 0;

    // Coefficients for a body index and sample rate; clears every filter state.
    void setup(int body, double fs);

    // The body's resonator list and normalisation gain, independent of the
    // sample rate. Returns the number of entries written to out (at most 32).
    static int spread(int body, Entry out[maxResonators], double& norm);

    // Adds the bank's response to x into out (callers clear out first, so an
    // empty bank leaves silence). Allocation-free.
    void process(const double* inL, const double* inR, double* outL, double* outR, int n);
};

} // namespace quor
