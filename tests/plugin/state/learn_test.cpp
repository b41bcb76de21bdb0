// MIDI learn: arming, completing, clearing and cancelling, what the file holds,
// how it loads, and saves from two threads at once.
#include <gtest/gtest.h>

#include <thread>

#include "PluginProcessor.h"
#include "user_folder.h"
#include "processor_access.h"

namespace {

using Learn = UserFolderTest;

// The map as "cc=id" pairs, in controller order.
juce::String mapText(const QuorProcessor& p) {
    juce::StringArray out;
    for (int cc = 0; cc < 128; ++cc)
        if (const int row = quortest::inner(p).learnMap[(size_t) cc].load(); row >= 0)
            out.add(juce::String(cc) + "=" + paramDefs()[(size_t) row].id);
    return out.joinIntoString(" ");
}

void move(QuorProcessor& p, int kind, int cc, int value) { p.handleControllerRecord({kind, cc, value}); }

TEST_F(Learn, LinkMoveAndRelink) {
    QuorProcessor p;
    const int hard = paramIndex("hard"), pos = paramIndex("pos");

    int serial = p.learnSerial();
    p.learn("hard", false);
    EXPECT_EQ(p.learningRow(), hard);
    EXPECT_EQ(p.learnSerial(), ++serial);
    EXPECT_FALSE(file("MidiLearn.json").exists());  // arming writes nothing

    move(p, CcRecord::Learn, 74, 127);
    EXPECT_EQ(mapText(p), "74=hard");
    EXPECT_EQ(p.learningRow(), -1);
    EXPECT_EQ(p.learnSerial(), ++serial);
    EXPECT_EQ(p.liveValue(hard), 1.0f);  // the first movement already counts
    EXPECT_EQ(file("MidiLearn.json").loadFileAsString(), "{\r\n  \"74\": \"hard\"\r\n}");

    move(p, CcRecord::Apply, 74, 0);
    EXPECT_EQ(p.liveValue(hard), 0.0f);
    move(p, CcRecord::Apply, 75, 127);  // not linked: nothing
    EXPECT_EQ(p.liveValue(hard), 0.0f);

    // Learning the same parameter again moves it to the new controller.
    p.learn("hard", false);
    move(p, CcRecord::Learn, 75, 64);
    EXPECT_EQ(mapText(p), "75=hard");

    // A controller that drove another parameter now drives this one.
    p.learn("pos", false);
    move(p, CcRecord::Learn, 75, 0);
    EXPECT_EQ(mapText(p), "75=pos");
    EXPECT_EQ(p.liveValue(pos), 0.0f);
    p.learn("hard", false);
    move(p, CcRecord::Learn, 1, 10);
    p.learn("decay", false);
    move(p, CcRecord::Learn, 20, 10);
    EXPECT_EQ(mapText(p), "1=hard 20=decay 75=pos");
    EXPECT_EQ(juce::JSON::toString(p.getLearnMap(), true), R"({"1": "hard", "20": "decay", "75": "pos"})");
    EXPECT_EQ(file("MidiLearn.json").loadFileAsString(),
              "{\r\n  \"1\": \"hard\",\r\n  \"20\": \"decay\",\r\n  \"75\": \"pos\"\r\n}");

    // Clearing unlinks, saves and disarms.
    p.learn("geo", false);
    serial = p.learnSerial();
    p.learn("pos", true);
    EXPECT_EQ(mapText(p), "1=hard 20=decay");
    EXPECT_EQ(p.learningRow(), -1);
    EXPECT_EQ(p.learnSerial(), serial + 1);
    EXPECT_EQ(juce::JSON::parse(file("MidiLearn.json")).getDynamicObject()->getProperties().size(), 2);
    p.learn("hard", true);
    p.learn("decay", true);
    EXPECT_EQ(file("MidiLearn.json").loadFileAsString(), "{\r\n}");
    EXPECT_EQ(strayFiles({"MidiLearn.json"}), juce::StringArray());
}

TEST_F(Learn, CancelledLearnsDropTheController) {
    QuorProcessor p;
    const auto before = p.liveValue(paramIndex("geo"));
    for (const char* cancel : {"", "notAParameter", "GEO"}) {
        p.learn("geo", false);
        const int serial = p.learnSerial();
        p.learn(cancel, false);
        EXPECT_EQ(p.learningRow(), -1) << cancel;
        EXPECT_EQ(p.learnSerial(), serial + 1);
        move(p, CcRecord::Learn, 7, 100);
    }
    p.learn("nothing", true);  // clearing an unknown identifier only cancels
    EXPECT_EQ(mapText(p), "");
    EXPECT_EQ(p.liveValue(paramIndex("geo")), before);
    EXPECT_FALSE(file("MidiLearn.json").exists());
    EXPECT_FALSE(p.completeLearn(7));
    for (int bad : {-1, 128}) {
        p.learn("geo", false);
        EXPECT_FALSE(p.completeLearn(bad));
        EXPECT_EQ(p.learningRow(), paramIndex("geo"));  // still waiting for a real controller
    }
}

TEST_F(Learn, ControllerValuesInTheParametersUnits) {
    QuorProcessor p;
    struct Case { const char* id; int value; float shape; float expected; };
    const Case cases[] = {
        {"decay", 127, 0, 1.0f},       {"decay", 0, 0, 0.0f},
        {"bendRange", 64, 0, 13.0f},   // 1 + 23 * 64 / 127 = 12.59, rounded by the integer parameter
        {"bendRange", 127, 0, 24.0f},  {"material", 127, 0, 12.0f},
        {"tune", 63, 0, 0.0f},         {"tune", 64, 0, 1.0f},
        {"geo", 64, 0, 64.0f / 127.0f},
        {"geo", 64, 5, 2.0f / 3.0f},  // the Koch Drum's geometry has four steps
        {"geo", 20, 5, 0.0f},          {"geo", 127, 5, 1.0f},
        {"geo", 200, 0, 1.0f},         // values beyond 127 are taken as 127
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(juce::String(c.id) + " " + juce::String(c.value) + " shape " + juce::String(c.shape));
        p.setParamJS("shape", c.shape);
        p.learn(c.id, false);
        move(p, CcRecord::Learn, 30, c.value);
        EXPECT_NEAR(p.liveValue(paramIndex(c.id)), c.expected, 1e-6);
    }
}

TEST_F(Learn, LoadingTheFile) {
    const std::string text = R"({"74": "decay", "1000": "hard", "abc": "pos", "5": "nonsense", "7": 3, " 12": "geo",
        "-1": "vol", "3x": "hard", "127": "hard", "4294967370": "width", "9": {"id": "pan"}})";
    writeRaw("MidiLearn.json", text);
    QuorProcessor p;
    // "abc" reads as controller 0; "1000", "-1" and the wrapped number are out of
    // range; two controllers may drive one parameter when the file says so.
    EXPECT_EQ(mapText(p), "0=pos 3=hard 12=geo 74=decay 127=hard");
    EXPECT_EQ(file("MidiLearn.json").loadFileAsString().toStdString(), text);  // nothing written back
}

