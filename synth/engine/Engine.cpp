#include "Engine.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <numbers>
#include <numeric>

#include "EngineRender.h"
#include "Exciters.h"
#include "Material.h"
#include "ShapeInfo.h"
#include "StageClock.h"
#include "ValueLaws.h"

namespace quor {
namespace {

constexpr double twoPi = 2.0 * std::numbers::pi;

// Choice values round to nearest; a value no choice can have (not a number,
// absurdly large) reads as 0 rather than overflowing the conversion.
int roundChoice(double x) {
    if (!(std::fabs(x) < 1e6)) return 0;
    return static_cast<int>(std::floor(x + 0.5));
}

// The expression stage (Engine::expressOut): the treble it tilts lies above
// this split, and its level and treble gain glide over this time.
constexpr double expressSplitHz = 1000.0;
constexpr double expressGlideSeconds = 0.005;
// A note's own level under pressure: a struck or plucked note swells up to
// three times (+9.5 dB) at full pressure; a bowed note keeps its level, its
// pressure bows harder instead (BowExciter::follow).
double pressureGain(const Voice& v) { return v.dcOut ? 1.0 : 1.0 + 2.0 * v.press; }
// Its treble gain: a quarter (-12 dB) at timbre 0, 1 at 0.5, 4 (+12 dB) at 1.
double timbreGain(const Voice& v) { return std::exp2(4.0 * v.timbre - 2.0); }
// The timbre's share of a strike's hardness and a bow's pressure: up to
// 0.4 either way.
double timbreHardness(double timbre) { return 0.8 * (timbre - 0.5); }
// Expression values arrive as MIDI data scaled to 0..1; anything else is clamped.
double unit(double x) { return x >= 0 ? std::min(x, 1.0) : 0.0; }

// The generator's state n draws on, in log2(n) steps rather than n dependent
// ones: n steps of x -> a x + c make again such a map (exact modulo 2^32).
std::uint32_t skipDraws(std::uint32_t x, unsigned n) {
    std::uint32_t a = 1664525u, c = 1013904223u;  // one draw, doubled each round
    std::uint32_t ta = 1, tc = 0;                 // the draws taken so far
    for (; n > 0; n >>= 1) {
        if (n & 1u) {
            ta *= a;
            tc = tc * a + c;
        }
        c *= a + 1;
        a *= a;
    }
    return ta * x + tc;
}

// A voice's energy over its first hi slots at a slice's end; slots too quiet
// to hear are flushed to zero (no denormals later), and top becomes one past
// the last slot still sounding.
double modeEnergy(Voice& v, int hi, int& top) {
    double E = 0;
    top = 0;
    for (int k = 0; k < hi; ++k) {
        const double e = v.x[k] * v.x[k] + v.y[k] * v.y[k];
        E += e;
        if (e > 1e-10) top = k + 1;
        else if (e < 1e-24) v.x[k] = v.y[k] = 0;
    }
    return E;
}

// A voice that ran away is silenced at once.
void stopRunaway(Voice& v) {
    std::fill(std::begin(v.x), std::end(v.x), 0.0);
    std::fill(std::begin(v.y), std::end(v.y), 0.0);
    v.us = v.vs = 0;
    v.ex = exNone;
}

// Energy above the safety limit is scaled back to it.
void capEnergy(Voice& v, int hi, double& E) {
    if (E <= 30) return;
    const double s = std::sqrt(30.0 / E);
    for (int k = 0; k < hi; ++k) { v.x[k] *= s; v.y[k] *= s; }
    E = 30;
}

} // namespace

Engine::IncLevels Engine::incidentalLevels() const {
    IncLevels l;
    l.incS = 4.0 * p[Engine::pInc] * p[Engine::pInc];
    auto lv = [&](int idx, double cap) { return std::min(cap, 2.0 * p[idx] * l.incS); };
    l.lvCon = lv(Engine::pContact, 8);
    l.lvBuzz = lv(Engine::pBuzz, 4);
    l.lvMount = lv(Engine::pMount, 6);
    l.lvGlide = lv(Engine::pGlide, 6);
    l.lvCouple = lv(Engine::pCouple, 6);
    l.lvSymp = lv(Engine::pSymp, 8);
    l.lvSlice = lv(Engine::pSlice, 4);
    return l;
}

Engine::Engine() : kern(bestKernels()) {
    static const double startParams[numParams] = {2, 0.5, 0, 0.6, 1, 0, 0, 0, 0, 0, 0, 0,
                                                  0, 0, 0, 0.15, 0};
    std::copy(startParams, startParams + numParams, p);
    prepare(48000);
}

double Engine::rand() {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed) * (1.0 / 4294967296.0);
}

int Engine::modeChoice() const { return roundChoice(p[pMono]); }

void Engine::prepare(double sampleRate) {
    fs = sampleRate > 0 ? sampleRate : 48000;
    for (Voice& v : voices) v = Voice();
    for (int k = 0; k < M; ++k) {
        ratio[k] = tRatio[k] = 1;
        gi[k] = gl[k] = gr[k] = gd[k] = 0;
        tGi[k] = tGl[k] = tGr[k] = 0;
    }
    nSlots = tSlots = 0;
    morph = hasTable = forceDirty = false;
    ratioPowValid = false;
    sus = false;
    monoN = 0;
    monoVel = 0.7;
    lastNote = 57;
    bendMul = 1;
    std::fill(std::begin(chBend), std::end(chBend), 1.0);
    std::fill(std::begin(chPress), std::end(chPress), 0.0);
    std::fill(std::begin(chTimbre), std::end(chTimbre), 0.5);
    xSplit = 1.0 - std::exp(-twoPi * expressSplitHz / fs);
    xGlide = 1.0 - std::exp(-1.0 / (expressGlideSeconds * fs));
    xSplitOwn = 1.0 - std::exp(-twoPi * expressSplitHz / render::refRate);
    xGlideOwn = 1.0 - std::exp(-1.0 / (expressGlideSeconds * render::refRate));
    matKey = std::numeric_limits<double>::quiet_NaN();
    mDecay = 1;
    mHf = 0.5;
    nPrev = nModes = 0;
    seed = 12345;
    std::fill(std::begin(busNow), std::end(busNow), 0.0);
    std::fill(std::begin(busLate), std::end(busLate), 0.0);
    std::fill(std::begin(symHist), std::end(symHist), 0.0);
    symHead = 0;
    symLag = std::clamp(static_cast<int>(std::lround(maxSlice * fs / render::refRate)), maxSlice, symCap);
    std::fill(std::begin(mIn), std::end(mIn), 0.0);
    mount.reset();
    slicePos = 0;
    sliceStart = 0;
    gridRate = std::max(1LL, std::llround(fs));
    nSliceVoices = 0;
    sliceCount = 0;
    std::fill(std::begin(sliceOf), std::end(sliceOf), -1);
    std::fill(std::begin(fadeL), std::end(fadeL), 0.0);
    std::fill(std::begin(fadeR), std::end(fadeR), 0.0);
    fadeHead = fadeLeft = 0;
    clock.prepare(fs, gridRate);
    mount.retune(fs, [this] { return rand(); });
    // Smoothing applied once per call of 128 samples, at the same speed per second at any rate.
    morphRate = render::perRate(0.2, fs);
    energyRate = render::perRate(0.3, fs);
}

