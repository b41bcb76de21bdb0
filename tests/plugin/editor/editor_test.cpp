// The editor without a display: the page's files, every page message and what
// the editor sends back, the timer's state, learn and tick, and the file
// dialogs, clipboard and manual through replaceable services.
#include <gtest/gtest.h>

#include <BinaryData.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <memory>
#include <type_traits>
#include <vector>

#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "audio_fixture.h"
#include "processor_access.h"
#include "processor_probe.h"
#include "user_folder.h"
#include "webview/Support.h"

namespace {

using quor::webview::WebBrowserComponent;

juce::var parse(const char* json) { return juce::JSON::parse(juce::String::fromUTF8(json)); }
juce::String json(const juce::var& v) { return juce::JSON::toString(v, true); }

struct DialogCall {
    juce::FileChooser* chooser;
    QuorEditor::Dialog dialog;
    QuorEditor::Services::Results done;
};

// Captures what editors emit and stands in for the dialogs, the clipboard and
// the browser. The per-user folder and the temporary folder are the test's.
class Editor : public UserFolderTest {
protected:
    void SetUp() override {
        UserFolderTest::SetUp();
        previousTmp = juce::SystemStats::getEnvironmentVariable("TMPDIR", {});
        ::setenv("TMPDIR", root.getFullPathName().toRawUTF8(), 1);
        WebBrowserComponent::setEmitHookForTesting([this](WebBrowserComponent&, const juce::Identifier& id, const juce::var& m) {
            EXPECT_EQ(id.toString(), "fromPlugin");
            sent.push_back(m);
        });
        auto& s = QuorEditor::services();
        s.launchDialog = [this](juce::FileChooser& c, const QuorEditor::Dialog& d, QuorEditor::Services::Results done) {
            dialogs.push_back({&c, d, std::move(done)});
        };
        s.copyText = [this](const juce::String& text) { copied.add(text); };
        s.openInBrowser = [this](const juce::File& f) { opened.add(f.getFullPathName()); };
    }
    void TearDown() override {
        WebBrowserComponent::setEmitHookForTesting(nullptr);
        WebBrowserComponent::setEmitTextHookForTesting(nullptr);
        QuorEditor::services() = QuorEditor::defaultServices();
        ::setenv("TMPDIR", previousTmp.toRawUTF8(), 1);
        UserFolderTest::TearDown();
    }

    // "t" of every message sent since the last call, then forgets them.
    juce::StringArray takeTypes() {
        juce::StringArray out;
        for (const auto& m : sent) out.add(m["t"].toString());
        sent.clear();
        return out;
    }
    const juce::var& last(const char* type) const {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if ((*it)["t"].toString() == type) return *it;
        static const juce::var none;
        ADD_FAILURE() << "no " << type << " sent";
        return none;
    }
    static void send(QuorEditor& e, const char* message) { e.onMessage(parse(message)); }
    static void readyAndDrain(QuorEditor& e, std::vector<juce::var>& sent) {
        send(e, R"({"t": "ready"})");
        sent.clear();
    }

    std::vector<juce::var> sent;
    std::vector<DialogCall> dialogs;
    juce::StringArray copied, opened;
    juce::String previousTmp;
};

TEST_F(Editor, WindowSizeLimitsAndBackground) {
    QuorProcessor p;
    QuorEditor e(p, p);
    EXPECT_EQ(e.getWidth(), 1360);
    EXPECT_EQ(e.getHeight(), 880);
    EXPECT_TRUE(e.isResizable());
    auto* limits = e.getConstrainer();
    ASSERT_NE(limits, nullptr);
    EXPECT_EQ(limits->getMinimumWidth(), 980);
    EXPECT_EQ(limits->getMinimumHeight(), 640);
    EXPECT_EQ(limits->getMaximumWidth(), 2800);
    EXPECT_EQ(limits->getMaximumHeight(), 1900);

    // The web view is the only child of ours and covers the editor exactly
    // (the resize corner is the framework's).
    WebBrowserComponent* web = nullptr;
    for (auto* child : e.getChildren())
        if (auto* w = dynamic_cast<WebBrowserComponent*>(child)) {
            EXPECT_EQ(web, nullptr);
            web = w;
        }
    ASSERT_NE(web, nullptr);
    EXPECT_TRUE(web->isVisible());
    for (auto [w, h] : {std::pair{1360, 880}, std::pair{2800, 1900}, std::pair{980, 640}}) {
        e.setSize(w, h);
        EXPECT_EQ(web->getBounds(), juce::Rectangle<int>(0, 0, w, h));
    }

    // What shows while the page loads: the page's own background colour.
    e.setSize(1000, 700);
    juce::Image image(juce::Image::ARGB, 1000, 700, true);
    juce::Graphics g(image);
    e.paint(g);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{500, 350}, std::pair{999, 699}})
        EXPECT_EQ(image.getPixelAt(x, y).getARGB(), 0xff121315u);

    // A second editor starts at the initial size again.
    QuorEditor second(p, p);
    EXPECT_EQ(second.getBounds(), juce::Rectangle<int>(0, 0, 1360, 880));
}

