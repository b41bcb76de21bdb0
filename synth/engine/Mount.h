#pragma once
// The mount: five damped resonators shared by every voice, which the voices'
// exciter forces and strike-point velocities drive, and which knocks (short
// trains of random kicks started by hits) shake from outside. Each
// resonator's tuning and input gain are drawn afresh at every hit, from the
// engine's generator, so a rattle never repeats exactly. The per-sample step
// is inline for the engine's output loop; the rest runs per hit and per slice.

#include <cmath>
#include <numbers>

namespace quor {

class Mount {
public:
    static constexpr int nModes = 5;
    static constexpr double freq[nModes] = {62, 148, 371, 923, 2140};  // Hz
    static constexpr double decay[nModes] = {18, 30, 55, 90, 140};     // 1/s
    static constexpr double gain[nModes] = {1, 0.7, 0.5, 0.3, 0.2};    // output weights
    static constexpr int maxTrains = 6;

    // A train of count knocks, gap seconds apart (the gap widens by 15% a
    // knock), each of about amp.
    struct Train { bool on = false; int count = 0; double t = 0, gap = 0, amp = 0; };

    // Silences the resonators and stops every train.
    void reset() {
        for (int k = 0; k < nModes; ++k) x[k] = y[k] = 0;
        for (Train& t : trains) t = Train();
    }

    // New tuning and input gains at rate fs, drawn from rand (0 <= u < 1).
    template <class Rand>
    void retune(double fs, Rand&& rand) {
        for (int k = 0; k < nModes; ++k) {
            const double r = std::exp(-decay[k] / fs);
            const double w = 2.0 * std::numbers::pi * freq[k] * (1.0 + 0.08 * (rand() - 0.5)) / fs;
            a[k] = r * std::cos(w);
            b[k] = r * std::sin(w);
            inGain[k] = 0.55 + 0.9 * rand();
        }
    }

    // Starts a train in the first idle slot; with all busy, none.
    void startTrain(int count, double gap, double amp);

    // Advances the trains by one slice of n samples at rate fs, kicking
    // those whose next knock falls due.
    template <class Rand>
    void advanceTrains(int n, double fs, Rand&& rand) {
        for (Train& t : trains) {
            if (!t.on) continue;
            t.t -= n;
            if (t.t <= 0) {
                kick(t.amp * (0.5 + rand()), rand);
                t.t = t.gap * (0.6 + 0.8 * rand()) * fs;
                t.gap *= 1.15;
                if (--t.count <= 0) t.on = false;
            }
        }
    }

    // One sample driven by inp; returns the weighted sum of the resonators.
    double step(double inp) {
        double out = 0;
        for (int k = 0; k < nModes; ++k) {
            const double xn = a[k] * x[k] - b[k] * y[k] + inp * inGain[k];
            y[k] = b[k] * x[k] + a[k] * y[k];
            x[k] = xn;
            out += gain[k] * xn;
        }
        return out;
    }

    // State (the tests read it).
    double inGain[nModes] = {1, 1, 1, 1, 1};
    double a[nModes] = {}, b[nModes] = {};  // r cos w, r sin w
    double x[nModes] = {}, y[nModes] = {};
    Train trains[maxTrains];

private:
    template <class Rand>
    void kick(double amp, Rand&& rand) {
        for (int k = 0; k < nModes; ++k) y[k] += amp * (0.3 + 0.7 * rand()) * (1.0 - 0.15 * k);
    }
};

} // namespace quor
