#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "MicIR.h"

namespace {

using quor::MicIR;

double energy(const std::vector<float>& x) {
    double s = 0;
    for (float v : x) s += static_cast<double>(v) * v;
    return s;
}

struct Response {
    std::vector<float> left, right;
};

Response make(const MicIR& mic, double fs, double T, double D, std::uint32_t seed) {
    Response r;
    quor::makeIR(mic, fs, T, D, r.left, r.right, seed);
    return r;
}

// The same record with only one of its three parts left on.
MicIR onlyPart(MicIR mic, int part) {
    if (part != 0) mic.direct = 0;
    if (part != 1) mic.early = 0;
    if (part != 2) mic.late = 0;
    return mic;
}

} // namespace

TEST(MicIR, ResponseLengths) {
    struct Case {
        int mic;
        double fs, T;
        size_t length;
    };
    const Case cases[] = {
        {0, 48000, 0.3, 17136},   // floor(48000 * (0.345 + 0.012))
        {2, 48000, 12, 665999},   // 666000 in exact arithmetic, just short in doubles
        {1, 44100, 2.5, 128331},  // floor(44100 * (2.875 + 0.035))
        {0, 48000, 0, 576},       // no tail: only up to the tail start
    };
    for (const Case& c : cases) {
        const Response r = make(quor::micDef(c.mic), c.fs, c.T, 0.5, 1000 + c.mic);
        EXPECT_EQ(r.left.size(), c.length) << c.mic << " " << c.T;
        EXPECT_EQ(r.right.size(), c.length);
    }
}

TEST(MicIR, EveryPartOfEveryChannelCarriesItsSetEnergy) {
    // Each part alone has exactly its energy; the full response is their sum.
    struct Case {
        int mic;
        double T, D;
    };
    const Case cases[] = {{0, 0.3, 0.5}, {1, 2.5, 0}, {2, 1.2, 1}, {0, 0, 0.5}, {1, 0.001, 0.2}};
    const double fs = 48000;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mic " << c.mic << " T " << c.T);
        const MicIR& mic = quor::micDef(c.mic);
        const Response full = make(mic, fs, c.T, c.D, 7);
        const bool tail = std::floor(fs * mic.tailStart) < full.left.size();
        std::vector<double> sumL(full.left.size(), 0.0), sumR(full.left.size(), 0.0);
        const double set[3] = {mic.direct, mic.early, mic.late};
        for (int part = 0; part < 3; ++part) {
            const Response p = make(onlyPart(mic, part), fs, c.T, c.D, 7);
            ASSERT_EQ(p.left.size(), full.left.size());
            const double expected = part == 2 && !tail ? 0.0 : set[part];
            EXPECT_NEAR(energy(p.left), expected, 2e-6) << "part " << part;
            EXPECT_NEAR(energy(p.right), expected, 2e-6) << "part " << part;
            for (size_t j = 0; j < p.left.size(); ++j) {
                sumL[j] += p.left[j];
                sumR[j] += p.right[j];
            }
        }
        for (size_t j = 0; j < full.left.size(); ++j) {
            ASSERT_NEAR(full.left[j], sumL[j], 1e-7) << j;
            ASSERT_NEAR(full.right[j], sumR[j], 1e-7) << j;
        }
    }
}

TEST(MicIR, DirectSoundArrivesAtTheSpeedOfSound) {
    // 2 m: one impulse at floor(48000 * 2 / 343) = 279, before any reflection.
    const Response near = make(quor::micDef(0), 48000, 0.3, 0.5, 1000);
    for (int j = 0; j < 279; ++j) ASSERT_EQ(near.left[j], 0.0f) << j;
    EXPECT_FLOAT_EQ(near.left[279], std::sqrt(0.6f));
    EXPECT_EQ(near.left[279], near.right[279]);
    EXPECT_EQ(near.left[280], 0.0f);

    // Audience, 10 m: spread 0.2, 0.3, 0.3, 0.2 from sample 1399.
    const Response aud = make(quor::micDef(1), 48000, 0.3, 0.5, 1001);
    const double scale = std::sqrt(0.22 / 0.26);
    const double spread[4] = {0.2, 0.3, 0.3, 0.2};
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(aud.left[1399 + k], spread[k] * scale);
    for (int j = 0; j < 1399; ++j) ASSERT_EQ(aud.right[j], 0.0f) << j;
}

TEST(MicIR, AmbienceIsSilentUntilItsTailFadesIn) {
    const Response amb = make(quor::micDef(2), 48000, 2.5, 0.5, 1002);
    // 75 ms of silence; the tail's first sample has a fade-in of exactly 0.
    for (int j = 0; j <= 3600; ++j) {
        ASSERT_EQ(amb.left[j], 0.0f) << j;
        ASSERT_EQ(amb.right[j], 0.0f) << j;
    }
    EXPECT_NE(amb.left[3601], 0.0f);
    auto rms = [&](int from) {
        double s = 0;
        for (int j = from; j < from + 240; ++j) s += double(amb.left[j]) * amb.left[j];
        return std::sqrt(s / 240);
    };
    // 1 - exp(-t / 45 ms): about 0.1 in the first 5 ms, about 0.9 after 100 ms.
    EXPECT_LT(rms(3601), 0.25 * rms(3600 + 4800));
    EXPECT_GT(rms(3600 + 2160), 0.5 * rms(3600 + 4800));
    // Full width: the two channels are independent noise.
    double cross = 0;
    for (size_t j = 0; j < amb.left.size(); ++j) cross += double(amb.left[j]) * amb.right[j];
    EXPECT_LT(std::abs(cross), 0.05);
}

