#pragma once
// Measuring what a listener hears, for the tests that render through the real
// processor: integrated loudness as broadcast meters read it (K-weighting,
// 400 ms blocks, absolute and relative gates) and the spectral balance as the
// share of the energy in octave bands.
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>
#include <vector>

#include "audio_fixture.h"

namespace quortest {

struct Stereo {
    std::vector<float> l, r;
    double fs = 48000;
};

// The K-weighting pre-filter: a high shelf (+4 dB above about 1.7 kHz) and a
// high pass at about 38 Hz, from their analogue prototypes by the bilinear
// transform, so the same curve applies at any rate.
struct Biquad {
    double b0, b1, b2, a1, a2, z1 = 0, z2 = 0;
    double run(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

inline std::array<Biquad, 2> kWeighting(double fs) {
    const double pi = juce::MathConstants<double>::pi;
    double K = std::tan(pi * 1681.974450955533 / fs), Q = 0.7071752369554196;
    const double vh = std::pow(10.0, 3.999843853973347 / 20), vb = std::pow(vh, 0.4996667741545416);
    double a0 = 1 + K / Q + K * K;
    Biquad shelf{(vh + vb * K / Q + K * K) / a0, 2 * (K * K - vh) / a0, (vh - vb * K / Q + K * K) / a0,
                 2 * (K * K - 1) / a0, (1 - K / Q + K * K) / a0};
    K = std::tan(pi * 38.13547087602444 / fs);
    Q = 0.5003270373238773;
    a0 = 1 + K / Q + K * K;
    Biquad high{1, -2, 1, 2 * (K * K - 1) / a0, (1 - K / Q + K * K) / a0};
    return {shelf, high};
}

// Integrated loudness in LUFS; -200 for silence (every block below -70 LUFS).
inline double loudness(const Stereo& s) {
    const size_t n = s.l.size();
    std::vector<double> e(n);
    for (int c = 0; c < 2; ++c) {
        auto f = kWeighting(s.fs);
        const auto& x = c == 0 ? s.l : s.r;
        for (size_t i = 0; i < n; ++i) {
            const double y = f[1].run(f[0].run(x[i]));
            e[i] += y * y;
        }
    }
    const size_t len = (size_t) std::lround(0.4 * s.fs), hop = len / 4;
    std::vector<double> z;
    for (size_t a = 0; a + len <= n; a += hop) {
        double sum = 0;
        for (size_t i = a; i < a + len; ++i) sum += e[i];
        z.push_back(sum / (double) len);
    }
    auto lufs = [](double ms) { return -0.691 + 10 * std::log10(ms); };
    auto gatedMean = [&](double gate) {
        double sum = 0;
        int count = 0;
        for (double v : z)
            if (v > 0 && lufs(v) > gate) { sum += v; ++count; }
        return count ? sum / count : 0.0;
    };
    const double abs = gatedMean(-70);
    if (abs <= 0) return -200;
    return lufs(gatedMean(lufs(abs) - 10));
}

// The share of the energy (of the mid signal) in the octaves below 125 Hz,
// 125-250, ..., 8-16 kHz, in dB; Welch's average of Hann-windowed frames of
// 0.34 s.
inline std::array<double, 8> bandShares(const Stereo& s) {
    // Frames of the same length in time at every rate (zero-padded to the
    // transform's size), so that a strong partial near an octave's edge is
    // split between the two octaves alike at every rate.
    const int len = (int) std::lround(0.34 * s.fs);
    int order = 1;
    while ((1 << order) < len) ++order;
    const int size = 1 << order;
    juce::dsp::FFT fft(order);
    std::vector<float> frame((size_t) size * 2);
    std::vector<double> power((size_t) size / 2 + 1);
    const double pi = juce::MathConstants<double>::pi;
    for (size_t a = 0; a + (size_t) len <= s.l.size(); a += (size_t) len / 2) {
        std::fill(frame.begin(), frame.end(), 0.0f);
        for (int i = 0; i < len; ++i)
            frame[(size_t) i] = 0.5f * (s.l[a + (size_t) i] + s.r[a + (size_t) i]) *
                                (float) (0.5 - 0.5 * std::cos(2 * pi * i / len));
        fft.performFrequencyOnlyForwardTransform(frame.data());
        for (size_t k = 0; k < power.size(); ++k) power[k] += (double) frame[k] * frame[k];
    }
    std::array<double, 8> band{};
    double total = 0;
    for (size_t k = 1; k < power.size(); ++k) {
        const double f = (double) k * s.fs / size;
        if (f < 20 || f >= 16000) continue;
        const int b = f < 125 ? 0 : std::min(7, (int) std::floor(std::log2(f / 125.0)) + 1);
        band[(size_t) b] += power[k];
        total += power[k];
    }
    for (double& b : band) b = 10 * std::log10(b / std::max(total, 1e-300) + 1e-30);
    return band;
}

struct NoteEvent {
    int note, velocity;
    double on, off;  // seconds
};

// A built-in sound played through the processor (room off) at a rate, with
// the notes given, for the given length. extra runs after the program is set.
template <class Setup>
Stereo play(int program, double rate, const std::vector<NoteEvent>& notes, double seconds, Setup extra) {
    ManualProcessor mp;
    mp.p->setCurrentProgram(program);
    extra(mp);
    mp.prepare(rate, 512);
    Stereo out;
    out.fs = rate;
    const int total = (int) std::lround(seconds * rate);
    for (int start = 0; start < total; start += 512) {
        const int n = std::min(512, total - start);
        juce::MidiBuffer midi;
        for (const auto& e : notes) {
            const int on = (int) std::lround(e.on * rate), off = (int) std::lround(e.off * rate);
            if (on >= start && on < start + n)
                midi.addEvent(juce::MidiMessage::noteOn(1, e.note, (juce::uint8) e.velocity), on - start);
            if (off >= start && off < start + n) midi.addEvent(juce::MidiMessage::noteOff(1, e.note), off - start);
        }
        const auto b = mp.block(n, midi);
        out.l.insert(out.l.end(), b.getReadPointer(0), b.getReadPointer(0) + n);
        out.r.insert(out.r.end(), b.getReadPointer(1), b.getReadPointer(1) + n);
    }
    return out;
}

inline Stereo play(int program, double rate, const std::vector<NoteEvent>& notes, double seconds) {
    return play(program, rate, notes, seconds, [](ManualProcessor&) {});
}

} // namespace quortest