double Engine::voiceRate(const Voice& v) const { return v.ownClock ? render::refRate : fs; }

// ---------------------------------------------------------------- notes

void Engine::resetVoice(Voice& v, int note, int chan) {
    std::fill(std::begin(v.x), std::end(v.x), 0.0);
    std::fill(std::begin(v.y), std::end(v.y), 0.0);
    v.us = v.vs = v.E = v.Es = 0;
    v.glide = 1;
    v.d = 0;
    v.pkx = v.pky = 0;
    v.pkOn = false;
    v.bEnv = 0;
    v.dcOut = false;
    v.bowScale = 1;
    std::fill(std::begin(v.dcMean), std::end(v.dcMean), 0.0);
    v.kmax = nSlots;
    v.note = note;
    v.ownClock = clock.on && roundChoice(p[pExciter]) == static_cast<int>(Exciter::Bow);
    const auto idx = &v - voices;
    clock.fmax[idx] = 0;
    clock.needUs[idx] = false;
    v.f0 = v.fT = noteFreq(note);
    v.expr = false;
    v.xGain = 1;
    v.xLpL = v.xLpR = 0;
    takeExpression(v, chan);
    v.xHigh = timbreGain(v);
    v.active = true;
    v.fresh = true;
    updateVoice(v);
}

// A note takes its channel's latest expression when it starts (and the mono
// voice when another finger becomes the newest).
void Engine::takeExpression(Voice& v, int chan) {
    v.chan = chan;
    v.follows = true;
    const double b = perNote ? chBend[chan] : 1.0;
    if (b != v.bend) {
        v.bend = b;
        v.retune = true;
    }
    v.press = chPress[chan];
    v.timbre = chTimbre[chan];
    v.hardShift = timbreHardness(v.timbre);
    v.expr = v.expr || perNote || v.press != 0 || v.timbre != 0.5;
}

void Engine::noteOn(int note, double vel, int chan) {
    if (!(noteFreq(note) > 0)) return;  // an unmapped key
    vel = vel >= 0.01 ? std::min(vel, 1.0) : 0.01;  // also catches a velocity that is not a number
    chan = perNote ? chan & (numChannels - 1) : 0;
    lastNote = note;
    const int m = modeChoice();
    if (m >= 1) {
        // The stack holds keys: the note number, and its channel above it
        // when notes are keyed by channel.
        const int key = chan * 128 + note;
        int j = 0;
        for (int i = 0; i < monoN; ++i)
            if (monoStack[i] != key) monoStack[j++] = monoStack[i];
        monoN = j;
        if (monoN < monoMax) monoStack[monoN++] = key;
        Voice& v = voices[0];
        const bool legato = m == 2 && monoN > 1 && v.active;
        const bool was = v.active;
        if (!was) resetVoice(v, note, chan);
        else takeExpression(v, chan);
        v.fT = noteFreq(note);
        if (!was || p[pGlideTime] < 0.005) v.f0 = v.fT;
        v.note = note;
        v.held = true;
        v.sust = false;
        v.dT = 0;
        v.dRate = 1.0 / (0.004 * voiceRate(v));
        v.fresh = true;
        monoVel = vel;
        if (!legato) startExciter(v, vel);
        return;
    }
    Voice* v = nullptr;
    for (Voice& c : voices)
        if (c.active && c.note == note && c.chan == chan) { v = &c; break; }
    if (v) takeExpression(*v, chan);
    if (!v) {
        for (Voice& c : voices)
            if (!c.active) { v = &c; break; }
        if (!v) {
            double best = 0;
            for (Voice& c : voices) {
                const double score = c.E + (c.held ? 10.0 : 0.0) + (c.sust ? 1.0 : 0.0);
                if (!v || score < best) { v = &c; best = score; }
            }
            fadeOut(*v);
        }
        resetVoice(*v, note, chan);
    }
    // A released note ringing on the channel no longer follows it: the
    // channel's bend and pressure now belong to the new finger.
    if (perNote)
        for (Voice& c : voices)
            if (&c != v && c.chan == chan && !c.held) c.follows = false;
    v->fT = v->f0;
    v->held = true;
    v->sust = false;
    v->dT = 0;
    v->dRate = 1.0 / (0.004 * voiceRate(*v));
    startExciter(*v, vel);
}

void Engine::noteOff(int note, double rv, int chan) {
    chan = perNote ? chan & (numChannels - 1) : 0;
    const int m = modeChoice();
    if (m >= 1 && monoN > 0) {
        const int key = chan * 128 + note;
        const int top = monoStack[monoN - 1];
        int j = 0;
        for (int i = 0; i < monoN; ++i)
            if (monoStack[i] != key) monoStack[j++] = monoStack[i];
        monoN = j;
        Voice& v = voices[0];
        if (monoN == 0) {
            if (v.active && v.held) release(v, rv);
        } else if (top == key && v.active) {
            const int nn = monoStack[monoN - 1] % 128;
            if (!(noteFreq(nn) > 0)) {  // a key held since the tuning left it unmapped
                release(v, rv);
                return;
            }
            takeExpression(v, monoStack[monoN - 1] / 128);
            v.note = nn;
            v.fT = noteFreq(nn);
            if (p[pGlideTime] < 0.005) v.f0 = v.fT;
            v.fresh = true;
            if (m == 1) startExciter(v, 0.85 * monoVel);
        }
        return;
    }
    for (Voice& v : voices)
        if (v.active && v.note == note && v.chan == chan && v.held) release(v, rv);
}

