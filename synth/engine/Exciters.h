#pragma once
// The three exciters a note can start with: the mallet (a Hertz contact with
// Hunt-Crossley loss, pushed by the arm and then falling back), the pluck (a
// catch-and-bend ramp, a release and the pick's click) and the bow
// (stick-slip friction against the strike point's velocity). Each is a small
// set of functions on a voice: start sets its state at a hit (per note,
// out of the audio loop's way), step advances it one sample inside a kernel's
// voice render. The steps are templates on the render's hot state, inline,
// and compiled into every kernel file without floating-point contraction, so
// all kernel sets agree on them exactly.

#include <cmath>

#include "Voice.h"

namespace quor {

namespace render {
inline double tanhFast(double z);  // EngineRender.h
}

struct MalletExciter {
    // Hit with velocity vel (0.01..1) and hardness hard (0..1); lvCon is the
    // contact incidental's level, which sets the mallet's start away from
    // the surface.
    static void start(Voice& v, double vel, double hard, double lvCon);

    // What a mallet step reads that is fixed for a call.
    struct Call {
        double dt;      // sub-step, 1 / (8 fs)
        double arm45;   // samples of the arm's push (45 ms)
        double stop30;  // samples after which the mallet stops at the latest (0.3 s)
        double con3;    // the contact level, at most 3
        double lvCon;   // the contact level
    };
    // One sample in eight sub-steps: the contact force into F, the contact
    // noise before it first touches into dir.
    template <class S>
    static void step(S& v, const Call& k, double& F, double& dir) {
        const double surf = 0.001 * v.us;
        const double acc = v.mt < k.arm45 ? v.mArm : -300.0;
        double fsum = 0;
        for (int s = 0; s < 8; ++s) {
            const double pen = v.mx - surf;
            double fh = 0;
            if (pen > 0) {
                fh = v.mk * pen * std::sqrt(pen) * (1.0 + v.mh * v.mv);
                if (fh < 0) fh = 0;
            }
            v.mv += k.dt * (acc - fh);
            v.mx += k.dt * v.mv;
            fsum += fh;
        }
        if (fsum > 0) {
            v.mFirst = false;
            F += 0.3 * fsum * k.dt * (1.0 + 0.15 * k.con3 * v.nlp);
        } else if (v.mFirst && v.mGap > 0) {
            const double t = 1.0 + v.mx / v.mGap;
            if (t > 0) dir += 0.02 * k.lvCon * v.vel * t * t * v.nlp;
        }
        v.mt += 1;
        if ((v.mt > k.arm45 && v.mx < -v.mGap - 0.002) || v.mt > k.stop30) v.ex = exNone;
    }
};

struct PluckExciter {
    // Pluck with velocity vel and hardness hard on a voice running at rate vfs.
    static void start(Voice& v, double vel, double hard, double vfs);

    // One sample: the finger's force into F; at the release the pick's
    // click starts (its resonator runs in the render, it outlasts the pluck).
    // w is this sample's noise, con4 the contact level at most 4, hard the
    // live hardness.
    template <class S>
    static void step(S& v, double w, double con4, double hard, double& F) {
        if (v.pt < v.pTb) {
            const double ph = static_cast<double>(v.pt) / v.pTb;
            F += v.pF * v.w0 * ph * std::sqrt(ph) * (1.0 + 0.25 * con4 * ph * ph * w);
        } else {
            const double e = std::exp(-(v.pt - v.pTb) / v.pTau);
            F += v.pF * v.w0 * e;
            if (v.pt == v.pTb) {
                v.pkx += v.vel * (0.3 + 0.7 * hard);
                v.pkOn = true;
            }
            if (e < 0.0001) v.ex = exNone;
        }
        v.pt += 1;
    }
};

struct BowExciter {
    // The full bow's speed (velocity 1). A bow slower than the friction
    // curve's peak only drags the object along and never sets it going, and
    // between fast speeds the bow locks onto one partial or another, so that
    // loudness would jump about with velocity. A bowed note is therefore the
    // full bow's note made smaller by Voice::bowScale, which falls linearly
    // with velocity to floor at velocity 0: the bow speed, and with it every
    // velocity and force of the bowed object, which is linear in them (see
    // step); the buzz's gap, the coupling's stiffening and the glide read the
    // motion relative to that scale. Every velocity speaks, with the same
    // motion, louder as the velocity rises.
    static constexpr double fullSpeed = 0.008 + 0.05 * 1.0;
    static constexpr double floor = 0.06;

    // The bow's strength from the hit's velocity and the pressure: pressure
    // takes it from the velocity's strength towards the full bow. Linear in
    // velocity down to a floor of about -23 dB, so the softest bow still
    // speaks on the quietest object (1 at full velocity, exactly).
    static double scaleOf(double vel, double press) {
        const double s = vel + (1.0 - vel) * press;
        return 1.0 - (1.0 - floor) * (1.0 - s);
    }
    static void start(Voice& v, double vel);
    // The strength follows the note's pressure, once per slice of n samples
    // at rate fs, smoothed.
    static void follow(Voice& v, int n, double fs);

    // What a bow step reads that is fixed for a call.
    struct Call {
        double rate;     // the pressure envelope's rate per sample (50 ms)
        double nlp2Rate; // the hair's roughness, per sample
        double force;    // force scale for the rate
        double con3, con4;
    };
    // One sample: the friction force into F. speed, press, inv and scale
    // are the voice's bow speed, pressure, 1 / bowScale and bowScale.
    template <class S>
    static void step(S& v, const Call& k, double w, double speed, double press, double inv, double scale,
                     double& F) {
        v.bEnv += ((v.held ? 1.0 : 0.0) - v.bEnv) * k.rate;
        v.nlp2 += k.nlp2Rate * (w - v.nlp2);
        // A soft bow is the full bow made smaller: its speed, the object's
        // motion and the force are all scale times theirs, so the friction
        // curve reads vr / scale.
        const double vr = speed * v.bEnv - v.vs - 0.5 * v.Fp;
        const double P = press * v.bEnv * (1.0 + 4.0 * k.con3 * v.nlp2);
        const double u = vr * inv;
        const double s = std::fabs(u) / 0.03;
        const double q = render::tanhFast(30.0 * u) * (0.2 + 0.8 / (1.0 + s * s));
        F += k.force * scale * P * (q + 0.08 * k.con4 * w * std::fabs(q));
        if (!v.held && v.bEnv < 0.001) { v.ex = exNone; v.bEnv = 0; }
    }

};

} // namespace quor
