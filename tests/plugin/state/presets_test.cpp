// Host programs (the built-in sounds) and the user's preset store.
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "processor_access.h"
#include "processor_probe.h"
#include "user_folder.h"

namespace {

// Counts the parameter-change notifications a host would receive. Program-level change notices are
// ignored, so changes counts only parameter-change calls.
struct HostSpy : juce::AudioProcessorListener {
    int changes = 0;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
};

// The same list the processor offers as host programs, read straight from the source tree.
juce::var builtInList() {
    return juce::JSON::parse(juce::File(QUOR_SOURCE_DIR).getChildFile("web/presets.json"));
}

// What a record asks for, after the parameter's own rounding: the parameter
// object is the judge of how a real value lands (choices, switches, integers).
float expectedValue(QuorProcessor& p, const PDef& d, const juce::var& values) {
    // A missing key yields an empty var, which then falls back to the row's default.
    const auto v = values.getProperty(d.id, {});
    // Only real JSON numbers count: a numeric string such as "0.9", a boolean, null, an object or
    // an array all fall back to the default.
    const bool number = v.isInt() || v.isInt64() || v.isDouble();
    const float want = juce::jlimit(d.min, d.max, number ? (float) (double) v : d.def);
    auto* param = dynamic_cast<juce::RangedAudioParameter*>(p.apvts.getParameter(d.id));
    // Round-tripping through the normalised 0..1 range applies the parameter's own snapping. This
    // way the comparison needs no rules per kind of parameter.
    return param->convertFrom0to1(param->convertTo0to1(want));
}

TEST(Programs, TheBuiltInSoundsAreTheHostsPrograms) {
    QuorProcessor p;
    const auto list = builtInList();
    // The checks below assume exactly 30 built-in sounds.
    ASSERT_EQ(list.size(), 30);
    ASSERT_EQ(p.getNumPrograms(), 30);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(p.getProgramName(i), list[i]["name"].toString());
    // Indices outside 0..29 give an empty name rather than failing.
    for (int bad : {-1, 30, 1000}) EXPECT_EQ(p.getProgramName(bad), "") << bad;

    // Renaming is ignored: program names always come from the list.
    p.changeProgramName(3, "Renamed");
    EXPECT_EQ(p.getProgramName(3), "Bowed Hyperglass");

    // A new instance starts with the first sound applied.
    EXPECT_EQ(p.getCurrentProgram(), 0);
    EXPECT_EQ(nameOf(p), "Glass Marble");
    // The stored value is single precision, so it is compared to the nearest float rather than
    // exactly.
    EXPECT_FLOAT_EQ(p.liveValue(paramIndex("hard")), 0.8191f);
    EXPECT_EQ(p.liveValue(paramIndex("material")), 5.0f);
}

TEST(Programs, EachProgramSetsItsSoundAndOnlyItsSound) {
    QuorProcessor p;
    const auto list = builtInList();
    // All five are global rows in the table, so no program may change them.
    const std::pair<const char*, float> player[] = {
        {"vol", 0.2f}, {"width", 0.9f}, {"pan", 0.1f}, {"velCurve", 0.8f}, {"bendRange", 7.0f}};
    for (auto [id, v] : player) p.setParamJS(id, v);

    for (int i = 29; i >= 0; --i) {  // backwards, so every sound follows a different one
        SCOPED_TRACE(list[i]["name"].toString());
        // Play settings a sound does not carry go back to their defaults.
        p.setParamJS("mono", 2);
        p.setParamJS("ring", 1);
        p.setParamJS("bodyMix", 0.9);
        p.setCurrentProgram(i);
        EXPECT_EQ(p.getCurrentProgram(), i);
        EXPECT_EQ(nameOf(p), list[i]["name"].toString());
        for (const auto& d : paramDefs())
            if (!d.global) EXPECT_NEAR(p.liveValue(paramIndex(d.id)), expectedValue(p, d, list[i]["p"]), 1e-6) << d.id;
        for (auto [id, v] : player) EXPECT_EQ(p.liveValue(paramIndex(id)), v) << id;
        EXPECT_EQ(p.liveValue(paramIndex("tune")), i == 24 ? 0.0f : 1.0f);  // "Fractal Bow" is free tuning
    }
    EXPECT_EQ(p.getProgramName(24), "Fractal Bow");
}

TEST(Programs, OutOfRangeChangesNothing) {
    QuorProcessor p;
    p.setCurrentProgram(8);
    // Moves geo away from program 8's own value, so a bad index that silently reapplied program 8
    // would show up.
    p.setParamJS("geo", 0.77);
    const auto before = liveValues(p);
    const int serial = p.paramSerial();
    // Covers negative indices, the first index past the end, one further, and a very large index.
    for (int bad : {-1, 30, 31, 1 << 30}) {
        p.setCurrentProgram(bad);
        EXPECT_EQ(liveValues(p), before) << bad;
        EXPECT_EQ(p.getCurrentProgram(), 8);
        EXPECT_EQ(nameOf(p), "Torus Gong");
        // A rejected index must not even advance the parameter serial.
        EXPECT_EQ(p.paramSerial(), serial);
    }
}

TEST(Programs, ChoosingTheSameProgramAgainTellsTheHostNothingButStillCounts) {
    QuorProcessor p;
    HostSpy spy;
    // The spy is attached through the AudioProcessor base to receive the host-facing
    // notifications.
    static_cast<juce::AudioProcessor&>(p).addListener(&spy);
    const int serial0 = p.paramSerial();

    p.setCurrentProgram(4);
    const int firstChanges = spy.changes;
    EXPECT_GT(firstChanges, 0);
    EXPECT_EQ(p.paramSerial(), serial0 + firstChanges + 1);  // one per change, one for the program

    // The values already match program 4, so no parameter notifications are expected, yet the
    // serial still advances by one for the program.
    p.setCurrentProgram(4);
    EXPECT_EQ(spy.changes, firstChanges);
    EXPECT_EQ(p.paramSerial(), serial0 + firstChanges + 2);
    static_cast<juce::AudioProcessor&>(p).removeListener(&spy);
}

TEST(Programs, MidiProgramChangeWrapsAroundTheList) {
    QuorProcessor p;
    // Sets the processor up for audio before the block below is processed.
    p.prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    // Program 35 on a 30-entry list wraps to 35 − 30 = 5, which is "Spherical Drum".
    midi.addEvent(juce::MidiMessage::programChange(1, 35), 10);
    p.processBlock(buffer, midi);
    // The worker applies it on its next turn; the name is the last thing set.
    for (int i = 0; i < 400 && nameOf(p) != "Spherical Drum"; ++i) juce::Thread::sleep(5);
    EXPECT_EQ(p.getCurrentProgram(), 5);
    EXPECT_EQ(nameOf(p), "Spherical Drum");
    EXPECT_EQ(p.liveValue(paramIndex("material")), 10.0f);
}

TEST(Programs, BadRecordsFallBackToDefaults) {
    QuorProcessor p;
    const auto parse = [](const char* json) { return juce::JSON::parse(juce::String(json)); };
    const juce::var records[] = {
        parse(R"({"name": "no values"})"),
        parse(R"({"name": "values not an object", "p": [1, 2]})"),
        parse(R"(17)"),
        parse(R"({"name": "odd values", "p": {"geo": "0.9", "pos": true, "imperf": null, "hard": {},
                  "decay": [0.2], "material": 99, "iBuzz": -3, "vol": 0.01, "bogus": 0.5, "bendRange": 20}})"),
    };
    for (const auto& r : records) {
        // The list is replaced by two entries, a copy of sound 5 and the test record, so program 1
        // is always the record.
        quortest::inner(p).factoryPresets = {quortest::inner(p).factoryPresets[5], r};
        // Reset each round, so the record's vol of 0.01 can be seen to be ignored.
        p.setParamJS("vol", 0.5);
        // Choosing program 0 first means each record is applied right after a different sound.
        p.setCurrentProgram(0);
        p.setCurrentProgram(1);
        SCOPED_TRACE(juce::JSON::toString(r, true));
        EXPECT_EQ(p.getCurrentProgram(), 1);
        EXPECT_EQ(nameOf(p), r.getProperty("name", {}).toString());
        for (const auto& d : paramDefs())
            if (!d.global) EXPECT_NEAR(p.liveValue(paramIndex(d.id)), expectedValue(p, d, r.getProperty("p", {})), 1e-6) << d.id;
        EXPECT_EQ(p.liveValue(paramIndex("vol")), 0.5f);
        // The record's bendRange of 20 is ignored, because bendRange is a global row.
        EXPECT_EQ(p.liveValue(paramIndex("bendRange")), 2.0f);
    }
    EXPECT_EQ(p.liveValue(paramIndex("material")), 12.0f);  // clamped
    // iBuzz −3 is clamped up to its minimum of 0.
    EXPECT_EQ(p.liveValue(paramIndex("iBuzz")), 0.0f);
    EXPECT_FLOAT_EQ(p.liveValue(paramIndex("geo")), 0.111f);  // text, not a number
}