void Engine::release(Voice& v, double rv) {
    v.held = false;
    if (p[pRing] >= 0.5) return;
    if (sus) v.sust = true;
    else damp(v, rv);
}

void Engine::damp(Voice& v, double rv) {
    rv = std::clamp(rv, 0.05, 1.0);
    v.dT = 1;
    v.dRate = 1.0 / (voiceRate(v) * 0.06 * std::pow(0.1, rv));
}

void Engine::sustain(bool on) {
    if (on == sus) return;
    sus = on;
    for (Voice& v : voices) {
        if (!v.active || v.held) continue;
        if (on) {
            v.sust = true;
            v.dT = 0;
            v.dRate = 1.0 / (0.01 * voiceRate(v));
        } else if (v.sust) {
            v.sust = false;
            damp(v, 0.4);
        }
    }
}

void Engine::panic() {
    monoN = 0;
    for (Voice& v : voices) {
        v.active = false;
        v.ex = exNone;
    }
    // No fade either: everything stops at once.
    for (; fadeLeft > 0; --fadeLeft) {
        fadeL[fadeHead] = fadeR[fadeHead] = 0;
        fadeHead = (fadeHead + 1) & (fadeCap - 1);
    }
    clock.silence();
}

void Engine::bend(double semitones) {
    bendMul = std::pow(2.0, semitones / 12.0);
    forceDirty = true;
}

void Engine::setKeys(const KeyTable& hz) {
    for (int k = 0; k < numKeys; ++k) {
        const double f = hz[static_cast<std::size_t>(k)];
        keyHz[static_cast<std::size_t>(k)] = f > 0 && f <= maxKeyHz ? f : 0.0;
    }
}

void Engine::tuneKey(int key, double hz, bool now) {
    if (key < 0 || key >= numKeys || !(hz > 0 && hz <= maxKeyHz)) return;
    keyHz[static_cast<std::size_t>(key)] = hz;
    if (!now) return;
    for (Voice& v : voices) {
        if (!v.active || v.note != key) continue;
        v.fT = hz;
        if (modeChoice() == 0 || p[pGlideTime] < 0.005) v.f0 = hz;
        v.fresh = true;
    }
}

void Engine::setPerNote(bool on) {
    perNote = on;
    monoN = 0;
    for (Voice& v : voices) {
        if (v.active && v.held) release(v, 0.5);
        v.follows = false;
    }
    std::fill(std::begin(chBend), std::end(chBend), 1.0);
    std::fill(std::begin(chPress), std::end(chPress), 0.0);
    std::fill(std::begin(chTimbre), std::end(chTimbre), 0.5);
    if (bendMul != 1) bend(0);
}

void Engine::channelBend(int chan, double semitones) {
    chan &= numChannels - 1;
    const double b = std::exp2(semitones / 12.0);
    chBend[chan] = std::isfinite(b) ? b : 1.0;
    if (!perNote) return;
    for (Voice& v : voices)
        if (v.active && v.follows && v.chan == chan && v.bend != chBend[chan]) {
            v.bend = chBend[chan];
            v.retune = true;
        }
}

// The channel's key (0 when notes are keyed by number alone) and each voice
// that follows it, made to pass the expression stage.
template <class Set>
void forFingers(Engine& e, int& chan, Set set) {
    chan = e.perNote ? chan & (Engine::numChannels - 1) : 0;
    for (Voice& v : e.voices)
        if (v.active && v.follows && v.chan == chan) {
            set(v);
            v.expr = true;
        }
}

void Engine::channelPressure(int chan, double pressure) {
    const double p = unit(pressure);
    forFingers(*this, chan, [p](Voice& v) { v.press = p; });
    chPress[chan] = p;
}

void Engine::channelTimbre(int chan, double timbre) {
    const double t = unit(timbre);
    forFingers(*this, chan, [t](Voice& v) {
        v.timbre = t;
        v.hardShift = timbreHardness(t);
    });
    chTimbre[chan] = t;
}

void Engine::notePressure(int chan, int note, double pressure) {
    chan = perNote ? chan & (numChannels - 1) : 0;
    for (Voice& v : voices)
        if (v.active && v.note == note && v.chan == chan) {
            v.press = unit(pressure);
            v.expr = true;
        }
}

// The note's own level and brightness: the output split at expressSplitHz,
// its treble scaled by the timbre's gain and the whole by the pressure's,
// both gliding so that a stream of changes never clicks. Each voice's four
// recurrences are chains the processor waits on sample by sample; G voices
// side by side run their chains together (each voice's arithmetic is the
// same as alone).
namespace {

template <int G>
void expressGroup(Voice* const* v, double* const* l, double* const* r, int n, double a, double s) {
    double gT[G], hT[G], g[G], h[G], lpL[G], lpR[G];
    for (int k = 0; k < G; ++k) {
        gT[k] = pressureGain(*v[k]);
        hT[k] = timbreGain(*v[k]);
        g[k] = v[k]->xGain;
        h[k] = v[k]->xHigh;
        lpL[k] = v[k]->xLpL;
        lpR[k] = v[k]->xLpR;
    }
    if constexpr (G == 2) {
        // Two voices as the two lanes of a vector: the same operations, lane by lane.
        using D2 = double __attribute__((vector_size(16)));
        D2 gV = {g[0], g[1]}, hV = {h[0], h[1]}, lV = {lpL[0], lpL[1]}, rV = {lpR[0], lpR[1]};
        const D2 gTV = {gT[0], gT[1]}, hTV = {hT[0], hT[1]};
        for (int i = 0; i < n; ++i) {
            const D2 xl = {l[0][i], l[1][i]}, xr = {r[0][i], r[1][i]};
            gV += s * (gTV - gV);
            hV += s * (hTV - hV);
            lV += a * (xl - lV);
            rV += a * (xr - rV);
            const D2 ol = gV * (lV + hV * (xl - lV)), orr = gV * (rV + hV * (xr - rV));
            l[0][i] = ol[0];
            l[1][i] = ol[1];
            r[0][i] = orr[0];
            r[1][i] = orr[1];
        }
        for (int k = 0; k < 2; ++k) {
            g[k] = gV[k];
            h[k] = hV[k];
            lpL[k] = lV[k];
            lpR[k] = rV[k];
        }
    } else {
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < G; ++k) {
                g[k] += s * (gT[k] - g[k]);
                h[k] += s * (hT[k] - h[k]);
                lpL[k] += a * (l[k][i] - lpL[k]);
                lpR[k] += a * (r[k][i] - lpR[k]);
                l[k][i] = g[k] * (lpL[k] + h[k] * (l[k][i] - lpL[k]));
                r[k][i] = g[k] * (lpR[k] + h[k] * (r[k][i] - lpR[k]));
            }
    }
    for (int k = 0; k < G; ++k) {
        v[k]->xGain = g[k];
        v[k]->xHigh = h[k];
        v[k]->xLpL = lpL[k];
        v[k]->xLpR = lpR[k];
    }
}

} // namespace