TEST_F(Editor, ResourceTable) {
    struct Case { const char* path; const char* served; const char* data; int size; const char* mime; };
    const Case cases[] = {
        {"", "index.html", BinaryData::index_html, BinaryData::index_htmlSize, "text/html"},
        {"/", "index.html", BinaryData::index_html, BinaryData::index_htmlSize, "text/html"},
        {"?x=1", "index.html", BinaryData::index_html, BinaryData::index_htmlSize, "text/html"},
        {"index.html", "index.html", BinaryData::index_html, BinaryData::index_htmlSize, "text/html"},
        {"manual.html", "manual.html", BinaryData::manual_html, BinaryData::manual_htmlSize, "text/html"},
        {"/style.css", "style.css", BinaryData::style_css, BinaryData::style_cssSize, "text/css"},
        {"bridge.js?v=2", "bridge.js", BinaryData::bridge_js, BinaryData::bridge_jsSize, "text/javascript"},
        {"js/core.js", "core.js", BinaryData::core_js, BinaryData::core_jsSize, "text/javascript"},
        {"/js/core.js", "core.js", BinaryData::core_js, BinaryData::core_jsSize, "text/javascript"},
        {"core.js", "core.js", BinaryData::core_js, BinaryData::core_jsSize, "text/javascript"},
        {"js/tables.js", "tables.js", BinaryData::tables_js, BinaryData::tables_jsSize, "text/javascript"},
        {"js/shapes.js", "shapes.js", BinaryData::shapes_js, BinaryData::shapes_jsSize, "text/javascript"},
        {"js/presets.js", "presets.js", BinaryData::presets_js, BinaryData::presets_jsSize, "text/javascript"},
        {"js/history.js", "history.js", BinaryData::history_js, BinaryData::history_jsSize, "text/javascript"},
        {"js/params.js", "params.js", BinaryData::params_js, BinaryData::params_jsSize, "text/javascript"},
        {"js/edits.js", "edits.js", BinaryData::edits_js, BinaryData::edits_jsSize, "text/javascript"},
        {"js/ui.js?x", "ui.js", BinaryData::ui_js, BinaryData::ui_jsSize, "text/javascript"},
        {"js/ui.js?a/b", "ui.js", BinaryData::ui_js, BinaryData::ui_jsSize, "text/javascript"},
        {"presets.json", nullptr, nullptr, 0, nullptr},
        {"Index.html", nullptr, nullptr, 0, nullptr},
        {"favicon.ico", nullptr, nullptr, 0, nullptr},
        {"apple-touch-icon.png", nullptr, nullptr, 0, nullptr},
        {"js/", "index.html", BinaryData::index_html, BinaryData::index_htmlSize, "text/html"},
        {"ui.js/", "index.html", BinaryData::index_html, BinaryData::index_htmlSize, "text/html"},
        {"../../../etc/passwd", nullptr, nullptr, 0, nullptr},
        {"index.html ", nullptr, nullptr, 0, nullptr},
        {"?/index.html", "index.html", BinaryData::index_html, BinaryData::index_htmlSize, "text/html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto r = QuorEditor::resource(c.path);
        if (c.served == nullptr) {
            EXPECT_FALSE(r.has_value());
            continue;
        }
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->mimeType, c.mime);
        ASSERT_EQ(r->data.size(), (size_t) c.size);
        EXPECT_EQ(std::memcmp(r->data.data(), c.data, (size_t) c.size), 0);
    }
}

TEST_F(Editor, ReadySendsUserPresetsLearnMapAndStateInOrder) {
    QuorProcessor p;
    p.setUserPresets(parse(R"([{"name": "Mine", "p": {"geo": 0.5}}, {"name": "Other", "p": {}}])"));
    p.learn("hard", false);
    p.completeLearn(74);
    p.learn("geo", false);
    QuorEditor e(p, p);

    e.timerCallback();  // before "ready" the timer sends nothing
    EXPECT_TRUE(sent.empty());

    for (int round = 0; round < 2; ++round) {  // a reloaded page gets everything again
        SCOPED_TRACE(round);
        send(e, R"({"t": "ready"})");
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(json(sent[0]), R"({"t": "user", "list": [{"name": "Mine", "p": {"geo": 0.5}}, {"name": "Other", "p": {}}]})");
        EXPECT_EQ(json(sent[1]), R"({"t": "learn", "map": {"74": "hard"}, "learning": "geo"})");
        const auto& state = sent[2];
        EXPECT_EQ(state["t"].toString(), "state");
        EXPECT_EQ(state["name"].toString(), nameOf(p));
        auto* values = state["p"].getDynamicObject();
        ASSERT_NE(values, nullptr);
        ASSERT_EQ(values->getProperties().size(), numParams);
        for (int row = 0; row < numParams; ++row)
            EXPECT_EQ(values->getProperties().getName(row).toString(), paramDefs()[(size_t) row].id);
        sent.clear();
    }
    e.timerCallback();  // nothing changed since: a tick only
    EXPECT_EQ(takeTypes(), juce::StringArray({"tick"}));
}