// With the list empty, the program count stays at 1.
TEST(Programs, AnEmptyListLeavesOneNamelessProgramThatDoesNothing) {
    QuorProcessor p;
    p.setCurrentProgram(6);
    const auto before = liveValues(p);
    quortest::inner(p).factoryPresets.clear();
    // The count is 1, not 0.
    EXPECT_EQ(p.getNumPrograms(), 1);
    EXPECT_EQ(p.getCurrentProgram(), 0);
    EXPECT_EQ(p.getProgramName(0), "");
    p.setCurrentProgram(0);
    // Applying the one nameless program leaves every live value as it was.
    EXPECT_EQ(liveValues(p), before);
}

// ---------------------------------------------------------------------------

using UserPresets = UserFolderTest;

// Records carry a non-ASCII and quoted name, an unknown parameter key and fields outside "p", to
// show the store keeps records exactly as given.
juce::var threeRecords() {
    return juce::JSON::parse(juce::String(R"([
        {"name": "One", "p": {"shape": 2, "geo": 0.25}},
        {"name": "Two \u00e9\u4e2d \"quoted\"", "p": {"hard": 0.5, "notAParameter": 3}, "extra": {"nested": [1, "x", null]}},
        {"name": "Three", "p": {}, "tags": ["a", "b"]}
    ])"));
}

