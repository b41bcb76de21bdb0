#include "OutputStage.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ValueLaws.h"

namespace quor {

namespace {

constexpr double halfPi = std::numbers::pi / 2;

inline double clip(double x) {
    static const double norm = 1.0 / std::tanh(1.2);
    return norm * std::tanh(1.2 * std::clamp(x, -1.0, 1.0));
}

inline double knee(double x, double t1, double u) { return t1 + (1 - std::exp(-u * (x - t1))) / u; }

inline double dB(double x) { return x > 0 ? 20 * std::log10(x) : -1000.0; }

double smootherCoef(double fs) { return 1 - std::exp(-1 / (0.02 * fs)); }

} // namespace

double softClip(double x) { return clip(x); }

Stereo applyWidth(double w, Stereo x) {
    const double a = (1 + w) / 2, b = (1 - w) / 2;
    return {a * x.l + b * x.r, a * x.r + b * x.l};
}

PanFold PanFold::at(double q) {
    const double theta = q <= 0 ? (q + 1) * halfPi : q * halfPi;
    return {q, std::cos(theta), std::sin(theta)};
}

Stereo PanFold::apply(Stereo x) const {
    if (q <= 0) return {x.l + x.r * cosT, x.r * sinT};
    return {x.l * cosT, x.r + x.l * sinT};
}

double Limiter::findCurvature(double t1, double t2) {
    const double target = 1.0 / 6;
    const double step = 20 * std::log10(1.001);
    double lo = 0.1, hi = 10000, u = 5;
    for (int i = 0; i < 15; ++i) {
        const double slope = (dB(knee(1.001 * t2, t1, u)) - dB(knee(t2, t1, u))) / step;
        if (slope < target)
            hi = u;
        else
            lo = u;
        u = std::sqrt(lo * hi);
    }
    return u;
}

void Limiter::prepare(double sampleRate) {
    t1 = std::pow(10.0, -12.0 / 20);
    t2 = std::pow(10.0, -4.0 / 20);
    curvature = findCurvature(t1, t2);
    kneeTopDb = 20 * std::log10(knee(t2, t1, curvature));
    makeup = std::pow(1 / std::pow(10.0, (kneeTopDb + 2.0 / 3) / 20), 0.6);
    attack = 1 - std::exp(-1 / (0.002 * sampleRate));
    release = 1 - std::exp(-1 / (0.25 * sampleRate));
    state = 1;
    lastState = -1;
    settledA = std::asin(1.0) / halfPi;
}

double Limiter::curve(double p) const {
    if (p < t1) return p;
    if (p < t2) return knee(p, t1, curvature);
    return std::pow(10.0, (kneeTopDb + (20 * std::log10(p) + 4) / 6) / 20);
}

double Limiter::targetGain(double p) const {
    if (p <= 0.0001 || p < t1) return 1;
    // An infinite or undefined peak would leave the gain state undefined for
    // good; it gets the limit of the curve instead (full reduction).
    if (!(p <= 1e300)) return 0;
    return std::min(curve(p) / p, 1.0);
}

double Limiter::next(double p) {
    const double g = targetGain(p);
    // Below the knee g is exactly 1; its arcsine is then a constant.
    const double a = g == 1 ? settledA : std::asin(g) / halfPi;
    state += (a < state ? attack : release) * (a - state);
    if (state != lastState) {
        lastState = state;
        lastGain = makeup * std::sin(state * halfPi);
    }
    return lastGain;
}

double Limiter::steadyLevel(double p) const {
    const double settled = std::asin(targetGain(p)) / halfPi;
    return clip(p * makeup * std::sin(settled * halfPi));
}

void OutputStage::prepare(double sampleRate, const OutputTargets& live) {
    limiter.prepare(sampleRate);
    const double coef = smootherCoef(sampleRate);
    for (Smoother* s : {&dry, &body, &volume, &close, &width, &pan}) s->coef = coef;
    setTargets(live);
    dry.current = 1;
    body.current = 0;
    volume.current = volume.target;
    close.current = 0;
    width.current = width.target;
    pan.current = pan.target;
    // Every glide and the limiter's gain start where silence would leave them
    // (a second of it takes each to the value it then keeps, to the last
    // bit), so a note played at once sounds as the same note played later:
    // an export that starts right away equals one that starts after a pause.
    for (Smoother* s : {&dry, &body, &volume, &close, &width, &pan})
        for (int i = 0; i < settleLimit; ++i) {
            const double before = s->current;
            if (s->next() == before) break;
        }
    for (int i = 0; i < settleLimit; ++i) {
        const double before = limiter.state;
        limiter.next(0);
        if (limiter.state == before) break;
    }
    roomRunning = false;
}

void OutputStage::setTargets(const OutputTargets& live) {
    bodySelected = live.body != 0;
    dry.target = bodySelected ? 1 - 0.55 * live.bodyMix : 1;
    body.target = bodySelected ? 2.2 * live.bodyMix : 0;
    volume.target = 2 * live.vol * live.vol;
    close.target = law::micGain(live.micClose);
    width.target = 2 * live.width;
    pan.target = 2 * live.pan - 1;
}

bool OutputStage::bodyActive() const {
    return bodySelected || body.current > 1e-6 || std::abs(body.current - body.target) > 1e-7;
}

void OutputStage::mix(BodyBank& bank, const double* engineL, const double* engineR, double* bodyL,
                      double* bodyR, float* mixL, float* mixR, int n) {
    std::fill(bodyL, bodyL + n, 0.0);
    std::fill(bodyR, bodyR + n, 0.0);
    if (bodyActive()) bank.process(engineL, engineR, bodyL, bodyR, n);
    for (int i = 0; i < n; ++i) {
        const double d = dry.next(), b = body.next(), v = volume.next();
        mixL[i] = static_cast<float>(v * (d * engineL[i] + b * bodyL[i]));
        mixR[i] = static_cast<float>(v * (d * engineR[i] + b * bodyR[i]));
    }
}

RoomStep OutputStage::room(bool irReady, std::atomic<bool>& irResetRequest) {
    if (!irReady) {
        roomRunning = false;
        return {false, false};
    }
    const bool reset = !roomRunning || irResetRequest.exchange(false);
    roomRunning = true;
    return {true, reset};
}

float OutputStage::finish(const float* mixL, const float* mixR, const float* roomL, const float* roomR,
                          float* outL, float* outR, int n, float peak) {
    PanFold fold = PanFold::at(pan.current);
    for (int i = 0; i < n; ++i) {
        const double c = close.next();
        double L = c * mixL[i], R = c * mixR[i];
        if (roomL) {
            L += roomL[i];
            R += roomR[i];
        }

        const double G = limiter.next(std::max(std::abs(L), std::abs(R)));
        const Stereo clipped{clip(L * G), clip(R * G)};

        const double q = pan.next();
        if (q != fold.q) fold = PanFold::at(q);
        const Stereo out = fold.apply(applyWidth(width.next(), clipped));

        const float l = static_cast<float>(out.l), r = static_cast<float>(out.r);
        outL[i] = l;
        if (outR) outR[i] = r;
        peak = std::max({peak, std::abs(l), std::abs(r)});
    }
    return peak;
}

} // namespace quor