// The page's edit history and A/B slots stay with the processor while
// editors come and go; "ready" hands back what there is, a restored state
// ends the history and sends the slots it brought.
TEST_F(Editor, HistoryAndSlotsOutliveTheEditor) {
    QuorProcessor p;
    {
        QuorEditor e(p, p);
        readyAndDrain(e, sent);
        for (int i = 0; i < EditHistory::limit + 5; ++i)
            e.onMessage(parse(("{\"t\": \"histPush\", \"step\": {\"c\": [[\"pos\", 0, " + juce::String(i) + "]]}}").toRawUTF8()));
        send(e, R"({"t": "histPush", "step": "not an object"})");
        send(e, R"({"t": "histPush"})");
        send(e, R"({"t": "histRedo", "n": 3})");
        send(e, R"({"t": "ab", "slot": "B", "other": {"geo": 0.5, "vol": 0.2}, "name": "First"})");
        e.timerCallback();
        EXPECT_EQ(takeTypes(), juce::StringArray({"tick"})) << "the page's own changes are not echoed";
    }
    QuorEditor e(p, p);
    send(e, R"({"t": "ready"})");
    ASSERT_EQ(sent.size(), 5u);
    const auto& history = sent[3];
    EXPECT_EQ(history["t"].toString(), "history");
    ASSERT_EQ(history["steps"].size(), EditHistory::limit);
    EXPECT_EQ((int) history["steps"][0]["c"][0][2], 5) << "the oldest went";
    EXPECT_EQ(history["steps"][0]["c"][0][0].toString(), "pos");
    EXPECT_EQ((int) history["redo"], 3);
    const auto& ab = sent[4];
    EXPECT_EQ(ab["t"].toString(), "ab");
    EXPECT_EQ(ab["slot"].toString(), "B");
    EXPECT_EQ(ab["name"].toString(), "First");
    EXPECT_EQ((double) ab["other"]["geo"], 0.5);
    EXPECT_FALSE(ab["other"].hasProperty("vol"));
    EXPECT_EQ(ab["other"].getDynamicObject()->getProperties().size(), 29);
    sent.clear();

    // A new step drops the three undone ones; redo counts beyond the list are clamped.
    send(e, R"({"t": "histPush", "step": {"n": ["a", "b"]}})");
    send(e, R"({"t": "histRedo", "n": 99999})");
    send(e, R"({"t": "ready"})");
    EXPECT_EQ(sent[3]["steps"].size(), EditHistory::limit - 2);
    EXPECT_EQ((int) sent[3]["redo"], EditHistory::limit - 2);
    sent.clear();

    // A restored project: the history ends and its slots reach the page.
    QuorProcessor other;
    juce::MemoryBlock blob;
    other.getStateInformation(blob);
    p.setStateInformation(blob.getData(), (int) blob.getSize());
    e.timerCallback();
    EXPECT_EQ(takeTypes(), juce::StringArray({"state", "ab", "history", "tick"}));
    send(e, R"({"t": "ready"})");
    EXPECT_EQ(takeTypes(), juce::StringArray({"user", "learn", "state"})) << "nothing left to hand back";
    EXPECT_TRUE(p.compareSlots().isDefault());
}

TEST_F(Editor, StateNumbersHaveSixDecimalsAndChoicesAreWhole) {
    QuorProcessor p;
    QuorEditor e(p, p);
    readyAndDrain(e, sent);
    send(e, R"({"t": "set", "k": "pos", "v": 0.12345678})");
    send(e, R"({"t": "set", "k": "shape", "v": 3})");
    send(e, R"({"t": "set", "k": "pan", "v": 0.3333333})");
    e.sendState();
    const auto state = last("state");
    const auto text = json(state);
    EXPECT_TRUE(text.contains(R"("shape": 3,)")) << text;  // not 3.0
    EXPECT_EQ((double) state["p"]["pos"], 0.123457);
    EXPECT_EQ((double) state["p"]["pan"], 0.333333);
    for (int row = 0; row < numParams; ++row) {
        const auto& d = paramDefs()[(size_t) row];
        const auto v = state["p"][d.id];
        SCOPED_TRACE(d.id);
        if (d.kind == PDef::Float) {
            ASSERT_TRUE(v.isDouble());
            EXPECT_EQ((double) v, juce::String((double) p.liveValue(row), 6).getDoubleValue());
        } else {
            ASSERT_TRUE(v.isInt());
            EXPECT_EQ((int) v, (int) std::lround(p.liveValue(row)));
        }
    }
}

TEST_F(Editor, ChangesFromThePageAreNotEchoedButHostChangesAre) {
    QuorProcessor p;
    QuorEditor e(p, p);
    readyAndDrain(e, sent);
    const int vol = paramIndex("vol");
    auto* volParam = dynamic_cast<juce::RangedAudioParameter*>(p.apvts.getParameter("vol"));

    // "set" with the value it already has, and with a new one: neither echoes.
    for (const double v : {(double) p.liveValue(vol), 0.25}) {
        e.onMessage(parse(("{\"t\": \"set\", \"k\": \"vol\", \"v\": " + juce::String(v, 9) + "}").toRawUTF8()));
        e.timerCallback();
        EXPECT_EQ(takeTypes(), juce::StringArray({"tick"}));
    }
    EXPECT_FLOAT_EQ(p.liveValue(vol), 0.25f);

    // The host automates "vol": one state with the new value, then ticks only.
    volParam->setValueNotifyingHost(volParam->convertTo0to1(0.75f));
    e.timerCallback();
    EXPECT_EQ(takeTypes(), juce::StringArray({"state", "tick"}));
    e.timerCallback();
    EXPECT_EQ(takeTypes(), juce::StringArray({"tick"}));

    // A preset name from the page is not echoed; the next state carries it.
    send(e, R"json({"t": "presetName", "name": "Torus Gong (edited)"})json");
    EXPECT_EQ(nameOf(p), "Torus Gong (edited)");
    e.timerCallback();
    EXPECT_EQ(takeTypes(), juce::StringArray({"tick"}));
    volParam->setValueNotifyingHost(volParam->convertTo0to1(0.5f));
    e.timerCallback();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["name"].toString(), "Torus Gong (edited)");
    EXPECT_EQ((double) sent[0]["p"]["vol"], 0.5);
}

// The host's automation and the page's own change in the same timer period:
// whichever comes first, the page is sent a state with the host's value.
TEST_F(Editor, AHostChangeBesideThePagesOwnIsNotAbsorbed) {
    QuorProcessor p;
    QuorEditor e(p, p);
    readyAndDrain(e, sent);
    auto* volParam = dynamic_cast<juce::RangedAudioParameter*>(p.apvts.getParameter("vol"));
    struct Case { const char* page; bool hostFirst; };
    const Case cases[] = {
        {R"({"t": "set", "k": "geo", "v": 0.25})", true},
        {R"({"t": "set", "k": "geo", "v": 0.5})", false},
        {R"({"t": "set", "k": "geo", "v": 0.5})", true},  // the page's value unchanged
        {R"({"t": "presetName", "name": "Mine"})", true},
        {R"({"t": "mpe", "v": 1})", true},
    };
    float hostVol = 0.1f;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        hostVol += 0.1f;
        const auto host = [&] { volParam->setValueNotifyingHost(volParam->convertTo0to1(hostVol)); };
        if (c.hostFirst) host();
        send(e, c.page);
        if (!c.hostFirst) host();
        e.timerCallback();
        ASSERT_EQ(takeTypes(), juce::StringArray({"state", "tick"}));
        e.timerCallback();
        EXPECT_EQ(takeTypes(), juce::StringArray({"tick"}));
    }
    e.timerCallback();
    sent.clear();
    volParam->setValueNotifyingHost(volParam->convertTo0to1(0.9f));
    send(e, R"({"t": "set", "k": "geo", "v": 0.75})");
    e.timerCallback();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0]["t"].toString(), "state");
    EXPECT_EQ((double) sent[0]["p"]["vol"], 0.9);
    EXPECT_EQ((double) sent[0]["p"]["geo"], 0.75);
}