void Engine::expressOut(Voice& v, double* l, double* r, int n, bool own) {
    Voice* vs[1] = {&v};
    expressGroup<1>(vs, &l, &r, n, own ? xSplitOwn : xSplit, own ? xGlideOwn : xGlide);
}

// ---------------------------------------------------------------- exciters

void Engine::startExciter(Voice& v, double vel) {
    double vary = p[pVary], hard = p[pHard];
    if (vary > 0) {
        const double u1 = rand(), u2 = rand(), u3 = rand(), u4 = rand();
        const double f1 = 0.12 + 0.5 * u1, f2 = 0.7 + 1.3 * u2;
        const double ph1 = engine::varyPhaseSpan * u3, ph2 = engine::varyPhaseSpan * u4;
        kern->variation(v.vg, 0.7 * vary, f1, ph1, f2, ph2);
        hard = std::clamp(hard + 0.2 * vary * (2.0 * rand() - 1.0), 0.0, 1.0);
        vel = std::clamp(vel * (1.0 + 0.15 * vary * (2.0 * rand() - 1.0)), 0.01, 1.0);
    } else {
        std::fill(std::begin(v.vg), std::end(v.vg), 1.0);
    }
    // The note's timbre also makes its strike harder or softer.
    if (v.hardShift != 0) hard = std::clamp(hard + v.hardShift, 0.0, 1.0);
    v.vel = vel;
    v.bowScale = 1;
    const double incS = 4.0 * p[pInc] * p[pInc];
    const double lvCon = 2.0 * p[pContact] * incS;
    const int e = roundChoice(p[pExciter]);
    if (e == static_cast<int>(Exciter::Mallet)) MalletExciter::start(v, vel, hard, lvCon);
    else if (e == static_cast<int>(Exciter::Pluck)) PluckExciter::start(v, vel, hard, voiceRate(v));
    else BowExciter::start(v, vel);
    v.hi = v.kmax;
    mount.retune(fs, [this] { return rand(); });
    const double lvMountU = 2.0 * p[pMount] * incS;
    if (rand() < 0.1 * std::min(lvMountU, 4.0) * v.vel)
        mount.startTrain(2 + static_cast<int>(std::floor(4.0 * rand())), 0.012, 0.25 * v.vel);
}

// ---------------------------------------------------------------- table

void Engine::setTable(const double* r, const double* g, const double* l, const double* rr) {
    std::copy(r, r + M, tRatio);
    std::copy(g, g + M, tGi);
    std::copy(l, l + M, tGl);
    std::copy(rr, rr + M, tGr);
    int n = 0;
    for (int k = M - 1; k >= 0; --k)
        if (tGi[k] != 0 || tGl[k] != 0 || tGr[k] != 0 || gi[k] != 0 || gl[k] != 0) { n = k + 1; break; }
    if (n > nSlots) nSlots = n;
    tSlots = n;
    if (!hasTable) {
        std::copy(tRatio, tRatio + M, ratio);
        std::copy(tGi, tGi + M, gi);
        std::copy(tGl, tGl + M, gl);
        std::copy(tGr, tGr + M, gr);
        for (int k = 0; k < M; ++k) gd[k] = gi[k] / ratio[k];
        ratioPowValid = false;
        hasTable = true;
        forceDirty = true;
    } else {
        morph = true;
    }
}

void Engine::setTable(const float* r, const float* g, const float* l, const float* rr) {
    double dr[M], dg[M], dl[M], drr[M];
    for (int k = 0; k < M; ++k) { dr[k] = r[k]; dg[k] = g[k]; dl[k] = l[k]; drr[k] = rr[k]; }
    setTable(dr, dg, dl, drr);
}

void Engine::setTable(const ModeTable& t) {
    setTable(t.ratio, t.gi, t.gl, t.gr);
    p[pStrange] = t.strange;
}

bool Engine::updateGlobal() {
    bool dirty = forceDirty;
    forceDirty = false;
    const int mi = roundChoice(p[pMaterial]);
    const double key = mi * 1000.0 + p[pDecay];
    if (!(key == matKey)) {
        matKey = key;
        const Material& mat = material(std::clamp(mi, 0, numMaterials - 1));
        mDecay = law::decaySeconds(mat.decay, p[pDecay]);
        mHf = mat.hf;
        ratioPowValid = false;
        dirty = true;
    }
    if (morph) {
        bool moving = false;
        auto glideTo = [&](double& cur, double target) {
            const double diff = target - cur;
            if (std::fabs(diff) > 0.0000001) {
                cur += morphRate * diff;
                moving = true;
            } else {
                cur = target;
            }
        };
        for (int k = 0; k < M; ++k) {
            glideTo(ratio[k], tRatio[k]);
            glideTo(gi[k], tGi[k]);
            glideTo(gl[k], tGl[k]);
            glideTo(gr[k], tGr[k]);
            gd[k] = gi[k] / ratio[k];
        }
        if (!moving) {
            morph = false;
            nSlots = tSlots;
        }
        ratioPowValid = false;
        dirty = true;
    }
    return dirty;
}

