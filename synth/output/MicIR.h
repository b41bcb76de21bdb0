#pragma once
// Synthetic stereo impulse responses of the three distant microphones. Each
// response is a direct impulse, a few early reflections and a three-band noise
// tail, every part normalised to its own energy so all microphones carry the
// same total. Built on the worker thread: makeIR allocates freely, and its
// random sources have fixed seeds, so the same inputs give the same bytes.

#include <cstdint>
#include <vector>

namespace quor {

struct MicIR {
    int seed;           // early-reflection generator
    double distance;    // metres; delays the direct sound
    bool spreadDirect;  // direct impulse spread over four samples
    double direct;      // energies of the three parts (sum 1)
    double early;
    double late;
    int reflections;    // per channel
    double earlyMin;    // seconds
    double earlyMax;
    double tailStart;   // seconds
    double tailFade;    // seconds, fade-in time constant
    double width;       // share of independent noise per tail channel
    double darkOffset;  // added to the hall darkness
};

constexpr int numMics = 3;

// Index 0..2 ("mic2m", "micAud", "micAmb"); callers clamp.
const MicIR& micDef(int index);

// The stereo response for a decay time T (seconds) and darkness D (0..1);
// left and right are replaced, both of the same length.
void makeIR(const MicIR& mic, double fs, double T, double D, std::vector<float>& left,
            std::vector<float>& right, std::uint32_t seed);

} // namespace quor