// The page's MPE switch sets the zones without an echo; a zone the MIDI
// stream configures (here: as a restored state would) reaches the page.
TEST_F(Editor, MpeSwitchAndZones) {
    QuorProcessor p;
    p.stopThread(4000);
    QuorEditor e(p, p);
    readyAndDrain(e, sent);
    send(e, R"({"t": "mpe", "v": 1})");
    EXPECT_EQ(p.mpeLayout(), MpeLayout::switchedOn());
    e.timerCallback();
    EXPECT_EQ(takeTypes(), juce::StringArray({"tick"}));
    p.setMpeLayout({});
    e.timerCallback();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["t"].toString(), "state");
    EXPECT_FALSE((bool) sent[0]["mpe"]);
    p.setMpeLayout({0, 4, 48, 48});
    sent.clear();
    e.timerCallback();
    EXPECT_TRUE((bool) sent[0]["mpe"]);
    send(e, R"({"t": "mpe", "v": "junk"})");
    EXPECT_FALSE(p.mpeLayout().active());
}

TEST_F(Editor, LearnCycle) {
    QuorProcessor p;
    p.stopThread(4000);  // the test plays the worker
    QuorEditor e(p, p);
    readyAndDrain(e, sent);

    send(e, R"({"t": "learn", "id": "geo", "clear": 0})");
    EXPECT_TRUE(sent.empty());  // no direct reply
    e.timerCallback();
    EXPECT_EQ(takeTypes(), juce::StringArray({"learn", "tick"}));
    // (the map lists the links already made: none yet)

    p.handleControllerRecord({CcRecord::Learn, 21, 64});  // a controller moves
    e.timerCallback();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]["t"].toString(), "state");  // the controller moved "geo" too
    EXPECT_EQ(json(sent[1]), R"({"t": "learn", "map": {"21": "geo"}, "learning": ""})");
    sent.clear();

    // "clear" 1 unlinks; any value that is not a whole non-zero number is 0.
    for (const char* m : {R"({"t": "learn", "id": "geo", "clear": 0.9})", R"({"t": "learn", "id": "geo", "clear": "x"})"}) {
        send(e, m);
        e.timerCallback();
        EXPECT_EQ(json(last("learn")), R"({"t": "learn", "map": {"21": "geo"}, "learning": "geo"})");
    }
    send(e, R"({"t": "learn", "id": "geo", "clear": 1})");
    e.timerCallback();
    EXPECT_EQ(json(last("learn")), R"({"t": "learn", "map": {}, "learning": ""})");
}

TEST_F(Editor, NoteMessagesBecomeQueueRecords) {
    QuorProcessor p;
    QuorEditor e(p, p);
    struct Case { const char* message; bool queued; int kind, note; float velocity; };
    const Case cases[] = {
        {R"({"t": "on", "n": 60, "v": 0.8})", true, 0, 60, 0.8f},
        {R"({"t": "off", "n": 60, "v": 0.9})", true, 0, 60, 0.0f},
        {R"({"t": "on", "n": 60, "v": 0})", true, 0, 60, 0.0f},
        {R"({"t": "on", "n": 61})", true, 0, 61, 0.0f},
        {R"({"t": "on", "n": "64", "v": "0.5"})", true, 0, 64, 0.5f},
        {R"({"t": "on", "n": 60.9, "v": 7})", true, 0, 60, 1.0f},
        {R"({"t": "on", "n": 0, "v": 1e999})", true, 0, 0, 1.0f},
        {R"({"t": "on", "n": 127, "v": -2})", true, 0, 127, 0.0f},
        {R"({"t": "on", "n": 128, "v": 1})", false, 0, 0, 0},
        {R"({"t": "on", "n": -1, "v": 1})", false, 0, 0, 0},
        {R"({"t": "on", "n": 1e300, "v": 1})", false, 0, 0, 0},
        {R"({"t": "off", "n": -1e300})", false, 0, 0, 0},
        {R"({"t": "sus", "v": 1})", true, 2, 1, 0.0f},
        {R"({"t": "sus", "v": 0})", true, 2, 0, 0.0f},
        {R"({"t": "sus", "v": 0.6})", true, 2, 0, 0.0f},
        {R"({"t": "sus", "v": -3})", true, 2, 1, 0.0f},
        {R"({"t": "sus", "v": true})", true, 2, 1, 0.0f},
        {R"({"t": "sus"})", true, 2, 0, 0.0f},
        {R"({"t": "panic", "n": 5})", true, 1, 0, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        send(e, c.message);
        NoteRecord r;
        ASSERT_EQ(quortest::inner(p).noteQueue.pop(r), c.queued);
        if (!c.queued) continue;
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.note, c.note);
        EXPECT_EQ(r.velocity, c.velocity);
        EXPECT_FALSE(quortest::inner(p).noteQueue.pop(r));
    }
    // A full queue drops what does not fit.
    for (int i = 0; i < 300; ++i) send(e, R"({"t": "on", "n": 60, "v": 1})");
    EXPECT_EQ(quortest::inner(p).noteQueue.size(), std::decay_t<decltype(quortest::inner(p).noteQueue)>::capacity());
    EXPECT_TRUE(sent.empty());
}