TEST_F(UserPresets, SavedListComesBackInANewInstance) {
    // The user folder does not exist before the first save.
    EXPECT_FALSE(folder().exists());
    {
        QuorProcessor p;
        EXPECT_TRUE(quortest::inner(p).userPresets.isEmpty());
        p.setUserPresets(threeRecords());
        EXPECT_TRUE(folder().isDirectory());  // made on the first save
        EXPECT_EQ(juce::JSON::toString(juce::var(quortest::inner(p).userPresets)), juce::JSON::toString(threeRecords()));
    }
    // The file is read after the first instance is gone, so it shows what was left on disk.
    const auto text = file("UserPresets.json").loadFileAsString();
    // Lines end in CRLF only: removing every CRLF must leave no bare line feed.
    EXPECT_TRUE(text.contains("\r\n"));
    EXPECT_FALSE(text.replace("\r\n", "").containsChar('\n'));
    EXPECT_TRUE(text.startsWith("[\r\n"));

    // A new instance reads the store back from the file.
    QuorProcessor fresh;
    // Unknown keys and extra fields are kept as they were.
    EXPECT_EQ(juce::JSON::toString(juce::var(quortest::inner(fresh).userPresets)), juce::JSON::toString(threeRecords()));
    EXPECT_EQ(strayFiles({"UserPresets.json"}), juce::StringArray());
}