TEST_F(Learn, FilesThatAreNotAnObjectLoadAsEmpty) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "{\"1\": ";
    for (const std::string text : {std::string(), std::string("[\"74\", \"hard\"]"), std::string("{\"74\": \"hard\""),
                                   std::string("\"hard\""), std::string("\xfe\xff\x00{", 4), deep}) {
        writeRaw("MidiLearn.json", text);
        QuorProcessor p;
        EXPECT_EQ(mapText(p), "");
    }
    file("MidiLearn.json").deleteFile();
    ASSERT_TRUE(file("MidiLearn.json").createDirectory());
    QuorProcessor p;
    p.learn("geo", false);
    move(p, CcRecord::Learn, 2, 0);  // cannot be saved, works all the same
    EXPECT_EQ(mapText(p), "2=geo");
}

TEST_F(Learn, ADamagedFileIsKeptAsideBeforeItIsReplaced) {
    const std::string damaged = "{\"74\": \"hard\", \"75\": \"po";
    writeRaw("MidiLearn.json", damaged);
    QuorProcessor p;
    EXPECT_EQ(mapText(p), "");
    p.learn("geo", false);
    move(p, CcRecord::Learn, 2, 0);

    auto kept = folder().findChildFiles(juce::File::findFiles, false, "MidiLearn.json.unreadable-*");
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].loadFileAsString().toStdString(), damaged);
    EXPECT_EQ(file("MidiLearn.json").loadFileAsString(), "{\r\n  \"2\": \"geo\"\r\n}");
    p.learn("geo", true);
    EXPECT_EQ(strayFiles({"MidiLearn.json", kept[0].getFileName().toRawUTF8()}), juce::StringArray());

    // A second damage, later, is kept too, under a name of its own.
    writeRaw("MidiLearn.json", "not json");
    p.learn("pos", false);
    move(p, CcRecord::Learn, 3, 0);
    EXPECT_EQ(folder().findChildFiles(juce::File::findFiles, false, "MidiLearn.json.unreadable-*").size(), 2);
}

TEST_F(Learn, SavesFromTwoThreadsLeaveTheLatestMap) {
    QuorProcessor p;
    constexpr int rounds = 150;
    // The worker learns controllers 0..49 while the message thread clears and
    // re-saves; every save must land whole and the last one must win.
    std::thread worker([&] {
        for (int i = 0; i < rounds; ++i) {
            p.learn(paramDefs()[(size_t) (i % 20)].id, false);
            p.completeLearn(i % 50);
        }
    });
    for (int i = 0; i < rounds; ++i) {
        p.learn(paramDefs()[(size_t) (20 + i % 9)].id, true);
        p.saveLearn();
        const auto text = file("MidiLearn.json").loadFileAsString();
        EXPECT_NE(juce::JSON::parse(text).getDynamicObject(), nullptr) << text;
    }
    worker.join();
    p.saveLearn();
    EXPECT_EQ(juce::JSON::toString(juce::JSON::parse(file("MidiLearn.json"))), juce::JSON::toString(p.getLearnMap()));
    EXPECT_EQ(strayFiles({"MidiLearn.json"}), juce::StringArray());
}

}  // namespace