TEST_F(Editor, NotesFromThePageSound) {
    quortest::ManualProcessor m;
    m.prepare();
    QuorEditor e(*m.p, *m.p);
    send(e, R"({"t": "on", "n": 60, "v": 0.8})");
    m.block(512);
    ASSERT_NE(m.voiceFor(60), nullptr);
    EXPECT_TRUE(m.voiceFor(60)->held);
    send(e, R"({"t": "off", "n": 60, "v": 0.9})");
    m.block(512);
    ASSERT_NE(m.voiceFor(60), nullptr);
    EXPECT_FALSE(m.voiceFor(60)->held);
}

// Any shape reads with the ordinary conversions (a missing or unreadable value
// is 0 or ""), and nothing fails, stalls or lets a non-finite value through.
TEST_F(Editor, MessagesOfAnyShape) {
    QuorProcessor p;
    p.setUserPresets(parse(R"([{"name": "Keep", "p": {}}])"));
    QuorEditor e(p, p);

    std::vector<juce::var> messages;
    for (const char* text : {
             "null", "5", "\"ready\"", "[]", "[{\"t\": \"ready\"}]", R"({"t": 5})", R"({"t": ["ready"]})",
             R"({"t": {"t": "ready"}})", R"({"t": "READY"})", R"({"t": "ready "})", R"({"t": ""})", R"({})",
             R"({"t": "set", "k": {}, "v": []})", R"({"t": "set", "k": "vol", "v": 1e999})",
             R"({"t": "set", "k": "pan", "v": -1e999})", R"({"t": "set", "k": ["vol"], "v": 0.3})",
             R"({"t": "set", "k": "nonsense", "v": 0.3})", R"({"t": "learn", "id": [1, 2], "clear": 0})",
             R"({"t": "learn", "id": {}, "clear": {}})", R"({"t": "userSave"})", R"({"t": "userSave", "list": "x"})",
             R"({"t": "userSave", "list": {"0": 1}})", R"({"t": "tick", "level": 1})", R"({"t": "state"})"})
        messages.push_back(parse(text));
    juce::DynamicObject::Ptr nanSet = new juce::DynamicObject();
    nanSet->setProperty("t", "set");
    nanSet->setProperty("k", "width");
    nanSet->setProperty("v", std::nan(""));
    messages.emplace_back(nanSet.get());
    // Any size: a 16 MB type, and a deeply nested value in every key.
    juce::DynamicObject::Ptr huge = new juce::DynamicObject();
    huge->setProperty("t", juce::String::repeatedString("x", 16 << 20));
    messages.emplace_back(huge.get());
    juce::var deep;
    for (int i = 0; i < 10000; ++i) deep = juce::Array<juce::var>{deep};
    for (const char* t : {"on", "sus", "learn", "presetName", "copy", "export"}) {
        juce::DynamicObject::Ptr m = new juce::DynamicObject();
        m->setProperty("t", t);
        for (const char* k : {"n", "v", "id", "clear", "name", "text"}) m->setProperty(k, deep);
        messages.emplace_back(m.get());
    }

    const auto before = liveValues(p);
    for (const auto& m : messages) e.onMessage(m);
    EXPECT_TRUE(sent.empty());
    e.timerCallback();  // not ready: still nothing
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(liveValues(p), before);  // nothing above names a parameter with a number
    EXPECT_EQ(quortest::inner(p).userPresets.size(), 1);
    EXPECT_EQ(p.learningRow(), -1);
    EXPECT_EQ(copied.size(), 1);
    EXPECT_EQ(dialogs.size(), 1u);
    NoteRecord r;
    int records = 0;
    while (quortest::inner(p).noteQueue.pop(r)) {
        ++records;
        EXPECT_EQ(r.velocity, 0.0f);  // unreadable values are 0: nothing starts
    }
    EXPECT_EQ(records, 2);

    // Keys that are missing or unreadable as numbers read as 0.
    send(e, R"({"t": "set", "k": "vol"})");
    EXPECT_EQ(p.liveValue(paramIndex("vol")), 0.0f);
    send(e, R"({"t": "set", "k": "pan", "v": "0.25"})");
    EXPECT_EQ(p.liveValue(paramIndex("pan")), 0.25f);
    send(e, R"({"t": "presetName"})");
    EXPECT_EQ(nameOf(p), "");
}

TEST_F(Editor, ClipboardManualAndUserPresets) {
    QuorProcessor p;
    QuorEditor e(p, p);
    send(e, R"({"t": "copy", "text": "Quorvane settings\nrate 48000"})");
    EXPECT_EQ(copied, juce::StringArray({"Quorvane settings\nrate 48000"}));

    send(e, R"({"t": "manual"})");
    const auto manual = QuorEditor::manualFile();
    EXPECT_EQ(manual, root.getChildFile("Quorvane Dazurovuvaz One - Manual.html"));
    EXPECT_EQ(opened, juce::StringArray({manual.getFullPathName()}));
    juce::MemoryBlock bytes;
    ASSERT_TRUE(manual.loadFileAsData(bytes));
    EXPECT_EQ(bytes, juce::MemoryBlock(BinaryData::manual_html, (size_t) BinaryData::manual_htmlSize));
    ASSERT_TRUE(manual.replaceWithText("old copy"));
    send(e, R"({"t": "manual"})");  // an earlier copy is replaced
    juce::MemoryBlock again;
    ASSERT_TRUE(manual.loadFileAsData(again));
    EXPECT_EQ(again, bytes);
    EXPECT_EQ(opened.size(), 2);
    // A name taken by something we cannot replace is not opened.
    ASSERT_TRUE(manual.deleteFile());
    ASSERT_TRUE(manual.getChildFile("inside").create());
    send(e, R"({"t": "manual"})");
    EXPECT_EQ(opened.size(), 2);

    send(e, R"({"t": "userSave", "list": [{"name": "A", "p": {"geo": 0.1}}]})");
    EXPECT_EQ(json(juce::var(quortest::inner(p).userPresets)), R"([{"name": "A", "p": {"geo": 0.1}}])");
    EXPECT_TRUE(file("UserPresets.json").existsAsFile());
    send(e, R"({"t": "userSave", "list": []})");
    EXPECT_EQ(quortest::inner(p).userPresets.size(), 0);
    EXPECT_TRUE(sent.empty());  // none of these replies
}

