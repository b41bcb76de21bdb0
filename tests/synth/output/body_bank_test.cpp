/*
 * Tests BodyBank: spread must give each body's name, resonator count, normalising factor and first
 * three entries, setup must turn those entries into resonators whose gain is entry gain times
 * norm, and process must run them over a stereo block. The run helper feeds a signal on the left
 * and its negation on the right, so both channels are checked against each other. Several tests
 * isolate one resonator by copying it into slot 0 and setting count to 1, then compare its peak or
 * the sum of such single runs with the full bank.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "BodyBank.h"
#include "counters.h"

namespace {

using quor::BodyBank;

// Expected values for one body index; the entries hold freq, q and gain, given to three or four
// decimals, hence the 6e-4 and 6e-5 tolerances below.
struct FirstEntries {
    int index;
    const char* name;
    int resonators;
    double norm;
    BodyBank::Entry first[3];
};

// Indices 1 to 6; 0 and indices past 6 are checked as empty banks in a later test.
const FirstEntries bodies[] = {
    {1, "Wood Frame", 14, 0.8332, {{269.049, 11.009, 0.555}, {314.089, 16.691, 0.789}, {409.418, 13.416, 0.647}}},
    {2, "Box", 17, 0.6903, {{105, 5, 1.6}, {119.91, 11.751, 0.773}, {147.649, 10.918, 0.815}}},
    {3, "Guitar Body", 19, 0.7997, {{98, 5, 1.6}, {196.473, 11.426, 1.1}, {238.295, 15.649, 0.504}}},
    {4, "Soundboard", 24, 0.8617, {{67.3, 13.333, 0.944}, {78.493, 15.304, 0.92}, {91.56, 30.13, 0.508}}},
    {5, "Metal Tank", 24, 1.537, {{83.477, 58.586, 1.115}, {104.09, 76.959, 1.025}, {126.664, 53.958, 0.538}}},
    {6, "Cave", 24, 1.3624, {{43.474, 50.17, 1.13}, {48.285, 63.557, 0.846}, {58.97, 38.385, 1.198}}},
};

// Output of the bank for an input on the left channel only; the right input
// is the same signal negated, so both channels are exercised.
void run(BodyBank& bank, const std::vector<double>& in, std::vector<double>& outL, std::vector<double>& outR) {
    // The right input is the left one negated, so with identical resonators per channel the right
    // output should be the left one negated.
    std::vector<double> neg(in.size());
    for (size_t i = 0; i < in.size(); ++i) neg[i] = -in[i];
    outL.assign(in.size(), 0.0);
    outR.assign(in.size(), 0.0);
    bank.process(in.data(), neg.data(), outL.data(), outR.data(), static_cast<int>(in.size()));
}

} // namespace

TEST(BodyBank, SpreadMatchesPublishedFirstEntries) {
    for (const FirstEntries& b : bodies) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(std::string(quor::bodyDef(b.index).name), b.name);
        BodyBank::Entry e[BodyBank::maxResonators];
        double norm = 0;
        // spread fills e and norm and returns how many entries it wrote.
        ASSERT_EQ(BodyBank::spread(b.index, e, norm), b.resonators);
        EXPECT_NEAR(norm, b.norm, 6e-5);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(e[k].freq, b.first[k].freq, 6e-4) << "entry " << k;
            EXPECT_NEAR(e[k].q, b.first[k].q, 6e-4) << "entry " << k;
            EXPECT_NEAR(e[k].gain, b.first[k].gain, 6e-4) << "entry " << k;
        }
        BodyBank bank;
        bank.setup(b.index, 48000);
        EXPECT_EQ(bank.count, b.resonators);
        EXPECT_EQ(bank.body, b.index);
        // setup scales each entry gain by the norm returned from spread.
        for (int k = 0; k < bank.count; ++k) EXPECT_DOUBLE_EQ(bank.resonators[k].g, e[k].gain * norm);
    }
}

TEST(BodyBank, NoneAndOutOfRangeIndicesGiveAnEmptyBank) {
    for (int index : {0, 7, 100, -1}) {
        BodyBank bank;
        // A populated setup first, so the next setup must empty a bank that had resonators; body
        // still records the index even when it is out of range.
        bank.setup(3, 48000);
        bank.setup(index, 48000);
        EXPECT_EQ(bank.count, 0) << index;
        EXPECT_EQ(bank.body, index);
        std::vector<double> in(64, 1.0), l, r;
        run(bank, in, l, r);
        for (double v : l) EXPECT_EQ(v, 0.0);
    }
}

TEST(BodyBank, ResonatorsAtOrAboveNyquistAreSilentButCounted) {
    BodyBank::Entry e[BodyBank::maxResonators];
    double norm = 0;
    const int n = BodyBank::spread(5, e, norm);
    BodyBank bank;
    // At 8000 Hz the Nyquist limit is 4000 Hz; resonators at or above it get all-zero coefficients
    // but keep their gain, and count stays 24.
    bank.setup(5, 8000);
    ASSERT_EQ(bank.count, 24);
    int silent = 0;
    for (int k = 0; k < n; ++k) {
        const auto& r = bank.resonators[k];
        const bool above = e[k].freq >= 4000;
        silent += above;
        EXPECT_EQ(r.b0 == 0 && r.b2 == 0 && r.a1 == 0 && r.a2 == 0, above) << "resonator " << k;
        EXPECT_DOUBLE_EQ(r.g, e[k].gain * norm);  // normalised over all 24
    }
    // Metal Tank must have at least two resonators at or above 4000 Hz, otherwise the silent case
    // would go untested.
    EXPECT_GE(silent, 2);
    // The rate moves no resonator: the spread is the same at 44.1 kHz.
    BodyBank other;
    other.setup(5, 44100);
    // Gains come only from spread and norm, so they match exactly at another rate.
    for (int k = 0; k < n; ++k) EXPECT_EQ(other.resonators[k].g, bank.resonators[k].g);
}

TEST(BodyBank, EachResonatorPeaksAtItsGainAtItsFrequency) {
    // A sine at a resonator's own frequency comes out of that resonator alone
    // with amplitude g (peak gain 1), on both channels.
    const double fs = 48000;
    for (int body : {2, 5}) {
        BodyBank::Entry e[BodyBank::maxResonators];
        double norm = 0;
        BodyBank::spread(body, e, norm);
        for (int k : {0, 5}) {
            BodyBank bank;
            bank.setup(body, fs);
            // Copying resonator k into slot 0 with count 1 makes the bank that single resonator.
            bank.resonators[0] = bank.resonators[k];
            bank.count = 1;
            // Two seconds at 48 kHz; the peak is taken over the second half, after the onset has
            // settled.
            std::vector<double> in(96000), l, r;
            for (size_t i = 0; i < in.size(); ++i) in[i] = std::sin(2 * std::numbers::pi * e[k].freq * i / fs);
            run(bank, in, l, r);
            double peakL = 0, peakR = 0;
            for (size_t i = in.size() / 2; i < in.size(); ++i) {
                peakL = std::max(peakL, std::abs(l[i]));
                peakR = std::max(peakR, std::abs(r[i]));
            }
            EXPECT_NEAR(peakL, bank.resonators[0].g, 1e-3 * bank.resonators[0].g) << body << "/" << k;
            EXPECT_NEAR(peakR, peakL, 1e-12);
        }
    }
}

TEST(BodyBank, BankIsTheSumOfItsResonatorsAcrossChunks) {
    // Box has an odd count; the bank, fed in uneven chunks, must equal the sum
    // of its resonators run one by one over the whole signal.
    const double fs = 44100;
    std::vector<double> in(3000);
    unsigned x = 1;
    for (double& v : in) {
        // A linear congruential generator wrapping at 2^32; dividing by 2^32 and subtracting 0.5
        // gives samples in -0.5..0.5.
        x = x * 1664525u + 1013904223u;
        v = x / 4294967296.0 - 0.5;
    }
    BodyBank bank;
    bank.setup(2, fs);
    std::vector<double> neg(in.size()), l(in.size(), 0.0), r(in.size(), 0.0);
    for (size_t i = 0; i < in.size(); ++i) neg[i] = -in[i];
    // Chunk sizes follow n -> n*3 % 517 + 1: 1, 4, 13, 40, 121, 364, 59 and so on, clamped at the
    // next line to what remains.
    for (int s = 0, n = 1; s < static_cast<int>(in.size()); s += n, n = n * 3 % 517 + 1) {
        n = std::min(n, static_cast<int>(in.size()) - s);
        bank.process(in.data() + s, neg.data() + s, l.data() + s, r.data() + s, n);
    }
    std::vector<double> sum(in.size(), 0.0);
    for (int k = 0; k < bank.count; ++k) {
        BodyBank one;
        one.setup(2, fs);
        one.resonators[0] = one.resonators[k];
        one.count = 1;
        std::vector<double> ol, orr;
        run(one, in, ol, orr);
        for (size_t i = 0; i < in.size(); ++i) sum[i] += ol[i];
    }
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_NEAR(l[i], sum[i], 1e-12) << i;
        // The negated right input makes the right output the negated sum.
        ASSERT_NEAR(r[i], -sum[i], 1e-12) << i;
    }
}

TEST(BodyBank, SetupClearsTheRingingAndNothingAllocates) {
    BodyBank bank;
    std::vector<double> in(512, 0.0), outL(512, 0.0), outR(512, 0.0), zero(512, 0.0);
    in[0] = 1;
    {
        quortest::AllocScope scope;
        bank.setup(6, 48000);
        bank.process(in.data(), in.data(), outL.data(), outR.data(), 512);
        // The second setup must wipe the ringing left by the impulse, so processing zeros
        // afterwards must give an all-zero output, checked below.
        bank.setup(6, 48000);
        std::fill(outL.begin(), outL.end(), 0.0);
        bank.process(zero.data(), zero.data(), outL.data(), outR.data(), 512);
        EXPECT_EQ(scope.count(), 0u);
    }
    for (double v : outL) EXPECT_EQ(v, 0.0);
}
