#include "BodyBank.h"

#include <cmath>
#include <numbers>

namespace quor {

const BodyDef& bodyDef(int index) {
    static const BodyDef table[numBodies] = {
        {"None", 0, 0, 0, 0, 0, 0},
        {"Wood Frame", 250, 3000, 14, 12, 3, 0},
        {"Box", 110, 2200, 16, 10, 5, 105},
        {"Guitar Body", 180, 3500, 18, 15, 8, 98},
        {"Soundboard", 60, 4200, 24, 22, 13, 0},
        {"Metal Tank", 80, 6000, 24, 70, 21, 0},
        {"Cave", 40, 1600, 24, 55, 34, 0},
    };
    return table[index];
}

int BodyBank::spread(int body, Entry out[maxResonators], double& norm) {
    norm = 0;
    const BodyDef& def = bodyDef(body >= 0 && body < numBodies ? body : 0);
    if (def.count == 0) return 0;

    int n = 0;
    if (def.air > 0) out[n++] = {def.air, 5, 1.6};

    std::uint32_t x = static_cast<std::uint32_t>(def.seed) * 101u + 7u;
    auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return x / 4294967296.0;
    };
    for (int i = 0; i < def.count && n < maxResonators; ++i) {
        const double u1 = next(), u2 = next(), u3 = next();
        const double p = (i + 0.2 + 0.6 * u1) / def.count;
        out[n++] = {def.fLo * std::pow(def.fHi / def.fLo, p), (0.6 + 0.8 * u2) * def.q, 0.5 + 0.7 * u3};
    }
    norm = 0.9 * std::sqrt(def.q / n);
    return n;
}

void BodyBank::setup(int newBody, double fs) {
    body = newBody;
    count = 0;
    for (Resonator& r : resonators) r = Resonator{};

    Entry entries[maxResonators];
    double norm = 0;
    const int n = spread(newBody, entries, norm);
    for (int k = 0; k < n; ++k) {
        Resonator& r = resonators[k];
        const Entry& e = entries[k];
        const double w = e.freq / (fs / 2);
        // At or above Nyquist the resonator stays silent but keeps its place
        // in the normalisation, so a body is equally loud at every rate.
        if (w > 0 && w < 1) {
            const double alpha = std::sin(std::numbers::pi * w) / (2 * e.q);
            r.b0 = alpha / (1 + alpha);
            r.b1 = 0;
            r.b2 = -alpha / (1 + alpha);
            r.a1 = -2 * std::cos(std::numbers::pi * w) / (1 + alpha);
            r.a2 = (1 - alpha) / (1 + alpha);
        }
        r.g = e.gain * norm;
    }
    count = n;
}

namespace {

// Coefficients copied out of the record: out[] is double too, so reading them
// through the record would make the compiler reload them after every store.
struct Coef {
    double b0, b1, b2, a1, a2;
    explicit Coef(const BodyBank::Resonator& r) : b0(r.b0), b1(r.b1), b2(r.b2), a1(r.a1), a2(r.a2) {}

    // One transposed direct-form II step.
    double step(double x, double& s1, double& s2) const {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
};

} // namespace

void BodyBank::process(const double* inL, const double* inR, double* outL, double* outR, int n) {
    // Two resonators per pass give the CPU four independent recursions to
    // overlap; the additions into out keep resonator order, so the sum is the
    // same as one resonator at a time.
    int k = 0;
    for (; k + 1 < count; k += 2) {
        Resonator& r0 = resonators[k];
        Resonator& r1 = resonators[k + 1];
        const Coef c0(r0), c1(r1);
        const double g0 = r0.g, g1 = r1.g;
        double p1L = r0.s1L, p2L = r0.s2L, p1R = r0.s1R, p2R = r0.s2R;
        double q1L = r1.s1L, q2L = r1.s2L, q1R = r1.s1R, q2R = r1.s2R;
        for (int i = 0; i < n; ++i) {
            const double xl = inL[i], xr = inR[i];
            const double y0l = c0.step(xl, p1L, p2L);
            const double y0r = c0.step(xr, p1R, p2R);
            const double y1l = c1.step(xl, q1L, q2L);
            const double y1r = c1.step(xr, q1R, q2R);
            outL[i] = (outL[i] + g0 * y0l) + g1 * y1l;
            outR[i] = (outR[i] + g0 * y0r) + g1 * y1r;
        }
        r0.s1L = p1L; r0.s2L = p2L; r0.s1R = p1R; r0.s2R = p2R;
        r1.s1L = q1L; r1.s2L = q2L; r1.s1R = q1R; r1.s2R = q2R;
    }
    for (; k < count; ++k) {
        Resonator& r = resonators[k];
        const Coef c(r);
        const double g = r.g;
        double s1L = r.s1L, s2L = r.s2L, s1R = r.s1R, s2R = r.s2R;
        for (int i = 0; i < n; ++i) {
            outL[i] += g * c.step(inL[i], s1L, s2L);
            outR[i] += g * c.step(inR[i], s1R, s2R);
        }
        r.s1L = s1L; r.s2L = s2L; r.s1R = s1R; r.s2R = s2R;
    }
}

} // namespace quor