TEST_F(Editor, ExportWritesTheChosenFileWithCrLf) {
    QuorProcessor p;
    QuorEditor e(p, p);
    const auto documents = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
    struct Case { const char* name; juce::File start; };
    const Case cases[] = {
        {"Quorvane Bank.json", documents.getChildFile("Quorvane Bank.json")},
        {"../../.bashrc", documents.getChildFile(".....bashrc")},
        {"/etc/passwd", documents.getChildFile("etcpasswd")},
        {"..", documents},
        {"", documents},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e.onMessage(juce::JSON::parse("{\"t\": \"export\", \"name\": " + juce::JSON::toString(c.name) + ", \"text\": \"x\"}"));
        ASSERT_FALSE(dialogs.empty());
        const auto& d = dialogs.back().dialog;
        EXPECT_EQ(d.title, "Save preset file");
        EXPECT_EQ(d.start, c.start);
        EXPECT_EQ(d.patterns, "*.json");
        EXPECT_EQ(d.flags, juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                               juce::FileBrowserComponent::warnAboutOverwriting);
    }

    dialogs.clear();
    send(e, R"({"t": "export", "name": "Bank.json", "text": "{\n  \"name\": \"Ä\"\n}"})");
    ASSERT_EQ(dialogs.size(), 1u);
    const auto target = root.getChildFile("chosen.json");
    ASSERT_TRUE(target.replaceWithText("an older, longer content that must go"));
    dialogs[0].done({});  // cancelled: nothing
    EXPECT_EQ(target.loadFileAsString(), "an older, longer content that must go");
    dialogs[0].done({target});
    juce::MemoryBlock bytes;
    ASSERT_TRUE(target.loadFileAsData(bytes));
    EXPECT_EQ(bytes.toString(), juce::String::fromUTF8("{\r\n  \"name\": \"\xc3\x84\"\r\n}"));
    EXPECT_EQ((unsigned char) bytes[0], '{');  // no byte-order mark
    EXPECT_TRUE(sent.empty());
}

TEST_F(Editor, ImportsSendOneMessagePerFileInOrder) {
    QuorProcessor p;
    QuorEditor e(p, p);
    send(e, R"({"t": "import"})");
    ASSERT_EQ(dialogs.size(), 1u);
    const auto& d = dialogs[0].dialog;
    EXPECT_EQ(d.title, "Load preset files");
    EXPECT_EQ(d.start, juce::File::getSpecialLocation(juce::File::userDocumentsDirectory));
    EXPECT_EQ(d.patterns, "*.json");
    EXPECT_EQ(d.flags, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles |
                           juce::FileBrowserComponent::canSelectMultipleItems);

    const auto a = root.getChildFile("b.json"), b = root.getChildFile("a.json"), c = root.getChildFile("c.json");
    ASSERT_TRUE(a.replaceWithText("[1]"));
    ASSERT_TRUE(b.replaceWithData("\xff\xfe[\x00" "2\x00]\x00", 8));  // UTF-16 with a byte-order mark
    dialogs[0].done({});
    EXPECT_TRUE(sent.empty());  // cancelled
    dialogs[0].done({a, b, c, root});  // c is missing, root a folder: empty texts
    ASSERT_EQ(sent.size(), 4u);
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i]["t"].toString(), "imported");
    EXPECT_EQ(sent[0]["text"].toString(), "[1]");
    EXPECT_EQ(sent[1]["text"].toString(), "[2]");
    EXPECT_EQ(sent[2]["text"].toString(), "");
    EXPECT_EQ(sent[3]["text"].toString(), "");
    for (const auto& m : sent) EXPECT_FALSE(m.hasProperty("error"));
}

// A file over the import limit is refused unread: the page gets an empty
// text and a sentence naming the file; a file at the limit is read whole.
TEST_F(Editor, AnImportOverTheLimitIsRefusedAndThePageIsTold) {
    QuorProcessor p;
    QuorEditor e(p, p);
    send(e, R"({"t": "import"})");
    ASSERT_EQ(dialogs.size(), 1u);
    const auto atLimit = root.getChildFile("at limit.json"), over = root.getChildFile("bank too big.json");
    juce::MemoryBlock bytes((size_t) QuorEditor::maxImportBytes);
    bytes.fillWith((juce::uint8) ' ');
    ASSERT_TRUE(atLimit.replaceWithData(bytes.getData(), bytes.getSize()));
    bytes.append("x", 1);
    ASSERT_TRUE(over.replaceWithData(bytes.getData(), bytes.getSize()));
    dialogs[0].done({over, atLimit});
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["t"].toString(), "imported");
    EXPECT_EQ(sent[0]["text"].toString(), "");
    EXPECT_EQ(sent[0]["error"].toString(), "bank too big.json is too large to import (over 1 MB)");
    EXPECT_EQ(sent[1]["text"].toString().length(), (int) QuorEditor::maxImportBytes);
    EXPECT_FALSE(sent[1].hasProperty("error"));
}