void Engine::updateVoice(Voice& v) {
    const double f = soundingHz(v);
    const int n = nSlots;
    if (!ratioPowValid) {
        // ratio^-mHf is the same for every voice: computed once per table or
        // material change instead of a pow per slot and voice.
        kern->powArray(ratioPow, ratio, -mHf, M);
        ratioPowValid = true;
    }
    const double vfs = voiceRate(v);
    CoeffArgs args{f, std::pow(f / engine::ringRefHz, -mHf), ratioPow, 0.45 * vfs, mDecay, mHf,
                   120.0 * v.d * v.d, vfs, v.decay};
    kern->updateCoeffs(v.a, v.b, v.x, v.y, ratio, n, args);
    for (int k = n; k < v.kmax; ++k) v.x[k] = v.y[k] = 0;
    v.kmax = n;
    if (v.hi > n) v.hi = n;
    v.w0 = twoPi * f / vfs;
    v.decayHz = f;
    v.fresh = false;
    v.retune = false;
}

// A voice whose own bend alone moved, as an expressive controller moves many
// every slice: only each slot's rotation follows the new pitch (one sincos a
// slot), its decay is kept from the last full update. Within a semitone of
// the pitch that update was made at, the ring-time law would move the decay
// by a few per cent at most; further away the update is made in full again,
// so a large bend still rings as the ring-time law says at every semitone.
void Engine::retuneVoice(Voice& v) {
    constexpr double semitone = 1.0595;  // just above 2^(1/12), so an exact semitone stays within
    const double f = soundingHz(v);
    const double moved = f / v.decayHz;
    if (v.kmax != nSlots || !(moved <= semitone && moved >= 1.0 / semitone)) {
        updateVoice(v);
        return;
    }
    const double vfs = voiceRate(v);
    kern->retuneCoeffs(v.a, v.b, v.x, v.y, v.decay, ratio, v.kmax, f, 0.45 * vfs, vfs);
    v.w0 = twoPi * f / vfs;
    v.retune = false;
}

// ---------------------------------------------------------------- process

void Engine::process(double* outL, double* outR, int n) {
    while (n > 0) {
        if (slicePos == 0) {
            stageClock.enter(Stage::slice);
            beginSlice();
            stageClock.enter(Stage::voices);
        }
        const int k = std::min(n, maxSlice - slicePos);
        renderSegment(outL, outR, k);
        outL += k;
        outR += k;
        n -= k;
    }
}

// Everything fixed for a whole grid slice: material and morph, the
// incidental constants, each voice's glide, portamento and damper for the
// slice's length, the voices to render with their share of the generator,
// and the knock trains.
void Engine::beginSlice() {
    constexpr int n = maxSlice;
    double* prevBus = busLate;
    for (int i = 0; i < n; ++i) busLate[i] = symHist[(symHead - symLag + i) & (symCap - 1)];
    std::fill(mIn, mIn + n, 0.0);
    std::fill(busNow, busNow + n, 0.0);
    const bool dirty = updateGlobal();

    const IncLevels lv = incidentalLevels();
    const double invN = nPrev > 1 ? 1.0 / nPrev : 0.0;
    const double sliceAmt = p[pStrange] * lv.lvSlice;
    const double perSample = render::refRate / fs;  // forces applied every sample
    // Grid point k lies at k / refRate seconds; sample j holds those after
    // sample j - 1's time up to its own.
    const auto gridUpTo = [&](std::uint64_t j) {
        return static_cast<long long>(j * static_cast<std::uint64_t>(render::refRate) / gridRate);
    };
    for (int i = 0; i < n; ++i) {
        const std::uint64_t j = sliceStart + i;
        draws[i] = static_cast<std::uint8_t>(j == 0 ? 1 : gridUpTo(j) - gridUpTo(j - 1));
    }
    drawsLeft[n] = 0;
    for (int i = n - 1; i >= 0; --i) drawsLeft[i] = drawsLeft[i + 1] + draws[i];
    sliceConsts = CallConsts{fs,
                             p[pHard],
                             lv.lvCon,
                             lv.lvBuzz,
                             lv.lvCouple,
                             invN > 0 ? 0.012 * lv.lvSymp * perSample : 0.0,
                             invN,
                             0.02 * sliceAmt * perSample,
                             sliceAmt,
                             gi, gl, gr, gd,
                             prevBus,
                             draws};
    clock.consts = sliceConsts;
    clock.consts.fs = render::refRate;
    clock.consts.cSy = invN > 0 ? 0.012 * lv.lvSymp : 0.0;
    clock.consts.cSl = 0.02 * sliceAmt;
    clock.consts.prevBus = clock.bus;
    clock.consts.draws = clock.draws;
    mountGain = 0.012 * lv.lvMount;
    const double dt = n / fs;
    const double g = p[pGlideTime];
    const double portaT = g < 0.005 ? 1.0 : 1.0 - std::exp(-dt / (2.0 * g * g / 3.0 + 0.0001));
    clock.lvGlide = lv.lvGlide;
    clock.portaT = g < 0.005 ? 1.0 : 1.0 - std::exp(-(n / render::refRate) / (2.0 * g * g / 3.0 + 0.0001));

    sliceCount = 0;
    nModes = 0;
    nSliceVoices = 0;
    for (int i = 0; i < NV; ++i) {
        sliceOf[i] = -1;
        sliceCounted[i] = false;
        Voice& v = voices[i];
        if (!v.active) continue;
        ++sliceCount;
        sliceCounted[i] = true;
        bool dv = dirty || v.fresh;
        if (v.expr && v.ex == exBow) BowExciter::follow(v, maxSlice, fs);
        // (A voice on its own clock moves on its own slices, see renderOwn.)
        if (!v.ownClock && sliceMotion(v, lv.lvGlide, portaT)) dv = true;
        if (dv) updateVoice(v);
        else if (v.retune) retuneVoice(v);
        if (v.hi == 0 && v.ex == exNone && !v.pkOn) {
            if (!v.held && !v.sust) v.active = false;
            continue;
        }
        nModes += v.hi;
        sliceOf[i] = nSliceVoices;
        sliceVoices[nSliceVoices++] = {i, seed, 0.0, false};
        // Each voice draws its slice's noise from its own stretch of the
        // generator, as if the voices ran one after another.
        seed = skipDraws(seed, (unsigned) drawsLeft[0]);
    }

    mount.advanceTrains(n, fs, [this] { return rand(); });
}

