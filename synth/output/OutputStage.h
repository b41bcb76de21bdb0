#pragma once
// The arithmetic of the output stage, run chunk by chunk on the audio thread.
// A block calls setTargets once, then per chunk: mix (body, and the dry/body
// mix at the output volume, into the float mix buffer), room (whether to
// reset and run the caller's convolution on a copy of the mix), and finish
// (close microphone plus convolved room, a stereo-linked soft-knee limiter,
// the soft clipper, width and pan, into the host's buffer). The convolution is
// the caller's; everything here works on caller-owned buffers, keeps its state
// in plain members and never allocates.

#include <atomic>

#include "BodyBank.h"

namespace quor {

// norm · tanh(1.2 · clamp(x, -1, 1)), norm = 1 / tanh(1.2): 0 → 0, ±1 → ±1.
double softClip(double x);

// One-pole glide towards a target, advanced once per sample before use.
struct Smoother {
    double current = 0;
    double target = 0;
    double coef = 0;

    double next() {
        current += coef * (target - current);
        return current;
    }
};

struct Stereo {
    double l, r;
};

// Width w in 0..2 (1 leaves the pair alone, 0 is mono, 2 is 1.5·L − 0.5·R).
Stereo applyWidth(double w, Stereo x);

// Pan position q in -1..1 folded into the pair: at -1 everything lands on the
// left, at 0 nothing changes, at 1 everything lands on the right.
struct PanFold {
    double q = 0;
    double cosT = 0;
    double sinT = 1;

    static PanFold at(double q);
    Stereo apply(Stereo x) const;
};

// Stereo-linked limiter: 6:1 above -4 dB, a soft exponential knee from -12 dB,
// makeup gain, and gain smoothing in the arcsine domain (fast attack, slow
// release) with no look-ahead.
struct Limiter {
    double t1 = 0;        // knee start
    double t2 = 0;        // knee end
    double curvature = 0; // knee curvature u
    double kneeTopDb = 0; // W: knee output at t2 in dB
    double makeup = 1;
    double attack = 0;
    double release = 0;
    double state = 1;     // smoothed gain, arcsine domain

    void prepare(double sampleRate);

    // Static curve: output level for an input peak.
    double curve(double peak) const;
    // Target gain for an input peak (1 when quiet, never above 1).
    double targetGain(double peak) const;
    // Advances the gain state for one sample's peak; returns the applied gain
    // including makeup.
    double next(double peak);
    // Output of limiter and clipper for a steady single-channel input peak
    // once the gain has settled.
    double steadyLevel(double peak) const;

    // The knee curvature found by bisection on the slope at the knee's end.
    static double findCurvature(double t1, double t2);

private:
    double lastState = -1;  // caches sin() while the state rests
    double lastGain = 0;
    double settledA = 1;    // asin(1) / (pi/2) as this library computes it
};

// Plain parameter values the stage follows (live values, real units).
struct OutputTargets {
    int body = 0;  // "body", truncated
    double bodyMix = 0;
    double vol = 0;
    double micClose = 0;
    double width = 0.5;
    double pan = 0.5;
};

struct RoomStep {
    bool run;    // convolve this chunk
    bool reset;  // clear the convolution's state before running it
};

struct OutputStage {
    Smoother dry, body, volume, close, width, pan;
    Limiter limiter;
    bool bodySelected = false;
    bool roomRunning = false;

    // Limiter constants, smoother coefficients and starting values for a
    // rate, each glide then run to rest at its target from live (as silence
    // would leave it).
    static constexpr int settleLimit = 1 << 22;
    void prepare(double sampleRate, const OutputTargets& live);
    // Once per block.
    void setTargets(const OutputTargets& live);

    // True while the body has to run: selected, or its gain still fading.
    bool bodyActive() const;

    // Body and dry/body mix at the output volume for n samples. bodyL/bodyR
    // are scratch (n doubles, overwritten); the mix is written as floats.
    void mix(BodyBank& bank, const double* engineL, const double* engineR, double* bodyL, double* bodyR,
             float* mixL, float* mixR, int n);

    // Decides, once per chunk, whether the room runs and whether its
    // convolution must be reset first. irReady is the caller's acquire load;
    // a pending reset request is taken with one exchange, and only while the
    // room ran in the previous chunk (a room that starts is reset anyway).
    RoomStep room(bool irReady, std::atomic<bool>& irResetRequest);

    // Close microphone plus room (roomL/roomR null when the room is silent),
    // limiter, clipper, width and pan into outL and outR (outR may be null for
    // a single-channel output). Returns the larger of peak and the chunk's
    // output peak.
    float finish(const float* mixL, const float* mixR, const float* roomL, const float* roomR, float* outL,
                 float* outR, int n, float peak);
};

} // namespace quor
