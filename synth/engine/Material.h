#pragma once
// The 13 materials: base ring time at 500 Hz, how ring time falls with
// frequency, the strike-gain tilt and the fixed per-partial detune in cents.

namespace quor {

struct Material {
    const char* name;
    double decay;  // seconds to -60 dB at 500 Hz, before the decay knob
    double hf;
    double bright;
    double grain;  // cents
};

constexpr int numMaterials = 13;

// Index 0..12; callers clamp.
const Material& material(int index);

} // namespace quor