// A voice's glide, portamento and damper over one slice of maxSlice of its
// samples; whether its coefficients must follow.
bool Engine::sliceMotion(Voice& v, double lvGlide, double portaT) {
    constexpr int n = maxSlice;
    bool dv = false;
    // A soft bow's note is the full bow's made smaller: its pitch rises as the full bow's would.
    const double es = v.bowScale == 1.0 ? v.Es : v.Es / (v.bowScale * v.bowScale);
    const double gl = 1.0 + 0.012 * lvGlide * std::min(es, 3.0);
    if (std::fabs(gl - v.glide) > 0.00002) {
        v.glide = gl;
        dv = true;
    }
    if (v.f0 != v.fT) {
        v.f0 = std::exp(std::log(v.f0) + portaT * (std::log(v.fT) - std::log(v.f0)));
        if (std::fabs(v.f0 - v.fT) < 0.0001 * v.fT) v.f0 = v.fT;
        dv = true;
    }
    if (v.d != v.dT) {
        if (v.dT < v.d) v.d -= v.dRate * n;
        else v.d += v.dRate * n;
        if ((v.dT == 1 && v.d > 1) || (v.dT == 0 && v.d < 0)) v.d = v.dT;
        dv = true;
    }
    return dv;
}

// Inside a slice, after note events: a bend or a legato step retunes at once,
// and a voice that starts sounding joins the slice with the rest of it.
void Engine::joinVoices() {
    const bool all = forceDirty;
    forceDirty = false;
    for (int i = 0; i < NV; ++i) {
        Voice& v = voices[i];
        if (!v.active) continue;
        if (!sliceCounted[i]) {
            sliceCounted[i] = true;
            ++sliceCount;
        }
        if (all || v.fresh) updateVoice(v);
        if (sliceOf[i] >= 0 || (v.hi == 0 && v.ex == exNone && !v.pkOn)) continue;
        nModes += v.hi;
        sliceOf[i] = nSliceVoices;
        sliceVoices[nSliceVoices++] = {i, seed, 0.0, false};
        seed = skipDraws(seed, (unsigned) drawsLeft[slicePos]);
    }
}

void Engine::renderSegment(double* outL, double* outR, int n) {
    std::fill(outL, outL + n, 0.0);
    std::fill(outR, outR + n, 0.0);
    if (slicePos > 0) joinVoices();
    const bool sliceEnd = slicePos + n == maxSlice;
    CallConsts cc = sliceConsts;
    cc.prevBus += slicePos;
    cc.draws += slicePos;
    double* bus = busNow + slicePos;
    double* mountIn = mIn + slicePos;

    // Voices are rendered in pairs, in slice order.
    SliceVoice* order[NV];
    SliceVoice* own[NV];
    int nRender = 0, nOwn = 0;
    for (int r = 0; r < nSliceVoices; ++r) {
        const Voice& v = voices[sliceVoices[r].voice];
        if (!v.active) continue;
        if (v.ownClock) own[nOwn++] = &sliceVoices[r];
        else order[nRender++] = &sliceVoices[r];
    }
    const int step = pairVoices ? groupSize : 1;
    for (int r = 0; r < nRender; r += step) {
        const int cnt = std::min(step, nRender - r);
        VoiceJob jobs[groupSize];
        for (int j = 0; j < cnt; ++j) {
            SliceVoice& sv = *order[r + j];
            jobs[j] = {&voices[sv.voice], sv.seed, vOut[j][0], vOut[j][1], vOut[j][2], vOut[j][3], 0.0,
                       sv.needUs};
        }
        kern->renderVoices(jobs, cnt, cc, n);
        Settled st[groupSize];
        Voice* xv[groupSize];
        double* xl[groupSize];
        double* xr[groupSize];
        int nx = 0;
        for (int j = 0; j < cnt; ++j) {
            SliceVoice& sv = *order[r + j];
            sv.seed = jobs[j].seed;
            sv.needUs = jobs[j].needUs;
            sv.fmax = std::max(sv.fmax, jobs[j].fmax);
            jobs[j].fmax = sv.fmax;
            st[j] = settle(jobs[j], n, sliceEnd);
            if (!st[j].runaway && jobs[j].v->expr) {
                xv[nx] = jobs[j].v;
                xl[nx] = jobs[j].outL;
                xr[nx] = jobs[j].outR;
                ++nx;
            }
        }
        // The group's expression stages together: one voice's outputs touch
        // no other's, so this is the same as one after the other.
        static_assert(groupSize == 2);
        if (nx == 2) expressGroup<2>(xv, xl, xr, n, xSplit, xGlide);
        else if (nx == 1) expressGroup<1>(xv, xl, xr, n, xSplit, xGlide);
        for (int j = 0; j < cnt; ++j) housekeeping(jobs[j], st[j], outL, outR, bus, mountIn, n, sliceEnd);
    }
    if (clock.on) renderOwn(own, nOwn, outL, outR, bus, mountIn, n);

    const double busToMount = 0.02 * (render::refRate / fs);  // strike velocities, every sample
    for (int i = 0; i < n; ++i) {
        const double inp = mountIn[i] + busToMount * bus[i];
        const double mo = mount.step(inp);
        double sl = outL[i] + mo * mountGain;
        double sr = outR[i] + mo * mountGain;
        if (fadeLeft > 0) {
            sl += fadeL[fadeHead];
            sr += fadeR[fadeHead];
            fadeL[fadeHead] = fadeR[fadeHead] = 0;
            fadeHead = (fadeHead + 1) & (fadeCap - 1);
            --fadeLeft;
        }
        const double l = render::tanhFast(sl);
        const double r = render::tanhFast(sr);
        // A non-finite sample would reach the host; silence it instead.
        outL[i] = std::isfinite(l) ? l : 0.0;
        outR[i] = std::isfinite(r) ? r : 0.0;
    }

    slicePos += n;
    if (sliceEnd) {
        nPrev = sliceCount;
        for (int i = 0; i < maxSlice; ++i) symHist[(symHead + i) & (symCap - 1)] = busNow[i];
        symHead += maxSlice;
        sliceStart += maxSlice;
        slicePos = 0;
    }
}

