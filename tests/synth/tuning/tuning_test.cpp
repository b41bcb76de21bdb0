// The Scala readers: a table of files, each read or refused with the line
// that is at fault; key tables from scales and maps; and the MIDI Tuning
// Standard's messages.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "MidiTuning.h"
#include "Tuning.h"

namespace {

using quor::KeyTable;

double centsBetween(double a, double b) { return 1200.0 * std::log2(a / b); }

struct ScaleCase {
    const char* name;
    const char* text;
    std::vector<double> cents;  // expected, when it reads
    int badLine;                // expected error line, when it does not
    const char* errorPart = "";
};

TEST(ScalaScale, ReadsOrNamesTheLine) {
    const ScaleCase cases[] = {
        {"cents and ratios", "! a.scl\n!\nJust and not\n 3\n100.0\n3/2\n 2/1 octave\n", {}, 0},
        {"cents and ratios", "desc\n3\n100.0\n3/2 fifth\n2\n", {100.0, 701.955, 1200.0}, 0},
        {"negative cents", "desc\n2\n-50.0\n1200.0\n", {-50.0, 1200.0}, 0},
        {"comments and blank lines", "! x\ndesc\n\n! c\n2\n\n150.\n! between\n\n.5\n", {150.0, 0.5}, 0},
        {"no description is an empty line", "\n1\n2/1\n", {1200.0}, 0},
        {"tritave period", "Bohlen-Pierce\n13\n" "146.3\n292.6\n438.9\n585.2\n731.5\n877.8\n1024.1\n1170.4\n1316.7\n"
                           "1463.0\n1609.3\n1755.6\n3/1\n", {}, 0},
        {"CR LF and CR lines", "desc\r\n2\r\n100.0\r200.0\r\n", {100.0, 200.0}, 0},
        {"too few pitches", "desc\n3\n100.0\n200.0\n", {}, 5, "ends after 2 of 3"},
        {"too many pitches", "desc\n1\n100.0\n200.0\n", {}, 4, "more pitches"},
        {"not a number", "desc\n2\n100.0\nfifth\n", {}, 4, "not a pitch"},
        {"count not a number", "desc\ntwelve\n", {}, 2, "number of pitches"},
        {"zero count", "desc\n0\n", {}, 2, "at least one"},
        {"zero ratio", "desc\n1\n0/1\n", {}, 3, "zero"},
        {"zero denominator", "desc\n1\n3/0\n", {}, 3, "zero"},
        {"negative ratio", "desc\n1\n-3/2\n", {}, 3, "negative"},
        {"two slashes", "desc\n1\n3/2/1\n", {}, 3, "not a pitch"},
        {"numerator too large", "desc\n1\n2147483648/1\n", {}, 3, "2147483647"},
        {"exponent", "desc\n1\n1.0e3\n", {}, 3, "cents"},
        {"two points", "desc\n1\n1.2.3\n", {}, 3, "cents"},
        {"empty file", "", {}, 1, "description"},
        {"only comments", "! a\n! b\n", {}, 3, "description"},
        {"no count", "desc\n", {}, 2, "number of pitches"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quor::Scale s;
        quor::TuningError e;
        const bool ok = quor::parseScale(c.text, s, e);
        if (c.badLine == 0) {
            ASSERT_TRUE(ok) << e.text();
            for (size_t i = 0; i < c.cents.size(); ++i) EXPECT_NEAR(s.cents.at(i), c.cents[i], 1e-3);
        } else {
            ASSERT_FALSE(ok);
            EXPECT_EQ(e.line, c.badLine) << e.text();
            EXPECT_NE(e.message.find(c.errorPart), std::string::npos) << e.text();
            EXPECT_EQ(e.text().rfind("line " + std::to_string(c.badLine) + ": ", 0), 0u) << e.text();
        }
    }
    quor::Scale s;
    quor::TuningError e;
    ASSERT_TRUE(quor::parseScale("  Some scale  \n1\n2/1\n", s, e));
    EXPECT_EQ(s.description, "Some scale");
}

struct MapCase {
    const char* name;
    const char* text;
    int badLine;
    const char* errorPart = "";
};

TEST(ScalaKeyboardMap, ReadsOrNamesTheLine) {
    const MapCase cases[] = {
        {"white keys with x", "! m\n12\n0\n127\n60\n69\n440.0\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n", 0},
        {"fewer entries than the size", "12\n0\n127\n60\n69\n440\n12\n0\n1\n", 0},
        {"linear", "0\n0\n127\n60\n69\n440.0\n0\n", 0},
        {"more entries than the size", "2\n0\n127\n60\n69\n440.0\n2\n0\n1\n1\n", 10, "more entries"},
        {"entries in a linear map", "0\n0\n127\n60\n69\n440.0\n0\n5\n", 8, "size 0"},
        {"bad entry", "2\n0\n127\n60\n69\n440.0\n2\n0\ny\n", 9, "neither"},
        {"negative entry", "2\n0\n127\n60\n69\n440.0\n2\n0\n-1\n", 9, "neither"},
        {"note out of range", "12\n0\n128\n60\n69\n440.0\n12\n", 3, "0..127"},
        {"last below first", "12\n70\n! last\n60\n\n60\n69\n440.0\n12\n", 4, "below"},
        {"reference frequency zero", "0\n0\n127\n60\n69\n0.0\n0\n", 6, "reference frequency"},
        {"reference frequency negative", "0\n0\n127\n60\n69\n-440.0\n0\n", 6, "reference frequency"},
        {"reference frequency too high", "0\n0\n127\n60\n69\n30000\n0\n", 6, "reference frequency"},
        {"reference frequency not a number", "0\n0\n127\n60\n69\nA440\n0\n", 6, "not a number"},
        {"size not a number", "twelve\n", 1, "map size"},
        {"decimal where a whole number goes", "12.0\n", 1, "map size"},
        {"ends early", "12\n0\n127\n", 4, "middle note"},
        {"ends before the octave degree", "12\n0\n127\n60\n69\n440.0\n", 7, "octave degree"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quor::KeyboardMap m;
        quor::TuningError e;
        const bool ok = quor::parseKeyboardMap(c.text, m, e);
        if (c.badLine == 0) {
            EXPECT_TRUE(ok) << e.text();
        } else {
            ASSERT_FALSE(ok);
            EXPECT_EQ(e.line, c.badLine) << e.text();
            EXPECT_NE(e.message.find(c.errorPart), std::string::npos) << e.text();
        }
    }
}

TEST(ScalaTuning, TwelveEqualByDefaultAndFromAScale) {
    quor::Tuning t;
    quor::TuningFailure f;
    ASSERT_TRUE(quor::makeTuning("", "", t, f));
    EXPECT_TRUE(t.isDefault());
    for (int n = 0; n < 128; ++n) EXPECT_EQ(t.keys[(size_t) n], 440.0 * std::pow(2.0, (n - 69) / 12.0));

    // A scale alone: degree 0 on key 60, key 69 at 440 Hz.
    ASSERT_TRUE(quor::makeTuning("12 equal\n12\n100.0\n200.0\n300.0\n400.0\n500.0\n600.0\n700.0\n800.0\n900.0\n"
                                 "1000.0\n1100.0\n2/1\n", "", t, f));
    for (int n = 0; n < 128; ++n) EXPECT_NEAR(centsBetween(t.keys[(size_t) n], 440.0 * std::pow(2.0, (n - 69) / 12.0)), 0, 1e-9);
}

TEST(ScalaTuning, RatiosPeriodsAndMaps) {
    quor::Tuning t;
    quor::TuningFailure f;
    // Just fifths on a tritave: key 60 is 1/1, 61 is 3/2, 62 is 3/1, 63 is 9/2.
    const char* tritave = "fifth and tritave\n2\n3/2\n3/1\n";
    ASSERT_TRUE(quor::makeTuning(tritave, "0\n0\n127\n60\n60\n100.0\n0\n", t, f)) << f.error.text();
    EXPECT_DOUBLE_EQ(t.keys[60], 100.0);
    EXPECT_NEAR(t.keys[61], 150.0, 1e-9);
    EXPECT_NEAR(t.keys[62], 300.0, 1e-9);
    EXPECT_NEAR(t.keys[63], 450.0, 1e-9);
    EXPECT_NEAR(t.keys[59], 50.0, 1e-9);
    EXPECT_NEAR(t.keys[58], 100.0 / 3.0, 1e-9);

    // A 7-degree map on 12 keys with x for the black keys; the reference on
    // key 69 (degree 5, an unmapped key would be refused).
    const char* diatonic = "7 equal\n7\n171.4286\n342.8571\n514.2857\n685.7143\n857.1429\n1028.5714\n2/1\n";
    const char* white = "12\n10\n100\n60\n69\n440.0\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n";
    ASSERT_TRUE(quor::makeTuning(diatonic, white, t, f)) << f.error.text();
    EXPECT_DOUBLE_EQ(t.keys[69], 440.0);
    EXPECT_NEAR(centsBetween(t.keys[72], t.keys[60]), 1200.0, 1e-6);
    EXPECT_NEAR(centsBetween(t.keys[62], t.keys[60]), 171.4286, 1e-3);
    for (int key : {61, 63, 66, 68, 70, 73}) EXPECT_EQ(t.keys[(size_t) key], 0.0) << key;
    EXPECT_EQ(t.keys[9], 0.0);     // below the first note
    EXPECT_EQ(t.keys[101], 0.0);   // above the last
    EXPECT_GT(t.keys[12], 0.0);

    // A map larger than the scale: entries past the scale's size go on into
    // the next period.
    const char* twoStep = "two\n2\n600.0\n1200.0\n";
    ASSERT_TRUE(quor::makeTuning(twoStep, "4\n0\n127\n60\n60\n200.0\n4\n0\n1\n2\n3\n", t, f)) << f.error.text();
    EXPECT_NEAR(centsBetween(t.keys[62], t.keys[60]), 1200.0, 1e-9);
    EXPECT_NEAR(centsBetween(t.keys[63], t.keys[60]), 1800.0, 1e-9);
    EXPECT_NEAR(centsBetween(t.keys[64], t.keys[60]), 2400.0, 1e-9);  // octave degree 4 = two periods

    // The reference key unmapped: refused, naming the reference note's line;
    // the tuning passed in stays as it was.
    const KeyTable before = t.keys;
    ASSERT_FALSE(quor::makeTuning(diatonic, "12\n0\n127\n60\n61\n440.0\n7\n0\nx\n1\n", t, f));
    EXPECT_TRUE(f.inMap);
    EXPECT_EQ(f.error.line, 5);
    EXPECT_EQ(t.keys, before);
    ASSERT_FALSE(quor::makeTuning("bad\n2\n100.0\n", "", t, f));
    EXPECT_FALSE(f.inMap);
    EXPECT_EQ(t.keys, before);

    // Keys far out of the audible range play nothing.
    ASSERT_TRUE(quor::makeTuning("wide\n1\n2400.0\n", "", t, f));
    EXPECT_GT(t.keys[69], 0.0);
    EXPECT_EQ(t.keys[127], 0.0);
    EXPECT_EQ(t.keys[0], 0.0);
}

TEST(ScalaTuning, TextOfAnyEncoding) {
    EXPECT_EQ(quor::tuningText("\xef\xbb\xbf" "caf\xc3\xa9\n"), "caf\xc3\xa9\n");
    EXPECT_EQ(quor::tuningText("\xef\xbb\xbf\xef\xbb\xbf" "a"), "a");  // cleaning twice changes nothing more
    EXPECT_EQ(quor::tuningText("caf\xe9\n"), "caf\xc3\xa9\n");        // Latin-1
    EXPECT_EQ(quor::tuningText(std::string("a\0b\x01" "c\t\r\n", 8)), "a b c\t\r\n");
}

// ---- the MIDI Tuning Standard ------------------------------------------------

std::vector<std::uint8_t> withChecksum(std::vector<std::uint8_t> m) {
    std::uint8_t x = 0;
    for (size_t i = 1; i < m.size(); ++i) x ^= m[i];
    m.push_back(x & 0x7f);
    m.push_back(0xf7);
    return m;
}

double hzOf(int semitone, int fraction14) { return 440.0 * std::pow(2.0, (semitone + fraction14 / 16384.0 - 69) / 12.0); }

TEST(MidiTuning, EachMessageKind) {
    quor::TuningChange c;
    // Single note, real-time: key 60 to 61 + half a semitone, key 62 left alone.
    const std::vector<std::uint8_t> single{0xf0, 0x7f, 0x7f, 0x08, 0x02, 0x00, 0x02, 60, 61, 0x40, 0x00,
                                           62, 0x7f, 0x7f, 0x7f, 0xf7};
    ASSERT_TRUE(quor::readTuningMessage(single.data(), (int) single.size(), c));
    EXPECT_TRUE(c.realTime);
    ASSERT_EQ(c.count, 1);
    EXPECT_EQ(c.key[0], 60);
    EXPECT_DOUBLE_EQ(c.hz[0], hzOf(61, 8192));

    // With a bank, non-real-time and real-time.
    for (std::uint8_t kind : {0x7e, 0x7f}) {
        const std::vector<std::uint8_t> bank{0xf0, kind, 0x00, 0x08, 0x07, 0x03, 0x05, 0x01, 69, 69, 0x00, 0x01, 0xf7};
        ASSERT_TRUE(quor::readTuningMessage(bank.data(), (int) bank.size(), c));
        EXPECT_EQ(c.realTime, kind == 0x7f);
        ASSERT_EQ(c.count, 1);
        EXPECT_DOUBLE_EQ(c.hz[0], hzOf(69, 1));
    }

    // Bulk dump and key-based dump: every key a quarter tone up, key 0 unchanged.
    for (std::uint8_t sub : {0x01, 0x04}) {
        std::vector<std::uint8_t> dump{0xf0, 0x7e, 0x10, 0x08, sub};
        if (sub == 0x04) dump.push_back(0x02);  // bank
        dump.push_back(0x00);                   // program
        for (int i = 0; i < 16; ++i) dump.push_back('a');
        for (int k = 0; k < 128; ++k) {
            const std::uint8_t e[3] = {(std::uint8_t) k, 0x40, 0x00};
            if (k == 0) dump.insert(dump.end(), {0x7f, 0x7f, 0x7f});
            else dump.insert(dump.end(), e, e + 3);
        }
        auto good = withChecksum(dump);
        ASSERT_TRUE(quor::readTuningMessage(good.data(), (int) good.size(), c)) << (int) sub;
        EXPECT_FALSE(c.realTime);
        ASSERT_EQ(c.count, 127);
        EXPECT_EQ(c.key[0], 1);
        EXPECT_NEAR(centsBetween(c.hz[68], 440.0), 50.0, 1e-9);
        good[good.size() - 2] ^= 1;  // checksum
        EXPECT_FALSE(quor::readTuningMessage(good.data(), (int) good.size(), c));
    }

    // Scale/octave: 1-byte (cents - 64) and 2-byte (14 bits about 2000H) forms,
    // as messages and as dumps.
    std::vector<std::uint8_t> one{0xf0, 0x7f, 0x7f, 0x08, 0x08, 0x03, 0x7f, 0x7f};
    for (int i = 0; i < 12; ++i) one.push_back((std::uint8_t) (64 + (i == 9 ? -14 : i == 4 ? 10 : 0)));
    one.push_back(0xf7);
    ASSERT_TRUE(quor::readTuningMessage(one.data(), (int) one.size(), c));
    EXPECT_TRUE(c.realTime);
    ASSERT_EQ(c.count, 128);
    EXPECT_NEAR(centsBetween(c.hz[69], 440.0), -14.0, 1e-9);
    EXPECT_NEAR(centsBetween(c.hz[64], 440.0 * std::pow(2.0, -5 / 12.0)), 10.0, 1e-9);
    EXPECT_EQ(c.hz[60], 440.0 * std::pow(2.0, -9 / 12.0));

    std::vector<std::uint8_t> two{0xf0, 0x7e, 0x7f, 0x08, 0x09, 0x00, 0x00, 0x01};
    for (int i = 0; i < 12; ++i) {
        const int v = i == 9 ? 8192 + 4096 : 8192;  // +50 cents on A
        two.push_back((std::uint8_t) (v >> 7));
        two.push_back((std::uint8_t) (v & 0x7f));
    }
    two.push_back(0xf7);
    ASSERT_TRUE(quor::readTuningMessage(two.data(), (int) two.size(), c));
    EXPECT_FALSE(c.realTime);
    EXPECT_NEAR(centsBetween(c.hz[81], 880.0), 50.0, 1e-9);

    std::vector<std::uint8_t> dump2{0xf0, 0x7e, 0x00, 0x08, 0x06, 0x00, 0x00};
    for (int i = 0; i < 16; ++i) dump2.push_back(' ');
    for (int i = 0; i < 12; ++i) dump2.insert(dump2.end(), {(std::uint8_t) (i == 0 ? 0x30 : 0x40), 0x00});  // C: -25 cents
    dump2 = withChecksum(dump2);
    ASSERT_TRUE(quor::readTuningMessage(dump2.data(), (int) dump2.size(), c));
    EXPECT_NEAR(centsBetween(c.hz[60], 440.0 * std::pow(2.0, -9 / 12.0)), -25.0, 1e-9);

    std::vector<std::uint8_t> dump1{0xf0, 0x7e, 0x00, 0x08, 0x05, 0x00, 0x00};
    for (int i = 0; i < 16; ++i) dump1.push_back(' ');
    for (int i = 0; i < 12; ++i) dump1.push_back((std::uint8_t) (i == 2 ? 0x7f : 0x40));  // D: +63 cents
    dump1 = withChecksum(dump1);
    ASSERT_TRUE(quor::readTuningMessage(dump1.data(), (int) dump1.size(), c));
    EXPECT_NEAR(centsBetween(c.hz[62], 440.0 * std::pow(2.0, -7 / 12.0)), 63.0, 1e-9);

    // No channel: nothing changes.
    std::vector<std::uint8_t> none = one;
    none[5] = none[6] = none[7] = 0;
    ASSERT_TRUE(quor::readTuningMessage(none.data(), (int) none.size(), c));
    EXPECT_EQ(c.count, 0);
}

TEST(MidiTuning, AnythingElseIsRefused) {
    quor::TuningChange c;
    const std::vector<std::vector<std::uint8_t>> bad{
        {},
        {0xf0, 0xf7},
        {0xf0, 0x7e, 0x7f, 0x09, 0x01, 0x00, 0xf7},                           // general MIDI, not tuning
        {0xf0, 0x43, 0x10, 0x08, 0x02, 0x00, 0x00, 0xf7},                     // a maker's own message
        {0xf0, 0x7f, 0x7f, 0x08, 0x02, 0x00, 0x02, 60, 61, 0x40, 0x00, 0xf7}, // announces 2 notes, carries 1
        {0xf0, 0x7e, 0x7f, 0x08, 0x02, 0x00, 0x01, 60, 61, 0x40, 0x00, 0xf7}, // single note is real-time only
        {0xf0, 0x7f, 0x7f, 0x08, 0x02, 0x00, 0x01, 60, 0x81, 0x40, 0x00, 0xf7}, // a byte past 7 bits
        {0xf0, 0x7e, 0x7f, 0x08, 0x01, 0x00, 0xf7},                           // a cut-off dump
        {0xf0, 0x7f, 0x7f, 0x08, 0x08, 0x03, 0x7f, 0x7f, 0x40, 0xf7},         // scale/octave too short
        {0x7f, 0x7f, 0x08, 0x02, 0x01},                                       // ends before its count
        {0xf0, 0x7e, 0x7f, 0x08, 0x07, 0x00, 0xf7},
    };
    for (const auto& m : bad) EXPECT_FALSE(quor::readTuningMessage(m.data(), (int) m.size(), c)) << m.size();
}

} // namespace