TEST_F(UserPresets, AListThatIsNotAnArrayEmptiesTheStore) {
    QuorProcessor p;
    p.setUserPresets(threeRecords());
    // A string, a void var and an object holding a list are each rejected as not being an array.
    for (const juce::var& notAList : {juce::var("text"), juce::var(), juce::JSON::parse("{\"list\": []}")}) {
        // Refilled first, so each case starts from a full store.
        p.setUserPresets(threeRecords());
        p.setUserPresets(notAList);
        EXPECT_TRUE(quortest::inner(p).userPresets.isEmpty());
        // The emptied store is still written to disk, as an empty array.
        EXPECT_EQ(file("UserPresets.json").loadFileAsString(), "[]");
    }
}

TEST_F(UserPresets, FilesThatAreNotAListLoadAsEmpty) {
    // The texts are empty, an object, a truncated array, invalid bytes, a bare number, and 300000
    // nested brackets; each loads as an empty store.
    const std::string texts[] = {"", "{\"name\": \"x\"}", "[1, 2", "\xff\xfe garbage", "42", std::string(300000, '[')};
    for (const auto& text : texts) {
        writeRaw("UserPresets.json", text);
        QuorProcessor p;
        EXPECT_TRUE(quortest::inner(p).userPresets.isEmpty()) << text.substr(0, 20);
    }
    file("UserPresets.json").deleteFile();
    // A directory in the file's place makes every save fail.
    ASSERT_TRUE(file("UserPresets.json").createDirectory());
    QuorProcessor p;
    EXPECT_TRUE(quortest::inner(p).userPresets.isEmpty());
    p.setUserPresets(threeRecords());  // cannot be written: kept in memory all the same
    EXPECT_EQ(quortest::inner(p).userPresets.size(), 3);
    // The failed save leaves the directory in place.
    EXPECT_TRUE(file("UserPresets.json").isDirectory());
}

TEST_F(UserPresets, ALinkedFileIsWrittenWhereItLives) {
    const auto elsewhere = root.getChildFile("dotfiles/UserPresets.json");
    ASSERT_TRUE(elsewhere.create());
    ASSERT_TRUE(folder().createDirectory());
    // Makes UserPresets.json in the folder a symbolic link to the file under dotfiles.
    ASSERT_TRUE(elsewhere.createSymbolicLink(file("UserPresets.json"), true));
    QuorProcessor p;
    p.setUserPresets(threeRecords());
    // Saving writes through the link instead of replacing it with a plain file.
    EXPECT_TRUE(file("UserPresets.json").isSymbolicLink());
    EXPECT_EQ(juce::JSON::parse(elsewhere).size(), 3);
    // A new instance reads the three records back through the link.
    EXPECT_EQ(quortest::inner(QuorProcessor()).userPresets.size(), 3);
}

TEST_F(UserPresets, ADamagedFileIsKeptAsideBeforeItIsReplaced) {
    const juce::String damaged = "[{\"name\": \"My best sound\", \"p\": {\"geo\": 0.4}}, {\"name\": \"cut off";
    writeRaw("UserPresets.json", damaged.toStdString());
    QuorProcessor p;
    EXPECT_TRUE(quortest::inner(p).userPresets.isEmpty());
    EXPECT_EQ(file("UserPresets.json").loadFileAsString(), damaged);  // loading touches nothing

    p.setUserPresets(threeRecords());
    // The damaged text is copied to a sibling file named with the unreadable- suffix before the
    // new list is written.
    auto kept = folder().findChildFiles(juce::File::findFiles, false, "UserPresets.json.unreadable-*");
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].loadFileAsString(), damaged);
    EXPECT_EQ(juce::JSON::parse(file("UserPresets.json")).size(), 3);

    // Once the file is sound again, later saves keep nothing more.
    p.setUserPresets(juce::var(juce::Array<juce::var>()));
    // The pattern matches any kept copy, so this also shows no second one was made.
    EXPECT_EQ(folder().findChildFiles(juce::File::findFiles, false, "*.unreadable-*").size(), 1);
}

}  // namespace
