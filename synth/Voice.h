#pragma once
// One voice of the engine: the state of its 256 modes as aligned structures of
// arrays (so the per-sample update runs over whole vectors of modes), and the
// scalar state of its note, damper, exciter and pick click. A voice is a plain
// record; every rule that changes it lives in quor::Engine.

#include "ModeTable.h"

namespace quor {

struct Voice {
    // Mode state and coefficients; slot k belongs to degree k / 4.
    alignas(64) double x[M] = {};
    alignas(64) double y[M] = {};
    alignas(64) double a[M] = {};  // r cos w
    alignas(64) double b[M] = {};  // r sin w
    alignas(64) double vg[M];      // per-hit strike gain variation
    alignas(64) double vgi[M] = {}; // vg * gi, precombined once per call

    bool active = false;
    bool held = false;
    bool sust = false;
    bool fresh = true;
    bool mFirst = false;
    bool pkOn = false;

    int note = -1;
    int kmax = M;
    int hi = 0;
    int ex = 0;  // 0 none, 1 mallet, 2 pluck, 3 bow
    int mt = 0, pt = 0;
    int pTb = 1;

    double f0 = 440, fT = 440;
    double vel = 0;
    double w0 = 0.05;
    double us = 0, vs = 0;
    double E = 0, Es = 0;
    double glide = 1;
    double d = 0, dT = 0, dRate = 0;
    double mx = 0, mv = 0, mk = 0, mh = 0, mArm = 0, mGap = 0;
    double pF = 0, pTau = 1;
    double pkx = 0, pky = 0, pka = 0, pkb = 0;
    double bEnv = 0;
    // A bowed voice's steady push only leans the object aside; what it sends
    // on (output, strike-point velocity, force for the mount) loses its
    // running means, in this order.
    bool dcOut = false;
    double dcMean[4] = {};
    double nlp = 0, nlp2 = 0;
    double Fp = 0;

    Voice() { for (double& g : vg) g = 1.0; }
};

} // namespace quor
