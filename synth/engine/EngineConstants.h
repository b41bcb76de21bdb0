#pragma once
// The engine's fixed numbers, in a header of their own (values only, no
// functions) so the engine and every kernel file, each compiled for its own
// instruction set, read one definition.

namespace quor::engine {

constexpr double VG = 3.0;      // output gain of the mode sum
constexpr double U_REF = 0.03;  // reference strike-point displacement
constexpr double E_REF = 0.08;  // voice energy just after a full strike

// The ring-time law: T60 = mDecay * ringGain * x / (ringKnee + x) with
// x = (fk / ringRefHz)^-mHf, held within [ringMin, ringMax] seconds; a T60 of
// T is a decay rate of ln1000 / T per second (60 dB).
constexpr double ringRefHz = 500.0;
constexpr double ringGain = 3.0;
constexpr double ringKnee = 2.0;
constexpr double ringMin = 0.004;  // s
constexpr double ringMax = 200.0;  // s
constexpr double ln1000 = 6.908;
constexpr double lowestHz = 10.0;  // slots sounding below this are muted

// Span of the per-hit variation's two phases (kept at 6.283 rather than two
// pi: the variation patterns are drawn on this span).
constexpr double varyPhaseSpan = 6.283;

} // namespace quor::engine
