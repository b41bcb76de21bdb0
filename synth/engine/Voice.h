#pragma once
// One voice of the engine: the state of its 256 modes as aligned structures of
// arrays (so the per-sample update runs over whole vectors of modes), and the
// scalar state of its note, damper, exciter and pick click. A voice is a plain
// record; every rule that changes it lives in quor::Engine and its exciters
// (Exciters.h). The short field names are the engine's own; each says below
// what it holds and in what unit (displacements and forces are in the
// model's own units, where a full strike moves the strike point by about 0.03).

#include "ModeTable.h"

namespace quor {

// What Voice::ex holds: the exciter running on the voice, if any. (The
// "exciter" parameter's choices are quor::Exciter; these codes are shifted by
// one to leave 0 for none.)
enum RunningExciter : int { exNone = 0, exMallet = 1, exPluck = 2, exBow = 3 };

struct Voice {
    // Mode state and coefficients; slot k belongs to degree k / 4.
    alignas(64) double x[M] = {};   // mode state, the velocity-like component
    alignas(64) double y[M] = {};   // mode state, the displacement-like component
    alignas(64) double a[M] = {};   // r cos w: per-sample decay r times the rotation by w = 2 pi f / fs
    alignas(64) double b[M] = {};   // r sin w
    alignas(64) double vg[M];       // per-hit strike gain variation, about 1
    alignas(64) double vgi[M] = {}; // vg * gi, precombined once per call
    // Each slot's per-sample decay r at the last full coefficient update, and
    // the fundamental it was made at: a bend alone keeps them (Engine::retuneVoice).
    alignas(64) double decay[M] = {};
    double decayHz = 0;

    bool active = false;  // sounding and processed
    bool held = false;    // its key is down
    bool sust = false;    // released, kept sounding by the pedal
    bool fresh = true;    // coefficients must be recomputed before the next sample
    bool mFirst = false;  // mallet: not yet in contact since the hit
    bool pkOn = false;    // pick click sounding

    int note = -1;  // MIDI note number
    int kmax = M;   // slots whose coefficients are valid
    int hi = 0;     // slots processed in this call (the active range)
    int ex = exNone;  // the running exciter (RunningExciter)
    int mt = 0;     // mallet: samples since the hit
    int pt = 0;     // pluck: samples since the hit
    int pTb = 1;    // pluck: length of the catch-and-bend ramp, samples

    double f0 = 440, fT = 440;  // base frequency and its portamento target, Hz
    double vel = 0;             // velocity of the current hit after variation, 0.01..1
    double w0 = 0.05;           // 2 pi (sounding fundamental) / fs, radians per sample
    double us = 0, vs = 0;      // strike-point displacement and velocity, last sample
    double E = 0, Es = 0;       // voice energy and its smoothed value (E_REF after a full strike)
    double glide = 1;           // pitch factor of the glide incidental (not the portamento)
    double d = 0, dT = 0;       // damper position and target: 0 lifted, 1 down
    double dRate = 0;           // damper travel per sample
    double mx = 0, mv = 0;      // mallet position (negative: away from the surface) and velocity towards it
    double mk = 0;              // mallet Hertz contact stiffness for a unit mass, (3.218 / contact time)^2.5
    double mh = 0;              // mallet Hunt-Crossley loss, per unit velocity
    double mArm = 0;            // the arm's push on the mallet during the first 45 ms (acceleration)
    double mGap = 0;            // mallet's starting distance from the surface
    double pF = 0;              // pluck force scale (times w0)
    double pTau = 1;            // pluck release time constant, samples
    double pkx = 0, pky = 0;    // pick-click resonator state
    double pka = 0, pkb = 0;    // pick-click resonator: r cos w, r sin w (2.5-5.5 kHz)
    double bEnv = 0;            // bow pressure envelope, 0..1 (about 50 ms to press or lift)
    // A bowed note is the full bow's note made smaller by this factor (its
    // velocity): every motion and force of the voice, and what the buzz,
    // coupling and glide read of them, scale with it. 1 for struck and
    // plucked notes.
    double bowScale = 1;
    // A bowed voice's steady push only leans the object aside; what it sends
    // on (output, strike-point velocity, force for the mount) loses its
    // running means, in this order.
    bool dcOut = false;
    double dcMean[4] = {};
    double nlp = 0;             // noise low-passed per sample (coefficient 0.2), about +-0.5
    double nlp2 = 0;            // slower noise for the bow hair's roughness (coefficient 0.002)
    double Fp = 0;              // total force on the strike point in the previous sample
    double wn = 0;              // the last random draw, held between the draws of the time grid
    // Runs at render::refRate whatever the host's rate, its outputs
    // resampled to the host's (a bowed note away from 48 kHz, see Engine).
    bool ownClock = false;

    // The note's own expression (a finger's bend, pressure and timbre on its
    // channel, or polyphonic aftertouch). Neutral values leave the note as a
    // plain MIDI note plays it, bit for bit.
    int chan = 0;          // the channel its note came on; 0 when notes are keyed by number alone
    bool follows = true;   // still takes its channel's bend, pressure and timbre
    bool retune = false;   // its own bend moved: retune at the next slice
    bool expr = false;     // its output passes the expression stage (Engine::expressOut)
    double bend = 1;       // its own pitch factor, on top of the engine's bend
    double press = 0;      // pressure, 0..1
    double timbre = 0.5;   // 0..1, 0.5 neutral
    double hardShift = 0;  // the timbre's share of the strike's hardness and the bow's pressure
    double xGain = 1, xHigh = 1;  // the stage's level and treble gain, gliding to their targets
    double xLpL = 0, xLpR = 0;    // the stage's low-pass states, left and right

    Voice() { for (double& g : vg) g = 1.0; }
};

} // namespace quor