TEST_F(Editor, ANewDialogReplacesTheOldAndClosingTheEditorSendsNothingLater) {
    QuorProcessor p;
    auto e = std::make_unique<QuorEditor>(p, p);
    send(*e, R"({"t": "import"})");
    send(*e, R"({"t": "export", "name": "x.json", "text": "x"})");
    send(*e, R"({"t": "import"})");
    ASSERT_EQ(dialogs.size(), 3u);
    const auto a = root.getChildFile("a.json");
    ASSERT_TRUE(a.replaceWithText("[]"));
    e.reset();
    // Closing the editor destroys the chooser, which never calls back; an
    // import completion that came anyway finds no editor and sends nothing.
    dialogs[0].done({a});
    dialogs[2].done({a});
    EXPECT_TRUE(sent.empty());
}

TEST_F(Editor, EventsFromThePageReachOnMessage) {
    QuorProcessor p;
    QuorEditor e(p, p);
    WebBrowserComponent* web = nullptr;
    for (auto* child : e.getChildren())
        if (auto* w = dynamic_cast<WebBrowserComponent*>(child)) web = w;
    ASSERT_NE(web, nullptr);
    web->deliverEventForTesting("toPlugin", parse(R"({"t": "ready"})"));
    EXPECT_EQ(takeTypes(), juce::StringArray({"user", "learn", "state"}));
    web->deliverEventForTesting("somethingElse", parse(R"({"t": "ready"})"));
    EXPECT_TRUE(sent.empty());
}

// ---- the tick ---------------------------------------------------------------------

juce::Array<juce::var> arrayOf(const juce::var& v) {
    auto* a = v.getArray();
    return a != nullptr ? *a : juce::Array<juce::var>();
}

TEST_F(Editor, TickBeforeTheProcessorIsPrepared) {
    QuorProcessor p;
    QuorEditor e(p, p);
    e.sendTick();
    ASSERT_EQ(sent.size(), 1u);
    const auto& t = sent[0];
    auto* props = t.getDynamicObject();
    ASSERT_NE(props, nullptr);
    juce::StringArray keys;
    for (const auto& nv : props->getProperties()) keys.add(nv.name.toString());
    EXPECT_EQ(keys, juce::StringArray({"t", "level", "rate", "mod", "bend", "note", "held", "viz"}));
    EXPECT_EQ((double) t["level"], 0.0);
    EXPECT_EQ((double) t["rate"], 48000.0);
    EXPECT_EQ((double) t["mod"], 0.0);
    EXPECT_EQ((double) t["bend"], 0.0);
    EXPECT_EQ((int) t["note"], -1);
    EXPECT_TRUE(t["note"].isInt());
    EXPECT_EQ(arrayOf(t["held"]).size(), 0);
    const auto viz = arrayOf(t["viz"]);
    ASSERT_EQ(viz.size(), 1062);
    for (const auto& v : viz) EXPECT_EQ((double) v, 0.0);
}

TEST_F(Editor, TickInSilenceAndWithOneHeldNote) {
    quortest::ManualProcessor m;
    m.prepare(44100);
    auto& p = *m.p;
    auto& engine = m.in().engine;
    QuorEditor e(p, p);
    for (int i = 0; i < 4; ++i) m.block(512);
    e.sendTick();
    {
        const auto t = sent.back();
        EXPECT_EQ((double) t["level"], 0.0);
        EXPECT_EQ((double) t["rate"], 44100.0);
        EXPECT_EQ(arrayOf(t["held"]).size(), 0);
        const auto viz = arrayOf(t["viz"]);
        ASSERT_EQ(viz.size(), 1062);
        EXPECT_EQ((double) viz[0], 0.0);
        EXPECT_EQ((double) viz[1], 0.0);
        EXPECT_EQ((double) viz[2], (double) engine.nModes);
        EXPECT_EQ((double) viz[3], (double) engine.lastNote);
        EXPECT_EQ((float) (double) viz[4], p.telemetry().cpuLoad());
        EXPECT_EQ((double) viz[5], 0.0);
        for (int i = 6; i < 1062; ++i) ASSERT_EQ((double) viz[i], 0.0) << i;
    }

    // Two notes, the first released: one held note, and its voice only.
    m.block(512, quortest::midiOf({{juce::MidiMessage::noteOn(1, 64, 0.9f), 0}, {juce::MidiMessage::noteOn(1, 60, 0.8f), 10},
                                   {juce::MidiMessage::noteOff(1, 64), 20}, {juce::MidiMessage::controllerEvent(1, 1, 64), 30}}));
    for (int i = 0; i < 3; ++i) m.block(512);
    sent.clear();
    e.sendTick();
    const auto t = sent.back();
    EXPECT_GT((double) t["level"], 0.0);
    EXPECT_EQ((int) t["note"], 60);
    EXPECT_NEAR((double) t["mod"], 64.0 / 127.0, 1e-6);
    EXPECT_EQ(json(t["held"]), "[60]");
    const auto viz = arrayOf(t["viz"]);
    ASSERT_EQ(viz.size(), 1062);
    int sounding60 = -1;
    for (int v = 0; v < quor::NV; ++v) {
        const auto& voice = engine.voices[(size_t) v];
        const double f = viz[6 + 66 * v];
        if (voice.active && voice.note == 60) {
            sounding60 = v;
            EXPECT_GT(f, 0.0);
            // Floats go out as their shortest text, which reads back as the same float.
            EXPECT_EQ((float) f, (float) engine.soundingFreq(v));
            EXPECT_EQ((float) (double) viz[7 + 66 * v], (float) voice.E);
        } else if (!voice.active) {
            for (int i = 0; i < 66; ++i) EXPECT_EQ((double) viz[6 + 66 * v + i], 0.0) << v << " " << i;
        }
    }
    EXPECT_GE(sounding60, 0);
    EXPECT_GE((double) viz[1], 1.0);
    EXPECT_EQ((double) viz[3], 60.0);

    // A second tick with no audio in between: the peak was taken.
    sent.clear();
    e.sendTick();
    EXPECT_EQ((double) sent.back()["level"], 0.0);
    EXPECT_EQ(json(sent.back()["held"]), "[60]");
}