// Voices on their own clock for a host segment of n samples: the clock
// samples that fall in it, each voice's losing its running means at the
// clock's rate and summed after the sum's last rsTaps (with any fade due),
// then interpolated at the host's samples. Each clock sample reads the
// sympathy bus at the host sample it falls in. The exciter force, a push
// applied every clock sample, is rescaled to one applied every host sample.
// Once the clock's voices and fades have fallen silent and the interpolator
// has played out its last samples, nothing is done.
void Engine::renderOwn(SliceVoice** own, int count, double* outL, double* outR, double* bus, double* mount, int n) {
    const std::uint64_t j0 = sliceStart + slicePos;
    const std::uint64_t k0 = j0 == 0 ? 0 : clock.samplesTo(j0 - 1);
    if (count == 0 && k0 >= clock.fadeEnd && k0 >= clock.liveEnd + BowClock::rsTaps) return;
    const int m = drawsLeft[slicePos] - drawsLeft[slicePos + n];
    for (int i = 0, t = 0; i < n; ++i)
        for (int d = 0; d < draws[slicePos + i]; ++d) clock.bus[t++] = sliceConsts.prevBus[slicePos + i];
    std::copy(&clock.hist[0][0], &clock.hist[0][0] + BowClock::rsTaps * 4, &clock.lin[0][0]);
    for (int t = 0; t < m; ++t) {
        const std::uint64_t k = k0 + static_cast<std::uint64_t>(t);
        double* s = clock.lin[BowClock::rsTaps + t];
        s[2] = s[3] = 0;
        clock.takeFade(k, s[0], s[1]);
    }
    // 5 Hz corner, defined per second (as in housekeeping).
    const double dcRate = 1.0 - std::exp(-twoPi * 5.0 / render::refRate);
    const int step = pairVoices ? groupSize : 1;
    for (int r = 0; r < count; r += step) {
        const int cnt = std::min(step, count - r);
        VoiceJob jobs[groupSize];
        for (int done = 0; done < m;) {
            // Split at the clock's own slices, where each voice does what a
            // voice at 48 kHz does at the end and start of a slice.
            const std::uint64_t k = k0 + static_cast<std::uint64_t>(done);
            const int inSlice = static_cast<int>(k % maxSlice);
            const int c = std::min(maxSlice - inSlice, m - done);
            if (inSlice == 0 && k > 0) {
                for (int j = 0; j < cnt; ++j) {
                    const int vi = own[r + j]->voice;
                    Voice& v = voices[vi];
                    ownSliceEnd(v, clock.fmax[vi]);
                    clock.fmax[vi] = 0;
                    clock.needUs[vi] = false;
                    if (sliceMotion(v, clock.lvGlide, clock.portaT)) updateVoice(v);
                }
            }
            CallConsts cc = clock.consts;
            cc.prevBus += done;
            for (int j = 0; j < cnt; ++j) {
                SliceVoice& sv = *own[r + j];
                jobs[j] = {&voices[sv.voice], sv.seed, vOut[j][0], vOut[j][1], vOut[j][2], vOut[j][3], 0.0,
                           clock.needUs[sv.voice]};
            }
            kern->renderVoices(jobs, cnt, cc, c);
            for (int j = 0; j < cnt; ++j) {
                SliceVoice& sv = *own[r + j];
                Voice& v = voices[sv.voice];
                sv.seed = jobs[j].seed;
                clock.needUs[sv.voice] = jobs[j].needUs;
                clock.fmax[sv.voice] = std::max(clock.fmax[sv.voice], jobs[j].fmax);
                // The four signals side by side, so that their running means
                // and sizes are four chains the processor runs together.
                double* sig[4] = {vOut[j][0], vOut[j][1], vOut[j][2], vOut[j][3]};
                double mean[4], size[4] = {0, 0, 0, 0};
                const double rate = v.dcOut ? dcRate : 0.0;
                for (int ch = 0; ch < 4; ++ch) mean[ch] = v.dcOut ? v.dcMean[ch] : 0.0;
                for (int i = 0; i < c; ++i) {
                    for (int ch = 0; ch < 4; ++ch) {
                        const double x = sig[ch][i];
                        size[ch] += std::fabs(x);
                        mean[ch] += rate * (x - mean[ch]);
                        sig[ch][i] = x - mean[ch];
                    }
                }
                if (!std::isfinite(size[0] + size[1] + size[2] + size[3])) {
                    // A runaway reaches neither the sum nor the other voices.
                    std::fill(std::begin(v.x), std::end(v.x), 0.0);
                    std::fill(std::begin(v.y), std::end(v.y), 0.0);
                    std::fill(std::begin(v.dcMean), std::end(v.dcMean), 0.0);
                    v.us = v.vs = 0;
                    v.E = 0;
                    v.ex = exNone;
                    continue;
                }
                if (v.dcOut) std::copy(mean, mean + 4, v.dcMean);
                if (v.expr) expressOut(v, sig[0], sig[1], c, true);
                double (*lin)[4] = clock.lin + BowClock::rsTaps + done;
                for (int i = 0; i < c; ++i)
                    for (int ch = 0; ch < 4; ++ch) lin[i][ch] += sig[ch][i];
            }
            done += c;
        }
    }
    if (m > 0 && (count > 0 || k0 < clock.fadeEnd)) clock.liveEnd = k0 + static_cast<std::uint64_t>(m);
    double* out[4] = {vOut[0][0], vOut[0][1], vOut[0][2], vOut[0][3]};
    clock.resample(j0, k0, n, out);
    std::copy(&clock.lin[m][0], &clock.lin[m][0] + BowClock::rsTaps * 4, &clock.hist[0][0]);
    const double feScale = render::refRate / fs;
    for (int i = 0; i < n; ++i) {
        outL[i] += out[0][i];
        outR[i] += out[1][i];
        bus[i] += out[2][i];
        mount[i] += feScale * out[3][i];
    }
}

