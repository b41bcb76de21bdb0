#pragma once
// The value laws: how a knob's 0..1 position becomes the quantity it sets
// (seconds of hall, a microphone's gain, a note's decay, the glide time). The
// texts that show them live beside the parameter table. The worker, the
// output stage, the host's value texts and the records tool all take them
// from here, and the page's copies are checked against the records, so a law
// is changed in one place. Each is written with exactly the operations and
// types its users had, so the numbers (and the renders) stay the same to the
// last bit.

#include <cmath>

namespace quor::law {

// Hall decay: 0.3 s at 0, 12 s at 1, exponential between.
inline double hallSeconds(double v) { return 0.3 * std::pow(40.0, v); }

// A microphone's gain: 2 v^2, so 0.707 is unity. In float for the worker's
// mix weights, in double for the output stage and the value texts.
template <typename T>
constexpr T micGain(T v) {
    return T(2) * v * v;
}
// Below this gain a microphone's text reads "off".
inline constexpr double micOffGain = 0.001;

// A material's decay scaled by the knob: a quarter at 0, four times at 1.
inline double decaySeconds(double materialDecay, double v) { return materialDecay * std::pow(4.0, 2.0 * v - 1.0); }

// Glide (portamento) time: 2 v^2 seconds.
inline double glideSeconds(double v) { return 2.0 * v * v; }

// Width in percent (100 is as recorded) and pan in percent left (<0) or right.
inline float widthPercent(float v) { return 200.0f * v; }
inline float panPercent(float v) { return (v - 0.5f) * 200.0f; }

} // namespace quor::law