TEST_F(Editor, TickNeverCarriesNonFiniteNumbers) {
    QuorProcessor p;
    QuorEditor e(p, p);
    auto& t = p.telemetry();  // the test stands in for the audio thread
    t.raisePeakLevel(std::numeric_limits<float>::infinity());
    t.setModWheel(std::nanf(""));
    t.setBendSemis(-std::numeric_limits<float>::infinity());
    t.setCpuLoad(std::nanf(""));
    Telemetry::Frame frame{};
    frame[100] = std::nanf("");
    frame[4] = std::numeric_limits<float>::infinity();
    t.publishViz(frame);
    t.setHeldNotes({1u << 5, 0, 0, 1u << 31});
    e.sendTick();
    const auto text = json(sent.back());
    EXPECT_FALSE(text.contains("null")) << text;
    EXPECT_FALSE(text.containsIgnoreCase("nan")) << text;
    EXPECT_FALSE(text.containsIgnoreCase("inf")) << text;
    EXPECT_EQ(json(sent.back()["held"]), "[5, 127]");
}

// The tick is written as text directly, for speed; the page must get exactly
// the text that a dynamic object with the same values gives, as every other
// message is written: same keys in the same order, same numbers.
TEST_F(Editor, TickTextIsThatOfAnObjectWithTheSameValues) {
    QuorProcessor p;
    QuorEditor e(p, p);
    std::string text;
    WebBrowserComponent::setEmitTextHookForTesting([&](WebBrowserComponent&, std::string_view t) { text = t; });
    const float awkward[] = {0.1f, -0.0f, 1e-7f, 3.4e38f, -2.7182817f, 1.17549435e-38f, 440.0f, std::nanf(""),
                             std::numeric_limits<float>::infinity(), 123456.79f, 0.0f};
    Telemetry::Frame frame{};
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = awkward[i % std::size(awkward)] * (float) (1 + i % 7);
    auto& t = p.telemetry();  // the test stands in for the audio thread
    t.raisePeakLevel(0.73f);
    t.setModWheel(0.3f);
    t.setBendSemis(-1.5f);
    t.setCpuLoad(0.0123f);
    t.setLastNote(61);
    t.publishViz(frame);
    t.setHeldNotes({1u | 1u << 5, 0, 1u << 8, 1u << 31});
    const double rate = 44100.0 / 3.0;  // no float: written with every digit
    quortest::inner(p).sampleRate = rate;
    e.sendTick();

    juce::DynamicObject::Ptr m = new juce::DynamicObject();
    m->setProperty("t", "tick");
    m->setProperty("level", (double) 0.73f);
    m->setProperty("rate", rate);
    m->setProperty("mod", (double) 0.3f);
    m->setProperty("bend", (double) -1.5f);
    m->setProperty("note", 61);
    m->setProperty("held", juce::Array<juce::var>{0, 5, 72, 127});
    juce::Array<juce::var> viz;
    for (const float v : frame) viz.add(std::isfinite(v) ? (double) v : 0.0);
    viz.set(4, (double) 0.0123f);
    m->setProperty("viz", viz);
    std::string expected = R"(["fromPlugin",)";
    quor::webview::appendJson(expected, juce::var(m.get()));
    expected += "]";
    EXPECT_EQ(text, expected);
}

}  // namespace

namespace {

TEST_F(Editor, TuningFromTheDialogAndBackTo12Tet) {
    QuorProcessor p;
    QuorEditor e(p, p);
    readyAndDrain(e, sent);  // a 12-TET instrument tells the page nothing of its tuning
    send(e, R"({"t": "tuningLoad", "map": 0})");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].dialog.title, "Load scale");
    EXPECT_EQ(dialogs[0].dialog.patterns, "*.scl");
    EXPECT_EQ(dialogs[0].dialog.flags, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles);

    const auto bad = root.getChildFile("bad.scl"), good = root.getChildFile("third.scl");
    ASSERT_TRUE(bad.replaceWithText("bad\n2\n100.0\n"));
    ASSERT_TRUE(good.replaceWithText("Thirds\n3\n5/4\n8/5\n2/1\n"));
    dialogs[0].done({});
    EXPECT_TRUE(sent.empty());  // cancelled
    dialogs[0].done({bad});
    ASSERT_EQ(takeTypes(), juce::StringArray{"tuning"});
    dialogs[0].done({bad});
    EXPECT_EQ(last("tuning")["error"].toString(), "bad.scl: line 4: the file ends after 1 of 2 pitches");
    EXPECT_EQ(last("tuning")["name"].toString(), "12-TET");
    sent.clear();
    dialogs[0].done({good});
    const auto m = last("tuning");
    EXPECT_EQ(m["error"].toString(), "");
    EXPECT_EQ(m["name"].toString(), "Thirds");
    EXPECT_EQ(m["scl"].toString(), "third.scl");
    ASSERT_EQ(m["cents"].size(), 3);
    EXPECT_NEAR((double) m["cents"][0], 386.3137, 1e-3);
    ASSERT_EQ(m["keys"].size(), 128);
    EXPECT_NEAR((double) m["keys"][69], 440.0, 1e-3);
    sent.clear();
    e.timerCallback();  // the change was sent already
    EXPECT_FALSE(takeTypes().contains("tuning"));

    // A reloaded page hears of the tuning again; "12-TET" brings it back.
    send(e, R"({"t": "ready"})");
    EXPECT_EQ(takeTypes(), juce::StringArray({"user", "learn", "state", "tuning"}));
    send(e, R"({"t": "tuningReset"})");
    e.timerCallback();
    EXPECT_EQ(last("tuning")["name"].toString(), "12-TET");
    EXPECT_TRUE(p.tuningIsDefault());
    send(e, R"({"t": "tuningLoad", "map": 1})");
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1].dialog.title, "Load keyboard map");
    EXPECT_EQ(dialogs[1].dialog.patterns, "*.kbm");
}

} // namespace
