/*
 * Sets each exciter's per-note state at a hit, which the per-sample steps in Exciters.h then read
 * and advance; the bow's strength also eases towards the note's live pressure once per slice.
 */
#include "Exciters.h"

#include <algorithm>
#include <numbers>

namespace quor {
namespace {
// A bowed note's strength follows pressure with this time constant.
constexpr double bowFollowSeconds = 0.01;
} // namespace

void MalletExciter::start(Voice& v, double vel, double hard, double lvCon) {
    // Hit speed rises faster than linearly with velocity, e.g. vel 1 gives 1 and vel 0.1 gives
    // 0.046; the 0.02 floor keeps the softest mallet reaching the surface.
    const double vHit = std::max(0.02, 0.6 * vel * vel + 0.4 * vel);
    // Contact time runs from 6 ms at hardness 0 down to 0.12 ms at hardness 1.
    const double tau = 0.006 * std::pow(0.02, hard);
    v.mk = std::pow(3.218 / tau, 2.5);
    v.mh = 0.3 + 2.5 * (1.0 - hard);
    v.mArm = 60.0 * vel * vel * (1.0 - hard) * (1.0 - hard);
    // With lvCon at 0 the gap is 0, so the mallet starts on the surface and step's pre-contact
    // noise, which needs mGap > 0, never sounds.
    v.mGap = vHit * 0.003 * std::min(1.0, lvCon);
    v.mx = -v.mGap;
    v.mv = vHit;
    v.mt = 0;
    v.mFirst = true;
    v.ex = exMallet;
}

void PluckExciter::start(Voice& v, double vel, double hard, double vfs) {
    v.pt = 0;
    // At 48 kHz and vel 1 the ramp is 216 samples, and 1440 near vel 0; it is never shorter than
    // 8.
    v.pTb = std::max(8, static_cast<int>(std::lround(vfs * 0.030 * std::pow(0.15, vel))));
    v.pTau = vfs * 0.0015 * std::pow(0.05, hard);
    v.pF = 1.2 * vel;
    v.ex = exPluck;
    // The pick's click rings between 2.5 and 5.5 kHz, higher for a harder pick.
    const double pf = 2500.0 + 3000.0 * hard;
    const double r = std::exp(-250.0 / vfs), w = 2.0 * std::numbers::pi * pf / vfs;
    v.pka = r * std::cos(w);
    v.pkb = r * std::sin(w);
}

void BowExciter::start(Voice& v, double vel) {
    v.ex = exBow;
    v.dcOut = true;
    v.bowScale = scaleOf(vel, v.press);
}

void BowExciter::follow(Voice& v, int n, double fs) {
    const double target = scaleOf(v.vel, v.press);
    if (v.bowScale == target) return;
    // One-pole smoothing applied over a whole slice: at 48 kHz a 480-sample slice closes 1 - e^-1,
    // about 63%, of the gap.
    v.bowScale += (1.0 - std::exp(-n / (bowFollowSeconds * fs))) * (target - v.bowScale);
    // Snapping to the target lets the equality test above skip settled voices on later slices.
    if (std::fabs(target - v.bowScale) < 1e-6) v.bowScale = target;
}

} // namespace quor