TEST(MicIR, SameInputsGiveTheSameBytes) {
    for (int mic = 0; mic < quor::numMics; ++mic) {
        const Response a = make(quor::micDef(mic), 44100, 1.7, 0.3, 1000 + mic);
        const Response b = make(quor::micDef(mic), 44100, 1.7, 0.3, 1000 + mic);
        ASSERT_EQ(a.left.size(), b.left.size());
        EXPECT_EQ(std::memcmp(a.left.data(), b.left.data(), a.left.size() * sizeof(float)), 0) << mic;
        EXPECT_EQ(std::memcmp(a.right.data(), b.right.data(), a.right.size() * sizeof(float)), 0) << mic;
        const Response other = make(quor::micDef(mic), 44100, 1.7, 0.3, 2000 + mic);
        EXPECT_NE(std::memcmp(a.right.data(), other.right.data(), a.right.size() * sizeof(float)), 0) << mic;
    }
}

TEST(MicIR, AmbienceDarknessSaturatesAt088) {
    const Response dark = make(quor::micDef(2), 48000, 1, 0.88, 1002);
    const Response darkest = make(quor::micDef(2), 48000, 1, 1, 1002);
    const Response mid = make(quor::micDef(2), 48000, 1, 0.5, 1002);
    EXPECT_EQ(std::memcmp(dark.left.data(), darkest.left.data(), dark.left.size() * sizeof(float)), 0);
    EXPECT_NE(std::memcmp(dark.left.data(), mid.left.data(), dark.left.size() * sizeof(float)), 0);
}

TEST(MicIR, TailFollowsTheGeneratorDrawOrderAndBandEnvelopes) {
    // A reference of the tail alone, written from the published recipe: the
    // 64-bit uniform assembled as an integer (low word first), three values
    // per sample (common, left, right), band envelopes for dark 1.
    const double fs = 8000, T = 0.5, D = 1;
    const std::uint32_t seed = 1001;
    const MicIR mic = onlyPart(quor::micDef(1), 2);
    const Response r = make(mic, fs, T, D, seed);
    const size_t K = 280, J = 4880;  // floor(8000 * 0.035), floor(8000 * (0.575 + 0.035))
    ASSERT_EQ(r.left.size(), J);

    std::mt19937 mt(seed);
    auto u = [&mt] {
        const std::uint64_t a = mt(), b = mt();
        return static_cast<double>(a | (b << 32)) / 18446744073709551616.0;
    };
    const double pi = 3.14159265358979323846;
    const double a3500 = 1 - std::exp(-2 * pi * 3500 / fs), a400 = 1 - std::exp(-2 * pi * 400 / fs);
    std::vector<double> refL(J, 0.0), refR(J, 0.0);
    double h[2] = {0, 0}, l[2] = {0, 0};
    for (size_t j = 0; j + K < J; ++j) {
        const double t = j / fs;
        const double c = 0.2 * (2 * u() - 1);
        const double n[2] = {0.8 * (2 * u() - 1) + c, 0.8 * (2 * u() - 1) + c};
        for (int ch = 0; ch < 2; ++ch) {
            h[ch] += a3500 * (n[ch] - h[ch]);
            l[ch] += a400 * (n[ch] - l[ch]);
            const double v = (1 - std::exp(-t / 0.025)) *
                             ((n[ch] - h[ch]) * std::exp(-6.9 * t / (0.2 * T)) + l[ch] * std::exp(-6.9 * t / (1.25 * T)) +
                              (h[ch] - l[ch]) * std::exp(-6.9 * t / T));
            (ch ? refR : refL)[K + j] = v;
        }
    }
    double eL = 0, eR = 0;
    for (size_t j = 0; j < J; ++j) eL += refL[j] * refL[j], eR += refR[j] * refR[j];
    for (size_t j = 0; j < J; ++j) {
        ASSERT_NEAR(r.left[j], refL[j] * std::sqrt(0.58 / eL), 1e-6) << j;
        ASSERT_NEAR(r.right[j], refR[j] * std::sqrt(0.58 / eR), 1e-6) << j;
    }
}

TEST(MicIR, ReflectionsFollowTheirGeneratorLeftThenRight) {
    // Reference taps: times crowd towards the early end (u^1.2), sign from the
    // second draw, size and decay from the third; left's draws come first.
    for (int m : {0, 1}) {
        const MicIR mic = onlyPart(quor::micDef(m), 1);
        const double fs = 48000;
        const Response r = make(mic, fs, 0.3, 0.5, 5);
        std::uint32_t x = static_cast<std::uint32_t>(mic.seed);
        auto u = [&x] { return (x = x * 1664525u + 1013904223u) / 4294967296.0; };
        std::vector<double> ref[2] = {std::vector<double>(r.left.size()), std::vector<double>(r.left.size())};
        for (auto& channel : ref)
            for (int k = 0; k < mic.reflections; ++k) {
                const double u1 = u(), u2 = u(), u3 = u();
                const double t = mic.earlyMin + (mic.earlyMax - mic.earlyMin) * std::pow(u1, 1.2);
                const double size = (0.4 + u3) * std::exp(-(t - mic.earlyMin) / (mic.earlyMax - mic.earlyMin + 0.001));
                channel[std::min<size_t>(size_t(fs * t), channel.size() - 1)] += u2 < 0.5 ? -size : size;
            }
        for (int ch = 0; ch < 2; ++ch) {
            double e = 0;
            for (double v : ref[ch]) e += v * v;
            const std::vector<float>& out = ch ? r.right : r.left;
            for (size_t j = 0; j < out.size(); ++j)
                ASSERT_NEAR(out[j], ref[ch][j] * std::sqrt(mic.early / e), 1e-6) << m << " " << ch << " " << j;
        }
    }
}