// What housekeeping does at a slice's end, for a voice on its own clock at
// the end of one of the clock's slices.
void Engine::ownSliceEnd(Voice& v, double fmax) {
    const int hi = v.hi;
    int top = 0;
    double E = modeEnergy(v, hi, top);
    if (!(E < 1e9)) {
        stopRunaway(v);
        E = 0;
        top = 0;
    } else {
        capEnergy(v, hi, E);
    }
    v.E = E;
    v.Es += render::perRate(0.3, render::refRate) * (E / engine::E_REF - v.Es);
    v.hi = (fmax > 0.0001 || v.ex != exNone) ? v.kmax : top;
    if (top == 0 && v.ex == exNone && !v.held && !v.sust && !v.pkOn && fmax < 0.000001)
        v.active = false;
}

// A voice's segment before it joins the sums. At the end of a slice, first
// its energy, flush and safety limits; inside a slice only non-finite
// contributions count as a runaway (the energy limits wait for the slice's
// end). Then its DC blocker; its expression stage comes after (renderSegment).
Engine::Settled Engine::settle(VoiceJob& job, int n, bool sliceEnd) {
    Voice& v = *job.v;
    const int hi = v.hi;
    Settled st;
    if (sliceEnd) {
        st.E = modeEnergy(v, hi, st.top);
        st.runaway = !(st.E < 1e9);
    } else {
        double sum = 0;
        for (int i = 0; i < n; ++i)
            sum += std::fabs(job.outL[i]) + std::fabs(job.outR[i]) + std::fabs(job.vs[i]) + std::fabs(job.fe[i]);
        st.runaway = !std::isfinite(sum);
    }
    if (st.runaway) {
        stopRunaway(v);
        st.E = 0;
        st.top = 0;
        return st;
    }
    if (sliceEnd) capEnergy(v, hi, st.E);
    if (v.dcOut) {
        // 5 Hz corner, defined per second.
        const double c = 1.0 - std::exp(-twoPi * 5.0 / fs);
        double* sig[4] = {job.outL, job.outR, job.vs, job.fe};
        for (int s = 0; s < 4; ++s) {
            double m = v.dcMean[s];
            for (int i = 0; i < n; ++i) {
                m += c * (sig[s][i] - m);
                sig[s][i] -= m;
            }
            v.dcMean[s] = m;
        }
    }
    return st;
}

// Adds a settled voice's contributions of a segment to the shared sums unless
// it ran away; at the end of a slice, its active range.
void Engine::housekeeping(VoiceJob& job, const Settled& st, double* outL, double* outR, double* bus, double* mount,
                          int n, bool sliceEnd) {
    Voice& v = *job.v;
    const double fmax = job.fmax;
    const bool runaway = st.runaway;
    const double E = st.E;
    const int top = st.top;
    if (!runaway) {
        for (int i = 0; i < n; ++i) {
            outL[i] += job.outL[i];
            outR[i] += job.outR[i];
            bus[i] += job.vs[i];
            mount[i] += job.fe[i];
        }
    }
    if (!sliceEnd) {
        if (runaway) v.E = 0;
        return;
    }
    v.E = E;
    v.Es += energyRate * (E / engine::E_REF - v.Es);
    v.hi = (fmax > 0.0001 || v.ex != exNone) ? v.kmax : top;
    if (top == 0 && v.ex == exNone && !v.held && !v.sust && !v.pkOn && fmax < 0.000001)
        v.active = false;
}

// The stolen voice's modes ring on freely under a raised-cosine fade, rendered
// now into the fade ring from the next output sample on (adding to any fade
// still playing).
void Engine::fadeOut(Voice& v) {
    if (!v.active || v.hi == 0) return;
    const int len = std::clamp(static_cast<int>(std::lround(fadeSeconds * fs)), 1, fadeCap);
    const double step = std::numbers::pi / len;
    int h = fadeHead;
    if (v.ownClock) {
        // Rung on the clock from the next clock sample on, into the clock's
        // fade, which the interpolator then carries on from the voice's last
        // samples. It keeps the running mean the voice's output lost.
        const std::uint64_t j0 = sliceStart + slicePos;
        const std::uint64_t k0 = j0 == 0 ? 0 : clock.samplesTo(j0 - 1);
        const int len48 = static_cast<int>(std::lround(fadeSeconds * render::refRate));
        const double step48 = std::numbers::pi / len48;
        const double mL = v.dcOut ? v.dcMean[0] : 0.0, mR = v.dcOut ? v.dcMean[1] : 0.0;
        for (int i = 0; i < len48; ++i) {
            const ModeSums s = kern->modeStep(v.x, v.y, v.a, v.b, v.vgi, gi, gl, gr, gd, 0.0, 0.0, v.hi);
            const double g = 0.5 * (1.0 + std::cos(step48 * (i + 1)));
            clock.addFade(k0 + static_cast<std::uint64_t>(i), g * (engine::VG * s.oL - mL), g * (engine::VG * s.oR - mR));
        }
        clock.fadeEnd = std::max(clock.fadeEnd, k0 + static_cast<std::uint64_t>(len48));
        return;
    }
    for (int i = 0; i < len; ++i) {
        const ModeSums m = kern->modeStep(v.x, v.y, v.a, v.b, v.vgi, gi, gl, gr, gd, 0.0, 0.0, v.hi);
        const double g = 0.5 * (1.0 + std::cos(step * (i + 1))) * engine::VG;
        fadeL[h] += g * m.oL;
        fadeR[h] += g * m.oR;
        h = (h + 1) & (fadeCap - 1);
    }
    fadeLeft = std::max(fadeLeft, len);
}

// ---------------------------------------------------------------- picture

double Engine::soundingFreq(int v) const {
    return soundingHz(voices[v]);
}

void Engine::degreeAmps(int v, float* out) const {
    const Voice& vo = voices[v];
    for (int l = 0; l < L; ++l) {
        double s = 0;
        for (int j = 0; j < K; ++j) {
            const int k = l * K + j;
            s += vo.x[k] * vo.x[k] + vo.y[k] * vo.y[k];
        }
        out[l] = static_cast<float>(std::sqrt(s));
    }
}

} // namespace quor
